#pragma once

#include "unit/UnitState.h"

#include <QByteArray>
#include <optional>

namespace kestrel {

// The unit's status as the words NUT's clients know ("OL", "OB LB", "FSD OB", ...), from the
// status register; nothing before it has been read and FSD is not set.
std::optional<QByteArray> unitStatusWords(const UnitSnapshot &unit, bool forcedShutdown);

} // namespace kestrel
