#pragma once

#include <QString>
#include <array>

namespace kestrel {

// Which device stands for each of the names "COM1" to "COM4". Read from "comports.ini" in the
// working directory, one line a port: COM1=/dev/ttyUSB0. Names the file does not list keep
// their defaults, /dev/ttyS0 to /dev/ttyS3.
class PortMap
{
public:
    static constexpr int kPorts = 4;
    static constexpr const char *kFileName = "comports.ini";

    PortMap();
    // A malformed line is skipped with one warning on stderr; a missing file is the defaults.
    static PortMap fromFile(const QString &path);
    static PortMap fromText(const QString &text, QStringList *warnings = nullptr);

    // comIndex 0 for COM1 .. 3 for COM4.
    QString devicePath(int comIndex) const;
    void setDevicePath(int comIndex, const QString &path);

private:
    std::array<QString, kPorts> m_paths;
};

} // namespace kestrel
