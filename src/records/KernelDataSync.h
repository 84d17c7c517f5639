#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace kestrel {

// Makes a file's data durable without the calling thread waiting for the disk: on Linux the
// kernel's own workers run the fdatasync (asynchronous I/O), and its result is collected on a
// later call. Where that is not available the sync is an ordinary fdatasync, made at once.
//
// One thread uses it (the file writer). The descriptor may be closed as soon as start()
// returns: the kernel holds the file until the sync has ended.
class KernelDataSync
{
public:
    using Done = std::function<void(int error)>; // 0, or the errno of the failed sync

    KernelDataSync();
    // Waits for the syncs still running.
    ~KernelDataSync();
    KernelDataSync(const KernelDataSync &) = delete;
    KernelDataSync &operator=(const KernelDataSync &) = delete;

    // Starts a sync of `fd`. `done` runs in a later collect() or waitForAll(), or before this
    // returns when the sync was made at once.
    void start(int fd, Done done);
    // Runs `done` of every sync that has ended, without waiting.
    void collect();
    // Waits for every sync started and runs their `done`.
    void waitForAll();
    bool running() const { return !m_running.empty(); }
    // False where the kernel cannot run syncs for us: every start() syncs at once.
    bool inKernel() const { return m_context != 0; }
    // The ordinary fdatasync, made at once: 0, or its errno.
    static int syncNow(int fd);

private:
    void reap(long atLeast);

    unsigned long m_context = 0;
    std::uint64_t m_nextToken = 1;
    std::map<std::uint64_t, Done> m_running;
};

} // namespace kestrel
