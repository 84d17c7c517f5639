#include "records/FileWriter.h"

#include <cerrno>
#include <pthread.h>

namespace kestrel {

FileWriter::FileWriter() : m_thread([this] { run(); }) {}

FileWriter::~FileWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void FileWriter::post(Job job)
{
    {
        std::unique_lock lock(m_mutex);
        if (!m_ended) {
            m_jobs.push_back(std::move(job));
            // Woken after the unlock, the writer takes the mutex at once instead of waking
            // again for it.
            lock.unlock();
            m_wake.notify_one();
            return;
        }
    }
    // Closing has ended the thread: what comes after (a last log line) is written here.
    std::lock_guard run(m_runMutex);
    job();
}

bool FileWriter::finish(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_wake.notify_one();
    return m_done.wait_for(lock, limit, [this] { return m_ended; });
}

void FileWriter::syncSoon(const void *key, Job sync)
{
    std::unique_lock lock(m_mutex);
    if (m_ended) {
        lock.unlock();
        sync(); // a job run after closing: nothing would run it later
        return;
    }
    for (PendingSync &pending : m_syncs) {
        if (pending.key == key) {
            pending.run = std::move(sync);
            return;
        }
    }
    if (m_syncs.empty())
        m_syncDue = std::chrono::steady_clock::now() + kSyncInterval;
    m_syncs.push_back({key, std::move(sync)});
}

void FileWriter::setSyncFunction(SyncFunction sync)
{
    m_sync = std::move(sync);
}

void FileWriter::startSync(int fd, SyncDone done)
{
    if (m_sync) {
        done(m_sync(fd) == 0 ? 0 : errno);
        return;
    }
    if (!onWriterThread()) {
        done(KernelDataSync::syncNow(fd)); // after finish(): no turn of the writer is left
        return;
    }
    m_kernelSync.start(fd, std::move(done));
}

void FileWriter::collectSyncs(bool waitForAll)
{
    if (!m_kernelSync.running())
        return;
    std::lock_guard run(m_runMutex);
    if (waitForAll)
        m_kernelSync.waitForAll();
    else
        m_kernelSync.collect();
}

void FileWriter::run()
{
#ifdef __linux__
    // Named, so a look at the process's threads (top -H, /proc/<pid>/task) tells which it is.
    pthread_setname_np(pthread_self(), "kestrel-writer");
#endif
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_kernelSync.running()) {
            // Whatever woke the writer, the syncs that ended meanwhile report now.
            lock.unlock();
            collectSyncs(false);
            lock.lock();
        }
        const bool syncsDue =
            !m_syncs.empty() && (m_stopping || std::chrono::steady_clock::now() >= m_syncDue);
        if (m_jobs.empty() && syncsDue) {
            std::vector<PendingSync> syncs = std::move(m_syncs);
            m_syncs.clear();
            const bool stopping = m_stopping;
            lock.unlock();
            // Closing: the last syncs start after the ones still running have ended, so each
            // sees the one before it finished.
            collectSyncs(stopping);
            {
                std::lock_guard run(m_runMutex);
                for (PendingSync &pending : syncs)
                    pending.run();
            }
            lock.lock();
            continue;
        }
        if (!m_jobs.empty()) {
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            {
                std::lock_guard run(m_runMutex);
                job();
            }
            lock.lock();
            continue;
        }
        if (m_stopping) {
            if (!m_kernelSync.running())
                break;
            lock.unlock();
            collectSyncs(true); // closing reports a sync that failed
            lock.lock();
            continue;
        }
        if (m_syncs.empty())
            m_wake.wait(lock);
        else
            m_wake.wait_until(lock, m_syncDue);
    }
    m_ended = true;
    m_done.notify_all();
}

} // namespace kestrel
