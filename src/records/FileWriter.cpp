#include "records/FileWriter.h"

#include <pthread.h>
#include <unistd.h>

namespace kestrel {

FileWriter::FileWriter() : m_sync([](int fd) { return ::fdatasync(fd); }), m_thread([this] { run(); }) {}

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

int FileWriter::sync(int fd) const
{
    return m_sync(fd);
}

void FileWriter::run()
{
#ifdef __linux__
    // Named, so a look at the process's threads (top -H, /proc/<pid>/task) tells which it is.
    pthread_setname_np(pthread_self(), "kestrel-writer");
#endif
    std::unique_lock lock(m_mutex);
    for (;;) {
        const bool syncsDue =
            !m_syncs.empty() && (m_stopping || std::chrono::steady_clock::now() >= m_syncDue);
        if (m_jobs.empty() && syncsDue) {
            std::vector<PendingSync> syncs = std::move(m_syncs);
            m_syncs.clear();
            lock.unlock();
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
        if (m_stopping)
            break;
        if (m_syncs.empty())
            m_wake.wait(lock);
        else
            m_wake.wait_until(lock, m_syncDue);
    }
    m_ended = true;
    m_done.notify_all();
}

} // namespace kestrel
