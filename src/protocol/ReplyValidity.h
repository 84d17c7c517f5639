#pragma once

#include <QString>
#include <QStringView>

namespace kestrel {

// What a reply says, judged by its form once its alert characters are out: a value of the kind
// its command asks for, or not. A reply that is no value never becomes a reading.
enum class ReplyKind {
    Value,   // a value of the command's kind
    NoValue, // the unit answered, but with no value ("NA", or nothing before its line end)
    Absent,  // nothing came ("отсутствует")
    Garbage, // something came that is no answer of the command's kind
};

ReplyKind classifyReply(char command, QStringView text);

// The unit answered (with a value or with "NA"): it is there and listens.
inline bool unitAnswered(ReplyKind kind)
{
    return kind == ReplyKind::Value || kind == ReplyKind::NoValue;
}

// A number as a unit writes one: digits with at most one decimal mark, a sign in front and, for
// the run time, a colon behind ("230.4", "027,65", "0042:"); blanks around it do not count.
bool isNumberReply(QStringView text);

// The commands whose reply is a number (voltages, temperature, frequency, load, charge, run
// time, transfer points, battery packs).
bool isNumberCommand(char command);

} // namespace kestrel
