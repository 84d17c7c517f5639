#pragma once

// The unit notes a byte's time when its worker thread reads it, which can be several
// milliseconds after the byte was written when the machine is busy (a sanitizer build, a
// parallel test run): a first byte read late makes the gap to the next one look that much
// shorter than the wait between the two writes. An unpaced burst would still show as gaps of
// a few milliseconds, far below any wait minus this margin.
inline constexpr double kReadJitterMs = 15;
