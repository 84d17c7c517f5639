/*
 * Carries close signals out of signal context into the Qt event loop through a process-wide socket
 * pair. The handler writes to end 0; a notifier on end 1 reads one byte per activation and runs
 * the matching callback. The destructor closes the pair for the whole process, so only one
 * CloseOnSignals may exist at a time.
 */
#include "monitor/CloseOnSignals.h"

#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrel {
namespace {

int g_signalFds[2] = {-1, -1};

extern "C" void onCloseSignal(int signal)
{
    // write() is async-signal-safe, and a signal number fits in one byte.
    const char byte = static_cast<char>(signal);
    (void)!::write(g_signalFds[0], &byte, 1);
}

} // namespace

void catchCloseSignals()
{
    if (g_signalFds[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFds) != 0) {
        // No handler is installed yet, so the signals keep their previous action.
        g_signalFds[0] = g_signalFds[1] = -1;
        return;
    }
    struct sigaction sa = {};
    sa.sa_handler = onCloseSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
}

CloseOnSignals::CloseOnSignals(QObject *parent, std::function<void()> close, std::function<void()> reload)
    : QObject(parent), m_close(std::move(close)), m_reload(std::move(reload))
{
    catchCloseSignals();
    if (g_signalFds[1] < 0)
        return;
    m_notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char signal = 0;
        if (::read(g_signalFds[1], &signal, 1) != 1)
            return;
        if (signal == SIGHUP && m_reload)
            m_reload();
        else
            m_close();
    });
}

CloseOnSignals::~CloseOnSignals()
{
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    // The notifier must go before the descriptor it watches is closed.
    delete m_notifier;
    m_notifier = nullptr;
    for (int &fd : g_signalFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace kestrel
