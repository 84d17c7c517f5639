#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace kestrel {

// Whether what follows a value on its line is nothing but blanks or a comment (";" or "#").
bool onlyCommentOrBlank(QStringView rest);

// A value in double quotes as server.ini's readers take it: `text` starts at the opening quote;
// \" and \\ inside stand for a quote and a backslash, blanks inside are kept. Nothing when the
// quote is left open or more than a comment follows the closing one.
std::optional<QString> readQuotedValue(QStringView text);

} // namespace kestrel
