/*
 * Judges whether the unit answers and its readings are recent enough to use. An invalid now
 * switches the age limit off, leaving the link's staleBefore mark as the time test.
 */
#include "unit/UnitFreshness.h"

namespace kestrel {
namespace {

// Given since the link last came back, and (with a time) no older than 15 s.
bool current(const QDateTime &at, const UnitSnapshot &unit, const QDateTime &now)
{
    // Once the mark is set, a reading without a time fails; one taken exactly at the mark passes.
    if (unit.staleBefore.isValid() && (!at.isValid() || at < unit.staleBefore))
        return false;
    if (!now.isValid())
        return true;
    if (!at.isValid())
        return false;
    const qint64 age = at.msecsTo(now);
    return age <= std::chrono::milliseconds(kFreshFor).count();
}

} // namespace

UnitFreshness unitFreshness(const UnitSnapshot &unit, const QDateTime &now)
{
    UnitFreshness f;
    const QDateTime statusAt = unit.statusAt();
    if (now.isValid() && statusAt.isValid())
        f.statusAgeSeconds = static_cast<double>(statusAt.msecsTo(now)) / 1000.0;
    if (unit.link != LinkPhase::Connected || unit.silent)
        return f;
    f.answering = !now.isValid() || current(unit.lastReadingAt, unit, now);
    if (!f.answering)
        return f;
    // With a clock the status must have been read and be recent; without one, a missing status
    // time is accepted.
    if (now.isValid())
        f.statusCurrent = unit.statusBits().has_value() && current(statusAt, unit, now);
    else
        f.statusCurrent = !statusAt.isValid() || current(statusAt, unit, now);
    return f;
}

bool readingCurrent(const UnitSnapshot &unit, char command, const QDateTime &now)
{
    const UnitReading *r = unit.reply(command);
    return r != nullptr && r->value && current(r->at, unit, now);
}

} // namespace kestrel
