#pragma once

#include "sim/SimulatedUps.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <memory>

namespace kestrel::test {

// A working folder for `kestrel --kill-power`: a simulated unit on COM1 (COM2 names no device),
// server.ini pointing the power-down flag into the folder, and the flag set as upsmon sets it.
class PowerFolder
{
public:
    explicit PowerFolder(sim::SimOptions options = quickOptions())
    {
        ups = std::make_unique<sim::SimulatedUps>(options);
        started = ups->start();
        writeComPorts(QStringLiteral("COM1=%1\nCOM2=/dev/kestrel-no-such-tty\n").arg(ups->devicePath()));
        write(QStringLiteral("server.ini"), "[shutdown]\nflag = " + QFile::encodeName(flagPath()) + "\n");
        setFlag(true);
    }

    static sim::SimOptions quickOptions()
    {
        sim::SimOptions o;
        o.replyDelayMs = 2;
        return o;
    }

    QString path() const { return dir.path(); }
    QString file(const QString &name) const { return dir.filePath(name); }
    QString flagPath() const { return dir.filePath(QStringLiteral("killpower")); }

    void setFlag(bool present)
    {
        if (present)
            write(QStringLiteral("killpower"), "");
        else
            QFile::remove(flagPath());
    }
    void writeComPorts(const QString &text) { write(QStringLiteral("comports.ini"), text.toUtf8()); }
    void write(const QString &name, const QByteArray &bytes)
    {
        QFile f(file(name));
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    }

    // Names, sizes and modification times of everything in the folder.
    QStringList listing() const
    {
        QStringList out;
        for (const QFileInfo &info :
             QDir(dir.path())
                 .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            out << QStringLiteral("%1 %2 %3")
                       .arg(info.fileName())
                       .arg(info.size())
                       .arg(info.lastModified().toMSecsSinceEpoch());
        return out;
    }

    // The bytes the unit received from the host, in order.
    QByteArray received() const { return ups->received(); }

    // When the unit received the first `byte` from the host.
    std::optional<sim::SimClock::time_point> receivedAt(char byte) const
    {
        for (const sim::LoggedByte &b : ups->log()) {
            if (b.fromHost && b.byte == static_cast<unsigned char>(byte))
                return b.when;
        }
        return std::nullopt;
    }

    QTemporaryDir dir;
    std::unique_ptr<sim::SimulatedUps> ups;
    bool started = false;
};

} // namespace kestrel::test
