#pragma once

#include "records/KernelDataSync.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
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
    // How long the destructor waits for what was posted when finish() has not ended the thread.
    static constexpr std::chrono::milliseconds kCloseLimit{5000};

    FileWriter();
    // Ends the thread once what was posted is written. A thread still in a write after its
    // limit (finish()'s, or kCloseLimit) is left to the process's end, with one message: the
    // kernel may hold a write to a dead disk for ever, and closing must not wait for that.
    ~FileWriter();
    FileWriter(const FileWriter &) = delete;
    FileWriter &operator=(const FileWriter &) = delete;

    // Any thread; never waits for a job. After finish() a job runs on the caller's thread.
    void post(Job job);

    // Runs every job posted so far and every sync asked for, then ends the thread. False when
    // that did not end within `limit` (the thread is still busy with a slow write).
    bool finish(std::chrono::milliseconds limit);

    // Inside a job (or a sync) only: runs `sync` within kSyncInterval. Another request under the
    // same key before that replaces the pending one instead of adding a second sync. After
    // finish() the sync runs at once.
    static void syncSoon(const void *key, Job sync);

    // Inside a job (or a sync) only: makes `fd`'s data durable. `done` gets 0 or the errno, on
    // the writer thread, in a later turn (the kernel syncs while the writer goes on) or before
    // this returns (a replaced sync function, or a kernel that cannot). The descriptor may be
    // closed once this returns. On the caller's thread after finish(): an ordinary sync.
    //
    // Both are static: a job the kernel held past the writer's end still finds the writer's
    // state when it comes back, not the object that owned it.
    static void startSync(int fd, SyncDone done);

    // Replaces the kernel's background sync with a call made on the writer's thread. Set before
    // the first job; a benchmark slows it, a test counts its calls.
    void setSyncFunction(SyncFunction sync);

    bool onWriterThread() const { return std::this_thread::get_id() == m_threadId; }

private:
    struct Core; // shared with the thread, so it outlives an owner that gave up on it

    std::shared_ptr<Core> m_core;
    std::thread m_thread;
    std::thread::id m_threadId;
    bool m_gaveUp = false; // the last finish() ended before the thread did
};

} // namespace kestrel
