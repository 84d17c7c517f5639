#pragma once

#include "unit/UnitState.h"

#include <QDateTime>
#include <chrono>
#include <optional>

namespace kestrel {

// A value the unit gave longer ago than this is not served as current: upsd's rule (MAXAGE)
// for the data of its drivers, with the same number.
inline constexpr std::chrono::seconds kFreshFor{15};

// How current the model's values are at `now`, for the views that serve other programs.
// Without a time (`now` invalid) no age is judged: only what the snapshot itself tells (the
// link, a silent unit, values given before a loss) counts, so a model put together by hand
// reads as it stands.
struct UnitFreshness
{
    // A unit answers: the link is up, the unit is not silent, and (with a time) it answered
    // within the last 15 s, since the link last came back.
    bool answering = false;
    // ... and its status is current: read since the link last came back and (with a time)
    // within the last 15 s. Without a time a status never read is not stale, only absent.
    bool statusCurrent = false;
    // Seconds since the status was read; nothing without a time or before the first read.
    std::optional<double> statusAgeSeconds;
};

UnitFreshness unitFreshness(const UnitSnapshot &unit, const QDateTime &now);

// A reading (a polled value of `command`) that may be served: a value, given since the link
// last came back and (with a time) within the last 15 s.
bool readingCurrent(const UnitSnapshot &unit, char command, const QDateTime &now);

} // namespace kestrel
