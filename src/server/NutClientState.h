#pragma once

#include "server/NutProtocol.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <QtGlobal>
#include <memory>

namespace kestrel {

// Where one connection of the NUT server stands. The first three follow what the client has
// told (its session); the others are the server's own.
enum class NutClientState {
    Connected,  // no user's name and password yet: a stranger's idle limit
    Identified, // gave USERNAME and PASSWORD, right or not (nothing tells which before a paced
                // check): a logged-in client's idle limit
    LoggedIn,   // LOGIN succeeded: counted by GET NUMLOGINS, stays when the server is full
    Waiting,    // a line waits for the server: its turn in the pace, a refusal held back, or
                // the unit owner's answer; nothing more is read, and it is not idle
    Closing,    // the last reply is going out; input is ignored
    Gone,       // closed; removed from the table on the next turn of the loop
};

// What happens to a connection.
enum class NutClientEvent {
    Answered,  // a line was answered at once: the session decides among the first three
    Wait,      // a line waits for the server
    WaitOver,  // its answer went out: back to what the session says
    LastReply, // the reply going out now is the last
    Closed,    // the socket is closed
};

// The one place that moves a connection from one state to the next. An event that does not
// apply to a state leaves it as it is (a late answer for a client that has gone, say).
NutClientState nutClientNext(NutClientState from, NutClientEvent event, const NutSession &session);

// One connection, as the NUT server's worker keeps it.
struct NutClient
{
    quint64 id = 0;
    int fd = -1;
    QByteArray address;
    NutSession session;
    QByteArray input;  // received, not yet answered
    QByteArray output; // answered, not yet taken by the kernel
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QSocketNotifier> writable;
    qint64 lastLine = 0;     // the worker's clock at the last whole line (or at the connection)
    qint64 closingSince = 0; // the same, when the last reply began to go out
    // What the socket allows, beside the state: the client shut its sending side (answer what
    // came, then close), and its replies pile up (nothing more is read until they drain).
    bool inputEnded = false;
    bool outputFull = false;

    NutClientState state() const { return m_state; }
    void on(NutClientEvent event) { m_state = nutClientNext(m_state, event, session); }
    // Lines may be read and answered.
    bool talking() const
    {
        return m_state == NutClientState::Connected || m_state == NutClientState::Identified ||
               m_state == NutClientState::LoggedIn;
    }
    bool waiting() const { return m_state == NutClientState::Waiting; }
    bool closing() const { return m_state == NutClientState::Closing; }
    bool gone() const { return m_state == NutClientState::Gone; }

private:
    NutClientState m_state = NutClientState::Connected;
};

} // namespace kestrel
