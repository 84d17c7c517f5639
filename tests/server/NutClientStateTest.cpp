// Where a NUT client stands, and what moves it: one table of the transitions.

#include "server/NutClientState.h"

#include <gtest/gtest.h>

using namespace kestrel;

namespace {

enum class Told { Nothing, NameOnly, NameAndPassword, LoggedIn };

NutSession session(Told told)
{
    NutSession s;
    if (told != Told::Nothing)
        s.username = QByteArray("monuser");
    if (told == Told::NameAndPassword || told == Told::LoggedIn)
        s.password = QByteArray("either right or not");
    s.loggedIn = told == Told::LoggedIn;
    return s;
}

const char *name(NutClientState s)
{
    switch (s) {
    case NutClientState::Connected:
        return "connected";
    case NutClientState::Identified:
        return "identified";
    case NutClientState::LoggedIn:
        return "logged in";
    case NutClientState::Waiting:
        return "waiting";
    case NutClientState::Closing:
        return "closing";
    case NutClientState::Gone:
        return "gone";
    }
    return "?";
}

TEST(NutClientState, EachEventMovesAClientAsTheSessionAndTheServerSay)
{
    using S = NutClientState;
    using E = NutClientEvent;
    const struct
    {
        S from;
        E event;
        Told told;
        S to;
    } cases[] = {
        // What the client has told decides among the first three, after each answered line.
        {S::Connected, E::Answered, Told::Nothing, S::Connected},
        {S::Connected, E::Answered, Told::NameOnly, S::Connected},
        {S::Connected, E::Answered, Told::NameAndPassword, S::Identified},
        {S::Identified, E::Answered, Told::LoggedIn, S::LoggedIn},
        {S::LoggedIn, E::Answered, Told::LoggedIn, S::LoggedIn},
        // A line that waits for the server (its turn, a held refusal, the unit's owner), and
        // back to what the session says once its answer went out.
        {S::Connected, E::Wait, Told::Nothing, S::Waiting},
        {S::Identified, E::Wait, Told::NameAndPassword, S::Waiting},
        {S::LoggedIn, E::Wait, Told::LoggedIn, S::Waiting},
        {S::Waiting, E::WaitOver, Told::NameAndPassword, S::Identified},
        {S::Waiting, E::WaitOver, Told::LoggedIn, S::LoggedIn},
        {S::Waiting, E::WaitOver, Told::Nothing, S::Connected},
        // The last reply, from any state where a reply can go out; then the socket closes.
        {S::Connected, E::LastReply, Told::Nothing, S::Closing},
        {S::LoggedIn, E::LastReply, Told::LoggedIn, S::Closing},
        {S::Waiting, E::LastReply, Told::NameAndPassword, S::Closing},
        {S::Closing, E::Closed, Told::LoggedIn, S::Gone},
        {S::Waiting, E::Closed, Told::NameAndPassword, S::Gone},
        {S::Identified, E::Closed, Told::NameAndPassword, S::Gone},
        // What does not apply leaves the state: no new line while waiting, closing or gone, no
        // second wait, no way back from closing or gone, an answer for a client that has gone.
        {S::Waiting, E::Answered, Told::LoggedIn, S::Waiting},
        {S::Waiting, E::Wait, Told::LoggedIn, S::Waiting},
        {S::Closing, E::Answered, Told::LoggedIn, S::Closing},
        {S::Closing, E::Wait, Told::Nothing, S::Closing},
        {S::Closing, E::WaitOver, Told::LoggedIn, S::Closing},
        {S::Gone, E::Answered, Told::LoggedIn, S::Gone},
        {S::Gone, E::WaitOver, Told::LoggedIn, S::Gone},
        {S::Gone, E::LastReply, Told::Nothing, S::Gone},
        {S::Identified, E::WaitOver, Told::NameAndPassword, S::Identified},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(name(nutClientNext(c.from, c.event, session(c.told))), name(c.to))
            << name(c.from) << " + event " << static_cast<int>(c.event);
}

} // namespace
