#pragma once

#include "records/KernelDataSync.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrel {

// The one thread that writes the program's files: the reading journal, the day files, the
// message log and the settings. Other threads hand it jobs that carry their own data (a line, a
// snapshot of a table) and never wait for it; the jobs run one after the other in the order they
// were posted.
//
// A job that wrote something that should reach the disk asks for a sync with syncSoon(): the
// sync runs kSyncInterval after the first such request, so everything written within that time
// shares one sync. The sync itself is started with startSync(): the kernel makes the data
// durable while the writer goes on, so a slow disk never holds up the next line.
class FileWriter
{
public:
    using Job = std::function<void()>;
    using SyncFunction = std::function<int(int fd)>;
    using SyncDone = KernelDataSync::Done;
    static constexpr std::chrono::milliseconds kSyncInterval{1000};

    FileWriter();
    // Finishes what was posted (unbounded) and ends the thread.
    ~FileWriter();
    FileWriter(const FileWriter &) = delete;
    FileWriter &operator=(const FileWriter &) = delete;

    // Any thread; never waits for a job. After finish() a job runs on the caller's thread.
    void post(Job job);

    // Runs every job posted so far and every sync asked for, then ends the thread. False when
    // that did not end within `limit` (the thread is still busy with a slow write).
    bool finish(std::chrono::milliseconds limit);

    // Writer thread only (inside a job): runs `sync` within kSyncInterval. Another request under
    // the same key before that replaces the pending one instead of adding a second sync.
    void syncSoon(const void *key, Job sync);

    // Writer thread only (inside a job or a sync): makes `fd`'s data durable. `done` gets 0 or
    // the errno, on the writer thread, in a later turn (the kernel syncs while the writer goes
    // on) or before this returns (a replaced sync function, or a kernel that cannot). The
    // descriptor may be closed once this returns. On the caller's thread after finish(): an
    // ordinary sync.
    void startSync(int fd, SyncDone done);

    // Replaces the kernel's background sync with a call made on the writer's thread. Set before
    // the first job; a benchmark slows it, a test counts its calls.
    void setSyncFunction(SyncFunction sync);

    bool onWriterThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    struct PendingSync
    {
        const void *key;
        Job run;
    };

    void run();
    // Writer thread, with m_mutex released.
    void collectSyncs(bool waitForAll);

    SyncFunction m_sync;         // empty: m_kernelSync
    KernelDataSync m_kernelSync; // writer thread only

    // Guards everything below.
    std::mutex m_mutex;
    std::condition_variable m_wake; // a job was posted, or finish() was asked
    std::condition_variable m_done; // the thread ended
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    bool m_ended = false;
    std::vector<PendingSync> m_syncs;
    std::chrono::steady_clock::time_point m_syncDue;

    // Held while a job runs, so a job run on a caller's thread after finish() never overlaps a
    // slow job the thread is still in.
    std::mutex m_runMutex;
    std::thread m_thread;
};

} // namespace kestrel
