#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <atomic>
#include <memory>

namespace kestrel {

class FileWriter;

// The two choices that survive a restart.
struct SettingsValues
{
    bool autoSave = true; // messages are appended to the log file
    int trayValue = 1;    // 1 mains voltage, 2 internal temperature, 3 battery voltage
};

// Reads the settings file's two numbers. For each, blanks, tabs and line ends before it are
// skipped, then a token up to the next blank, tab, line end or the end of the file is taken as
// an optionally signed decimal integer, and the rest of its line is ignored. A number that is
// missing (the file ends), not a whole number ("abc", "2x") or too large for 32 bits reads as 0.
// Only 1 in the first line switches autosave on; a tray value outside 1..3 becomes 1.
SettingsValues parseSettings(QByteArrayView bytes);

// The file's contents: "1" or "0", CR LF, the tray value (1 when outside 1..3), CR LF.
QByteArray formatSettings(const SettingsValues &values);

// The settings file "kestrel.ini". Problems with the file are reported on stderr and never
// stop the program: it goes on with the defaults.
//
// With a FileWriter, save() hands the values to it and returns at once; load() reads (and
// creates) the file on the caller's thread, at start-up.
class SettingsFile
{
public:
    explicit SettingsFile(QString path = QStringLiteral("kestrel.ini"), FileWriter *writer = nullptr);

    // A missing file is first created from the present state (at start-up: autosave on and
    // no tray choice yet, which is written as 1), then the file is read.
    SettingsValues load(const SettingsValues &presentState = SettingsValues{});

    // Replaces the whole file at once (written aside, then renamed over the old one), so a
    // crash or a full disk never leaves half a file. False when it could not be written; each
    // failure is reported, and so is the first write that works again. With a writer: false
    // while the saves finished so far fail.
    bool save(const SettingsValues &values);

    const QString &path() const { return m_path; }

    // The last save that finished failed.
    bool failing() const { return m_failing->load(); }

private:
    static bool write(const QString &path, const SettingsValues &values, std::atomic<bool> &failing);

    QString m_path;
    FileWriter *m_writer;
    // The last save failed; shared with the writer's jobs.
    std::shared_ptr<std::atomic<bool>> m_failing = std::make_shared<std::atomic<bool>>(false);
};

} // namespace kestrel
