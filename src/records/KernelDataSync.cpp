#include "records/KernelDataSync.h"

#include <cerrno>
#include <unistd.h>

#ifdef __linux__
#include <ctime>
#include <linux/aio_abi.h>
#include <sys/syscall.h>
#endif

namespace kestrel {
namespace {

constexpr unsigned kMaxRunning = 8;

} // namespace

int KernelDataSync::syncNow(int fd)
{
    return ::fdatasync(fd) == 0 ? 0 : errno;
}

#ifdef __linux__

KernelDataSync::KernelDataSync()
{
    aio_context_t context = 0;
    // Refused by a sandbox or a full system-wide limit: syncs are made at once instead.
    if (::syscall(SYS_io_setup, kMaxRunning, &context) == 0)
        m_context = context;
}

KernelDataSync::~KernelDataSync()
{
    waitForAll();
    if (m_context != 0)
        ::syscall(SYS_io_destroy, static_cast<aio_context_t>(m_context));
}

void KernelDataSync::start(int fd, Done done)
{
    if (m_context != 0 && m_running.size() < kMaxRunning) {
        const std::uint64_t token = m_nextToken++;
        iocb request{};
        request.aio_data = token;
        request.aio_lio_opcode = IOCB_CMD_FDSYNC;
        request.aio_fildes = static_cast<std::uint32_t>(fd);
        iocb *requests[] = {&request};
        if (::syscall(SYS_io_submit, static_cast<aio_context_t>(m_context), 1, requests) == 1) {
            m_running.emplace(token, std::move(done));
            return;
        }
        // Refused for this file (one the kernel cannot sync this way): made at once below,
        // which also gives the caller the file's own error.
    }
    done(syncNow(fd));
}

void KernelDataSync::collect()
{
    if (!m_running.empty())
        reap(0);
}

void KernelDataSync::waitForAll()
{
    while (!m_running.empty())
        reap(1);
}

void KernelDataSync::reap(long atLeast)
{
    io_event events[kMaxRunning];
    timespec noWait{0, 0};
    const long got = ::syscall(SYS_io_getevents, static_cast<aio_context_t>(m_context), atLeast,
                               static_cast<long>(kMaxRunning), events, atLeast == 0 ? &noWait : nullptr);
    if (got < 0) {
        if (errno == EINTR)
            return;
        // The context is gone under us (it cannot be, short of a kernel fault): what ran is
        // unknown, so every running sync is reported failed rather than left waiting.
        const int error = errno;
        auto running = std::move(m_running);
        m_running.clear();
        for (auto &[token, done] : running)
            done(error);
        return;
    }
    for (long i = 0; i < got; ++i) {
        auto it = m_running.find(events[i].data);
        if (it == m_running.end())
            continue;
        Done done = std::move(it->second);
        m_running.erase(it);
        done(events[i].res < 0 ? static_cast<int>(-events[i].res) : 0);
    }
}

#else

KernelDataSync::KernelDataSync() = default;
KernelDataSync::~KernelDataSync() = default;

void KernelDataSync::start(int fd, Done done)
{
    done(syncNow(fd));
}

void KernelDataSync::collect() {}
void KernelDataSync::waitForAll() {}
void KernelDataSync::reap(long) {}

#endif

} // namespace kestrel
