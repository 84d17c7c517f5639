/*
 * Computes a connection's next state from its present state, an event and its session, changing
 * nothing itself; the caller stores the result. While lines are being answered, the session alone
 * picks among the first three states.
 */
#include "server/NutClientState.h"

namespace kestrel {

namespace {

NutClientState fromSession(const NutSession &session)
{
    if (session.loggedIn)
        return NutClientState::LoggedIn;
    if (session.username && session.password)
        return NutClientState::Identified;
    return NutClientState::Connected;
}

} // namespace

NutClientState nutClientNext(NutClientState from, NutClientEvent event, const NutSession &session)
{
    using S = NutClientState;
    const bool talking = from == S::Connected || from == S::Identified || from == S::LoggedIn;
    switch (event) {
    case NutClientEvent::Answered:
        return talking ? fromSession(session) : from;
    case NutClientEvent::Wait:
        return talking ? S::Waiting : from;
    case NutClientEvent::WaitOver:
        // The session may have changed during the wait, so the state is worked out afresh and not
        // restored.
        return from == S::Waiting ? fromSession(session) : from;
    case NutClientEvent::LastReply:
        // Also taken from Waiting; a WaitOver that comes later then finds Closing and changes
        // nothing.
        return from == S::Gone ? from : S::Closing;
    case NutClientEvent::Closed:
        return S::Gone;
    }
    return from;
}

} // namespace kestrel
