/*
 * Opens a master and slave pair, sets the line up through the slave, and publishes the slave's
 * path only once every step has worked. Each failure goes through close(), which resets both
 * descriptors to -1, so open() can be tried again.
 */
#include "sim/PseudoTerminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace kestrel::sim {

PseudoTerminal::~PseudoTerminal()
{
    close();
}

bool PseudoTerminal::open()
{
    // Opening again drops the earlier pair first, so its descriptors do not leak.
    close();
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0)
        return false;
    char name[128];
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0 || ptsname_r(m_master, name, sizeof name) != 0) {
        close();
        return false;
    }
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (m_slave < 0 || tcgetattr(m_slave, &tio) != 0) {
        close();
        return false;
    }
    // Raw, so the terminal neither echoes nor rewrites line ends before a client sets it up.
    cfmakeraw(&tio);
    cfsetispeed(&tio, B2400);
    cfsetospeed(&tio, B2400);
    const int flags = fcntl(m_master, F_GETFL);
    if (tcsetattr(m_slave, TCSANOW, &tio) != 0 || flags < 0 ||
        fcntl(m_master, F_SETFL, flags | O_NONBLOCK) != 0) {
        close();
        return false;
    }
    m_slavePath = QString::fromLocal8Bit(name);
    return true;
}

void PseudoTerminal::close()
{
    // The checks make a repeated close harmless, as when the destructor follows an explicit one.
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    m_slave = -1;
    m_master = -1;
}

} // namespace kestrel::sim
