#pragma once

#include <QString>

namespace kestrel::sim {

// A pseudo-terminal whose slave side looks like a serial port to the program under
// test. We hold our own slave descriptor for the terminal's whole life (never read):
// without it the master reports hang-up whenever the client has the port closed.
class PseudoTerminal
{
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    // Creates the pair with a non-blocking master and a raw 2400 bit/s slave.
    // Returns false (with nothing left open) when the system refuses.
    bool open();
    // Closes both sides: the slave device disappears and its users see hang-up.
    void close();

    bool isOpen() const { return m_master >= 0; }
    int masterFd() const { return m_master; }
    QString slavePath() const { return m_slavePath; }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};

} // namespace kestrel::sim
