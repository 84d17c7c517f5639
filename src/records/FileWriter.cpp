#include "records/FileWriter.h"

#include <QDebug>
#include <cerrno>
#include <pthread.h>

namespace kestrel {

struct FileWriter::Core
{
    struct PendingSync
    {
        const void *key;
        Job run;
    };

    void run();
    // Writer thread, with `mutex` released.
    void collectSyncs(bool waitForAll);
    // Runs `job` as this writer's, on whichever thread calls.
    void runJob(const Job &job);
    bool waitEnded(std::chrono::milliseconds limit);

    SyncFunction sync;         // empty: kernelSync
    KernelDataSync kernelSync; // writer thread only

    // Guards everything below.
    std::mutex mutex;
    std::condition_variable wake; // a job was posted, or finish() was asked
    std::condition_variable done; // the thread ended
    std::deque<Job> jobs;
    bool stopping = false;
    bool ended = false;
    std::vector<PendingSync> syncs;
    std::chrono::steady_clock::time_point syncDue;

    // Held while a job runs, so a job run on a caller's thread after finish() never overlaps a
    // slow job the thread is still in.
    std::mutex runMutex;
};

namespace {

// The writer (its Core) whose job or sync runs on this thread, and whether this is its own thread.
thread_local void *t_core = nullptr;
thread_local bool t_onWriterThread = false;

} // namespace

void FileWriter::Core::runJob(const Job &job)
{
    void *const outer = t_core;
    t_core = this;
    job();
    t_core = outer;
}

FileWriter::FileWriter() : m_core(std::make_shared<Core>())
{
    m_thread = std::thread([core = m_core] {
        t_onWriterThread = true;
        core->run();
    });
    m_threadId = m_thread.get_id();
}

FileWriter::~FileWriter()
{
    if (!m_thread.joinable())
        return;
    const bool finishedOnTime = m_core->waitEnded(m_gaveUp ? std::chrono::milliseconds(0) : kCloseLimit);
    if (finishedOnTime) {
        m_thread.join();
        return;
    }
    // The owner was told by finish() already; otherwise this is the one message.
    if (!m_gaveUp)
        qWarning().noquote() << "Kestrel: запись файлов не закончилась за" << kCloseLimit.count() / 1000
                             << "с; она закончится, если сможет, до конца работы программы";
    m_thread.detach(); // it holds the core; the process's end ends it
}

void FileWriter::post(Job job)
{
    Core &core = *m_core;
    {
        std::unique_lock lock(core.mutex);
        if (!core.ended) {
            core.jobs.push_back(std::move(job));
            // Woken after the unlock, the writer takes the mutex at once instead of waking
            // again for it.
            lock.unlock();
            core.wake.notify_one();
            return;
        }
    }
    // Closing has ended the thread: what comes after (a last log line) is written here.
    std::lock_guard run(core.runMutex);
    core.runJob(job);
}

bool FileWriter::Core::waitEnded(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex);
    stopping = true;
    wake.notify_one();
    return done.wait_for(lock, limit, [this] { return ended; });
}

bool FileWriter::finish(std::chrono::milliseconds limit)
{
    m_gaveUp = !m_core->waitEnded(limit);
    return !m_gaveUp;
}

void FileWriter::syncSoon(const void *key, Job sync)
{
    Core *const core = static_cast<Core *>(t_core);
    if (!core) {
        sync(); // not inside a job: nothing would run it later
        return;
    }
    std::unique_lock lock(core->mutex);
    if (core->ended) {
        lock.unlock();
        sync(); // a job run after closing: nothing would run it later
        return;
    }
    for (Core::PendingSync &pending : core->syncs) {
        if (pending.key == key) {
            pending.run = std::move(sync);
            return;
        }
    }
    if (core->syncs.empty())
        core->syncDue = std::chrono::steady_clock::now() + kSyncInterval;
    core->syncs.push_back({key, std::move(sync)});
}

void FileWriter::setSyncFunction(SyncFunction sync)
{
    m_core->sync = std::move(sync);
}

void FileWriter::startSync(int fd, SyncDone done)
{
    Core *const core = static_cast<Core *>(t_core);
    if (core && core->sync) {
        done(core->sync(fd) == 0 ? 0 : errno);
        return;
    }
    if (!core || !t_onWriterThread) {
        done(KernelDataSync::syncNow(fd)); // after finish(): no turn of the writer is left
        return;
    }
    core->kernelSync.start(fd, std::move(done));
}

void FileWriter::Core::collectSyncs(bool waitForAll)
{
    if (!kernelSync.running())
        return;
    std::lock_guard run(runMutex);
    const auto collect = [&] {
        if (waitForAll)
            kernelSync.waitForAll();
        else
            kernelSync.collect();
    };
    runJob(collect); // the reports may ask for further syncs
}

void FileWriter::Core::run()
{
#ifdef __linux__
    // Named, so a look at the process's threads (top -H, /proc/<pid>/task) tells which it is.
    pthread_setname_np(pthread_self(), "kestrel-writer");
#endif
    std::unique_lock lock(mutex);
    for (;;) {
        if (kernelSync.running()) {
            // Whatever woke the writer, the syncs that ended meanwhile report now.
            lock.unlock();
            collectSyncs(false);
            lock.lock();
        }
        const bool syncsDue = !syncs.empty() && (stopping || std::chrono::steady_clock::now() >= syncDue);
        if (jobs.empty() && syncsDue) {
            std::vector<PendingSync> due = std::move(syncs);
            syncs.clear();
            const bool closing = stopping;
            lock.unlock();
            // Closing: the last syncs start after the ones still running have ended, so each
            // sees the one before it finished.
            collectSyncs(closing);
            {
                std::lock_guard run(runMutex);
                for (PendingSync &pending : due)
                    runJob(pending.run);
            }
            lock.lock();
            continue;
        }
        if (!jobs.empty()) {
            Job job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            {
                std::lock_guard run(runMutex);
                runJob(job);
            }
            lock.lock();
            continue;
        }
        if (stopping) {
            if (!kernelSync.running())
                break;
            lock.unlock();
            collectSyncs(true); // closing reports a sync that failed
            lock.lock();
            continue;
        }
        if (syncs.empty())
            wake.wait(lock);
        else
            wake.wait_until(lock, syncDue);
    }
    ended = true;
    done.notify_all();
}

} // namespace kestrel
