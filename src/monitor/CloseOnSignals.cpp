#include "monitor/CloseOnSignals.h"

#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrel {
namespace {

int g_signalFds[2] = {-1, -1};

extern "C" void onCloseSignal(int)
{
    const char byte = 1;
    (void)!::write(g_signalFds[0], &byte, 1);
}

} // namespace

CloseOnSignals::CloseOnSignals(QObject *parent, std::function<void()> close)
    : QObject(parent), m_close(std::move(close))
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFds) != 0)
        return;
    m_notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        (void)!::read(g_signalFds[1], &byte, 1);
        m_close();
    });
    struct sigaction sa = {};
    sa.sa_handler = onCloseSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    // The terminal Kestrel was started from closes: close as for SIGTERM, files saved.
    ::sigaction(SIGHUP, &sa, nullptr);
}

CloseOnSignals::~CloseOnSignals()
{
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    delete m_notifier;
    m_notifier = nullptr;
    for (int &fd : g_signalFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace kestrel
