#include "records/Settings.h"

#include "records/FileWriter.h"

#include <QFile>
#include <QSaveFile>
#include <QtDebug>
#include <cstdint>
#include <limits>

namespace kestrel {

namespace {

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

bool isSeparator(char c)
{
    return c == ' ' || c == '\t' || isLineEnd(c);
}

int validTrayValue(int trayValue)
{
    return trayValue >= 1 && trayValue <= 3 ? trayValue : 1;
}

// Reads numbers one after the other from the settings text.
class NumberReader
{
public:
    explicit NumberReader(QByteArrayView bytes) : m_bytes(bytes) {}

    int next()
    {
        while (m_pos < m_bytes.size() && isSeparator(m_bytes[m_pos]))
            ++m_pos;
        const qsizetype tokenStart = m_pos;
        while (m_pos < m_bytes.size() && !isSeparator(m_bytes[m_pos]))
            ++m_pos;
        const int value = parseInteger(m_bytes.sliced(tokenStart, m_pos - tokenStart));
        skipRestOfLine();
        return value;
    }

private:
    void skipRestOfLine()
    {
        while (m_pos < m_bytes.size() && m_bytes[m_pos] != '\n')
            ++m_pos;
        if (m_pos < m_bytes.size())
            ++m_pos;
    }

    // 0 for anything that is not an optionally signed decimal integer within 32 bits.
    static int parseInteger(QByteArrayView token)
    {
        bool negative = false;
        if (!token.isEmpty() && (token.front() == '-' || token.front() == '+')) {
            negative = token.front() == '-';
            token = token.sliced(1);
        }
        if (token.isEmpty())
            return 0;
        const std::int64_t limit = negative ? -std::int64_t(std::numeric_limits<int>::min())
                                            : std::int64_t(std::numeric_limits<int>::max());
        std::int64_t magnitude = 0;
        for (const char c : token) {
            if (c < '0' || c > '9')
                return 0;
            magnitude = magnitude * 10 + (c - '0');
            if (magnitude > limit)
                return 0;
        }
        return static_cast<int>(negative ? -magnitude : magnitude);
    }

    QByteArrayView m_bytes;
    qsizetype m_pos = 0;
};

} // namespace

SettingsValues parseSettings(QByteArrayView bytes)
{
    NumberReader reader(bytes);
    const int first = reader.next();
    const int second = reader.next();
    return SettingsValues{first == 1, validTrayValue(second)};
}

QByteArray formatSettings(const SettingsValues &values)
{
    return QByteArray(values.autoSave ? "1" : "0") + "\r\n" +
           QByteArray::number(validTrayValue(values.trayValue)) + "\r\n";
}

SettingsFile::SettingsFile(QString path, FileWriter *writer) : m_path(std::move(path)), m_writer(writer) {}

SettingsValues SettingsFile::load(const SettingsValues &presentState)
{
    const SettingsValues defaults;
    if (!QFile::exists(m_path) && !write(m_path, presentState, *m_failing))
        return defaults; // already reported by save()

    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "Kestrel: не удалось прочитать файл настроек" << m_path << "-"
                             << file.errorString() << "; используются значения по умолчанию";
        return defaults;
    }
    return parseSettings(file.readAll());
}

bool SettingsFile::save(const SettingsValues &values)
{
    if (!m_writer)
        return write(m_path, values, *m_failing);
    m_writer->post([path = m_path, values, failing = m_failing] { write(path, values, *failing); });
    return !m_failing->load();
}

bool SettingsFile::write(const QString &path, const SettingsValues &values, std::atomic<bool> &failing)
{
    QSaveFile file(path);
    const QByteArray bytes = formatSettings(values);
    // Unbuffered: a full disk that takes only part of the bytes shows in write()'s count. A
    // buffered write hides it, and commit() then puts the cut-off file in place of the old one.
    if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(bytes) == bytes.size() &&
        file.commit()) {
        if (failing.exchange(false))
            qWarning().noquote() << "Kestrel: файл настроек" << path << "снова записывается";
        return true;
    }
    // The old file stays as it was. Saves are rare (the first start, closing): each failure is told.
    qWarning().noquote() << "Kestrel: не удалось записать файл настроек" << path << "-" << file.errorString();
    failing = true;
    return false;
}

} // namespace kestrel
