#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <atomic>
#include <functional>
#include <mutex>

namespace kestrel {

class LinkThread;
class TSThread;

// Queries read now and then beside the poll list, never in it: values that change only when
// someone changes them (the unit's delays, read after the first pass and after each EEPROM
// change), or a result worth one look (a test's). A round reads the queries asked for, one
// exchange each with the poll step's pause before it, as a job of the link thread of its own:
// never inside an action, and only while polling runs. Asked for while polling is paused (an
// action, the terminal page), the round waits until polling runs again; a pause that comes
// during a round stops it, and what is left is read later. Each reply goes to `feed` on the link
// thread.
class ExtraReads
{
public:
    using Feed = std::function<void(char command, const QByteArray &reply)>;

    // `queries`: the list a plain request() reads, one character each, in order.
    ExtraReads(LinkThread &link, TSThread &poller, QByteArray queries, Feed feed);
    ~ExtraReads();
    ExtraReads(const ExtraReads &) = delete;
    ExtraReads &operator=(const ExtraReads &) = delete;

    // Any thread: one round of `queries` (empty: the whole list). Queries already waiting for
    // their round are not read twice.
    void request(QByteArrayView queries = {});

    // Any thread: the queries still waiting for their round.
    QByteArray waiting() const;

private:
    void runRound();
    bool maySend() const;

    LinkThread &m_link;
    TSThread &m_poller;
    const QByteArray m_queries;
    const Feed m_feed;
    mutable std::mutex m_mutex; // guards m_waiting
    QByteArray m_waiting;
    std::atomic<bool> m_posted{false}; // a round is posted to the link thread and has not begun
    int m_retryTimer = 0;              // looks again while polling is paused
};

} // namespace kestrel
