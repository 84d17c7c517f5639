/*
 * Reads a double-quoted value one character at a time and accepts it only if the rest of the line
 * is blank or a comment.
 */
#include "common/IniValue.h"

namespace kestrel {

bool onlyCommentOrBlank(QStringView rest)
{
    rest = rest.trimmed();
    return rest.isEmpty() || rest.startsWith(QLatin1Char(';')) || rest.startsWith(QLatin1Char('#'));
}

std::optional<QString> readQuotedValue(QStringView text)
{
    QString value;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const QChar c = text[i];
        // A backslash before any other character, or at the very end, is kept as an ordinary one.
        if (c == QLatin1Char('\\') && i + 1 < text.size() &&
            (text[i + 1] == QLatin1Char('"') || text[i + 1] == QLatin1Char('\\'))) {
            value += text[++i];
        } else if (c == QLatin1Char('"')) {
            if (!onlyCommentOrBlank(text.mid(i + 1)))
                return std::nullopt;
            return value;
        } else {
            value += c;
        }
    }
    return std::nullopt;
}

} // namespace kestrel
