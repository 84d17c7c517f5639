#pragma once

#include "server/NutProtocol.h"

#include <QByteArray>
#include <QList>
#include <optional>

namespace kestrel {

// A setting of the unit that NUT clients may change, as NUT names it.
struct NutWritable
{
    const char *name; // "input.transfer.high"
    char unitCommand; // the query that reads it and that "-"/"+" then step ("u")
    int textLength;   // a text of at most this many characters; 0: one of the unit's choices
};

// Every writable variable, in the order LIST RW gives them.
const QList<NutWritable> &nutWritables();
const NutWritable *findNutWritable(QByteArrayView name);

// A value of the unit's ("020", "OFF") as the variable serves it ("20", "0"); nothing for one
// that has no served form ("ON" of the self-test interval).
std::optional<QByteArray> nutServedSetting(char unitCommand, const QByteArray &unitValue);

// The unit's own values of a choice, from its list of permitted values (0x1A) in `unit`, each
// paired with its served form; empty until the list has been read.
QList<std::pair<QByteArray, QByteArray>> nutSettingChoices(const UnitSnapshot &unit, char unitCommand);

// The answer to the lines about the writable variables: LIST RW, GET TYPE and LIST ENUM of a
// writable one, LIST RANGE of one (none has a range), SET VAR. Nothing for every
// other line. A SET VAR that may go ahead comes back with its request in `remote`.
std::optional<NutReply> nutWritableAnswer(const QList<QByteArray> &w, const NutSession &session,
                                          const NutContext &context);

// The reply to a SET VAR the unit's owner refused or that did not reach the value.
inline constexpr const char *kNutSetFailed = "ERR SET-FAILED\n";

} // namespace kestrel
