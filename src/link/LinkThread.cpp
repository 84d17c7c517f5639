/*
 * Runs queued jobs, timers, a background step and idle work on one thread, in that order of
 * preference, and sleeps in ppoll() when none is ready. Other threads change the shared state
 * under m_mutex and call kickIdle(), which writes the eventfd if the thread is marked as waiting;
 * the thread then wakes and looks at the state afresh. run() is the outer loop, and a job that
 * must wait goes through waitFor() or waitUntilDoingIdleWork(), which sleep in the same
 * pollWithKick(). Callbacks run with the mutex released, conditions with it held. start() comes
 * before shutdown(), once per object.
 */
#include "link/LinkThread.h"

#include "common/ThreadRole.h"

#include <QtGlobal>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace kestrel {
namespace {
// One pointer per thread: null except between the first and last steps of run(), which sets and
// clears it.
thread_local LinkThread *tl_current = nullptr;
}

LinkThread::LinkThread()
    : m_kickFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), m_finishedFuture(m_finished.get_future())
{
    // No wait can be woken without this descriptor, so the process ends here rather than run with
    // a thread that sleeps through its jobs.
    if (m_kickFd < 0)
        qFatal("Kestrel: no eventfd for the link thread: %s", std::strerror(errno));
}

LinkThread::~LinkThread()
{
    // Destroying a std::thread that is still joinable would end the process. The descriptor is
    // closed only after the join, since the thread may be polling it until then.
    if (m_thread.joinable())
        shutdown({}, std::chrono::seconds(5));
    if (m_kickFd >= 0)
        ::close(m_kickFd);
}

void LinkThread::kickIdle()
{
    // A busy thread needs no kick, because it looks at the queue again before it waits. A kick
    // sent just as a wait ends stays in the eventfd and costs one extra turn of the next wait,
    // nothing more.
    if (m_idleWatching.load()) {
        const eventfd_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_kickFd, &one, sizeof one);
    }
}

void LinkThread::drainKick()
{
    // One read sets the counter back to zero however many kicks came: three writes of 1 make it 3,
    // and this takes all 3. The descriptor is non-blocking, so a read with nothing there returns
    // at once.
    eventfd_t drained = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_kickFd, &drained, sizeof drained);
}

int LinkThread::beginKickWait()
{
    // Test and mark share one lock, so a job posted after the test finds the mark set and kicks.
    // Without that it could sit in the queue while the caller sleeps.
    std::lock_guard lock(m_mutex);
    if (m_stopping || !m_jobs.empty())
        return -1;
    m_idleWatching = true;
    return m_kickFd;
}

void LinkThread::endKickWait(bool kicked)
{
    {
        std::lock_guard lock(m_mutex);
        // Unmarked before draining, so that later changes stop writing to a descriptor nobody
        // waits on.
        m_idleWatching = false;
    }
    if (kicked)
        drainKick();
}

int LinkThread::addHangUpWatch(std::function<int()> descriptor, std::function<void()> onHangUp)
{
    int id = 0;
    {
        std::lock_guard lock(m_mutex);
        id = m_nextWatchId++;
        m_watches.emplace(id, HangUpWatch{std::move(descriptor), std::move(onHangUp)});
        m_timersChanged = true;
    }
    kickIdle();
    return id;
}

void LinkThread::removeHangUpWatch(int id)
{
    std::lock_guard lock(m_mutex);
    m_watches.erase(id);
}

std::optional<bool> LinkThread::idleWait(std::unique_lock<std::mutex> &lock, Clock::time_point until,
                                         bool watches)
{
    auto workDue = Clock::time_point::max();
    int workFd = -1;
    // These questions, like the watches' descriptor() below, are asked with m_mutex held. One that
    // called post() or wake() would lock the mutex twice and hang.
    if (m_idleWork.run) {
        workDue = m_idleWork.due ? m_idleWork.due() : workDue;
        workFd = m_idleWork.input ? m_idleWork.input() : -1;
    }
    // Overdue work is reported without polling; false stands for "due, no input" and an empty
    // result for "look at everything again".
    if (workDue <= Clock::now())
        return false;
    // Slot 0 is the kick, then one slot per watched descriptor, then the idle work's input. With
    // two watches open they take slots 1 and 2 and workAt is 3, so slot i belongs to handlers[i -
    // 1].
    std::vector<pollfd> fds{{m_kickFd, POLLIN, 0}};
    std::vector<std::function<void()>> handlers;
    if (watches) {
        for (const auto &[id, watch] : m_watches) {
            const int fd = watch.descriptor ? watch.descriptor() : -1;
            if (fd >= 0) {
                fds.push_back({fd, 0, 0}); // no events asked: a hang-up and an error always show
                // Copied, because the handlers run after the unlock, when m_watches may be changed
                // by another thread or by a handler itself.
                handlers.push_back(watch.onHangUp);
            }
        }
    }
    const std::size_t workAt = fds.size();
    if (workFd >= 0)
        fds.push_back({workFd, POLLIN, 0});
    const int r = pollWithKick(lock, fds.data(), fds.size(), std::min(until, workDue));
    if (r > 0 && !handlers.empty()) {
        lock.unlock();
        for (std::size_t i = 1; i <= handlers.size(); ++i) {
            if (fds[i].revents != 0)
                runGuarded(handlers[i - 1]);
        }
        lock.lock();
    }
    // Input wins over a passed deadline, so run() is told to read it; left unread, it would end
    // the next poll at once.
    if (r > 0 && workFd >= 0 && fds[workAt].revents != 0)
        return true;
    if (workDue != Clock::time_point::max() && Clock::now() >= workDue)
        return false;
    return std::nullopt;
}

void LinkThread::runIdleWork(std::unique_lock<std::mutex> &lock, bool input)
{
    // A copy, so that setIdleWork() may replace the work while this one is still running.
    const auto run = m_idleWork.run;
    lock.unlock();
    runGuarded([&run, input] { run(input); });
    ++m_jobsAndTimersRun; // it used the port
    lock.lock();
}

int LinkThread::pollWithKick(std::unique_lock<std::mutex> &lock, pollfd *fds, std::size_t count,
                             Clock::time_point until)
{
    timespec timeout{};
    const timespec *limit = nullptr;
    if (until != Clock::time_point::max()) {
        // A deadline already passed becomes a zero timeout, since ppoll() refuses a negative one.
        const auto left = std::max(until - Clock::now(), Clock::duration::zero());
        // Capped at 24 hours; a longer wait just ends early and the callers' loops start it again.
        // 1,500,000,000 ns splits into 1 s and 500,000,000 ns.
        const auto ns =
            std::min<long long>(std::chrono::nanoseconds(left).count(), 24LL * 3600 * 1'000'000'000);
        timeout = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        limit = &timeout;
    }
    // Marked under the lock that saw nothing to do: a change made after it kicks.
    m_idleWatching = true;
    lock.unlock();
    // A kick written between the unlock and this call is not lost: the eventfd stays readable, so
    // ppoll() returns at once. The result counts the kick too, hence callers test the revents of
    // their own slots.
    const int r = ::ppoll(fds, count, limit, nullptr);
    if (r > 0 && (fds[0].revents & POLLIN))
        drainKick();
    lock.lock();
    m_idleWatching = false;
    return r;
}

void LinkThread::start()
{
    // What was posted or set before this is kept and served once the loop runs. m_finished can be
    // fulfilled only once and m_stopping is never reset, so the thread cannot be started a second
    // time.
    m_thread = std::thread([this] { run(); });
}

bool LinkThread::post(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        // Tested under the lock that shutdown() holds while it empties the queue, so no job can
        // slip in behind the clearing.
        if (m_stopping)
            return false;
        m_jobs.push_back(std::move(job));
    }
    kickIdle();
    return true;
}

void LinkThread::setBackground(std::function<bool()> step)
{
    {
        std::lock_guard lock(m_mutex);
        m_background = std::move(step);
        // A new step gets its first call even if the one before it had reported nothing to do.
        m_backgroundIdle = false;
    }
    kickIdle();
}

void LinkThread::setIdleWork(IdleWork work)
{
    {
        std::lock_guard lock(m_mutex);
        m_idleWork = std::move(work);
    }
    kickIdle();
}

void LinkThread::wake()
{
    {
        std::lock_guard lock(m_mutex);
        m_backgroundIdle = false;
    }
    kickIdle();
}

int LinkThread::addTimer(std::chrono::milliseconds period, std::function<void()> onTimer, bool enabled)
{
    std::lock_guard lock(m_mutex);
    const int id = m_nextTimerId++;
    m_timers.emplace(id, Timer{period, std::move(onTimer), enabled, Clock::now() + period});
    m_timersChanged = true;
    kickIdle();
    return id;
}

void LinkThread::setTimerEnabled(int id, bool enabled)
{
    std::lock_guard lock(m_mutex);
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return;
    // A re-enabled timer carries on with the period it was in, so it fires within one period.
    it->second.enabled = enabled;
    m_timersChanged = true;
    kickIdle();
}

void LinkThread::removeTimer(int id)
{
    std::lock_guard lock(m_mutex);
    // No kick is needed: a wait timed for this timer ends at that time, finds nothing due and
    // starts over.
    m_timers.erase(id);
}

bool LinkThread::takeDueTimer(std::unique_lock<std::mutex> &, std::function<void()> &out, int &id)
{
    // The timer due longest ago goes first. Like a thread that sleeps one period after each
    // event, its next period starts when its event has run (finishTimer).
    const auto now = Clock::now();
    auto best = m_timers.end();
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        // With timers due at 40 and 70 and the time now 100, the one due at 40 is taken. Equal
        // times go to the lower id, as the map is walked in id order.
        if (it->second.enabled && it->second.due <= now &&
            (best == m_timers.end() || it->second.due < best->second.due))
            best = it;
    }
    if (best == m_timers.end())
        return false;
    // Parked out of reach while its event runs, so runDueTimers() called from inside that event
    // does not start it again.
    best->second.due = Clock::time_point::max();
    out = best->second.onTimer;
    id = best->first;
    return true;
}

void LinkThread::finishTimer(int id)
{
    auto it = m_timers.find(id);
    // The event may have removed its own timer, so the id is looked up again. With a period of 100
    // ms, an event that ends at 135 ms is next due at 235 ms.
    if (it != m_timers.end())
        it->second.due = Clock::now() + it->second.period;
}

void LinkThread::runDueTimers()
{
    // Each timer that is due now runs once, however long the events take.
    std::unique_lock lock(m_mutex);
    std::vector<std::pair<Clock::time_point, int>> due;
    const auto now = Clock::now();
    for (const auto &[id, timer] : m_timers) {
        if (timer.enabled && timer.due <= now)
            due.emplace_back(timer.due, id);
    }
    std::sort(due.begin(), due.end());
    for (const auto &[when, id] : due) {
        // The list holds ids, not iterators, because an earlier event may have removed or disabled
        // a later timer while the lock was released.
        auto it = m_timers.find(id);
        if (m_stopping || it == m_timers.end() || !it->second.enabled)
            continue;
        it->second.due = Clock::time_point::max();
        std::function<void()> fn = it->second.onTimer;
        lock.unlock();
        runGuarded(fn);
        lock.lock();
        finishTimer(id);
    }
}

bool LinkThread::sleepFor(std::chrono::milliseconds duration)
{
    return sleepFor(duration, {});
}

bool LinkThread::sleepFor(std::chrono::milliseconds duration, const std::function<bool()> &interrupted)
{
    return waitFor(Clock::now() + duration, interrupted) == WaitEnd::Deadline;
}

bool LinkThread::waitUntil(const std::function<bool()> &done)
{
    // The deadline is never reached, so a result other than Condition means a stop.
    return waitFor(Clock::time_point::max(), done) == WaitEnd::Condition;
}

bool LinkThread::waitUntilDoingIdleWork(const std::function<bool()> &done)
{
    Q_ASSERT_X(isCurrent(), "LinkThread::waitUntilDoingIdleWork",
               "only the link thread waits on its kick descriptor");
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_stopping)
            return false;
        // Called with m_mutex held: a condition that used stopRequested() or post() would lock it
        // twice.
        if (done())
            return true;
        // Posted jobs and timers stay queued during this wait; a post only makes it test done()
        // again. The false leaves out the hang-up watches.
        if (const std::optional<bool> input = idleWait(lock, Clock::time_point::max(), false))
            runIdleWork(lock, *input);
    }
}

LinkThread::WaitEnd LinkThread::waitFor(Clock::time_point until, const std::function<bool()> &condition,
                                        int input)
{
    Q_ASSERT_X(isCurrent(), "LinkThread::waitFor", "only the link thread waits on its kick descriptor");
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Checked under the lock that also marks the wait: a change made after it kicks.
        if (m_stopping)
            return WaitEnd::Stop;
        if (condition && condition())
            return WaitEnd::Condition;
        if (Clock::now() >= until)
            return WaitEnd::Deadline;
        // Without an input descriptor only the first slot is handed over. An error or hang-up on
        // the input also counts as Input, so the caller's read gets to see it.
        std::array<pollfd, 2> fds{{{m_kickFd, POLLIN, 0}, {input, POLLIN, 0}}};
        if (pollWithKick(lock, fds.data(), input >= 0 ? 2 : 1, until) > 0 && input >= 0 &&
            fds[1].revents != 0)
            return WaitEnd::Input;
    }
}

void LinkThread::notifyWaiters()
{
    {
        // Whoever changed what a waiter tests did so before this lock: the waiter either saw the
        // change or had marked its wait, and then the kick below ends it.
        std::lock_guard lock(m_mutex);
    }
    kickIdle();
}

bool LinkThread::stopRequested() const
{
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

bool LinkThread::isCurrent() const
{
    return tl_current == this;
}

LinkThread *LinkThread::current()
{
    return tl_current;
}

void LinkThread::runGuarded(const Job &job)
{
    // An exception that left the thread's function would end the process, so it stops here and the
    // loop goes on with the next entry.
    try {
        job();
    } catch (const std::exception &e) {
        qWarning("Kestrel: a link job failed: %s", e.what());
    } catch (...) {
        qWarning("Kestrel: a link job failed");
    }
}

void LinkThread::run()
{
    tl_current = this;
#ifdef __linux__
    // Named, so a look at the process's threads (top -H, /proc/<pid>/task) tells which it is.
    pthread_setname_np(pthread_self(), "kestrel-link");
#endif
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        // Each branch below ends in continue, so the order of preference is applied afresh after a
        // single piece of work: a job posted during a background step runs before the next step.
        if (!m_jobs.empty()) {
            // Taken off the queue before the unlock, so the job itself may post others.
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            runGuarded(job);
            ++m_jobsAndTimersRun;
            lock.lock();
            continue;
        }
        std::function<void()> timerFn;
        int timerId = 0;
        if (takeDueTimer(lock, timerFn, timerId)) {
            lock.unlock();
            runGuarded(timerFn);
            ++m_jobsAndTimersRun;
            lock.lock();
            finishTimer(timerId);
            continue;
        }
        if (m_background && !m_backgroundIdle) {
            auto step = m_background;
            lock.unlock();
            bool didWork = false;
            try {
                didWork = step();
            } catch (const std::exception &e) {
                qWarning("Kestrel: a background step failed: %s", e.what());
            } catch (...) {
                qWarning("Kestrel: a background step failed");
            }
            lock.lock();
            if (!didWork)
                m_backgroundIdle = true;
            continue;
        }
        // Stays at max when no timer is enabled, and the wait then has no time limit.
        auto nextDue = Clock::time_point::max();
        for (const auto &[id, timer] : m_timers) {
            if (timer.enabled && timer.due < nextDue)
                nextDue = timer.due;
        }
        m_timersChanged = false;
        auto ready = [this] {
            return m_stopping || m_timersChanged || !m_jobs.empty() || (m_background && !m_backgroundIdle);
        };
        if (ready())
            continue;
        if (const std::optional<bool> input = idleWait(lock, nextDue, true))
            runIdleWork(lock, *input);
    }
    // shutdown() stores this job under the same lock as m_stopping, so a loop that saw the stop
    // sees the job too. tl_current is still set while it runs, which the waits assert.
    Job last = std::move(m_lastJob);
    lock.unlock();
    if (last)
        runGuarded(last);
    tl_current = nullptr;
    m_finished.set_value();
}

bool LinkThread::shutdown(Job last, std::chrono::milliseconds timeout)
{
    // Never started or already joined: `last` is dropped without being run.
    if (!m_thread.joinable())
        return true;
    bool inTime = true;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
        m_lastJob = std::move(last);
    }
    kickIdle();
    // std::thread has no join with a time limit, so the future measures the time and the join
    // below then waits as long as it takes.
    inTime = m_finishedFuture.wait_for(timeout) == std::future_status::ready;
    if (!inTime)
        qWarning("Kestrel: the link thread did not stop in time; waiting for it");
    m_thread.join();
    return inTime;
}

bool linkSleep(std::chrono::milliseconds duration)
{
    // On a link thread false means a stop cut the sleep short; a plain thread sleeps the full time
    // and returns true.
    if (LinkThread *t = LinkThread::current())
        return t->sleepFor(duration);
    // A plain thread in a test may sleep; the window must never.
    refuseGuiThread("linkSleep");
    std::this_thread::sleep_for(duration);
    return true;
}

bool linkStopping()
{
    LinkThread *t = LinkThread::current();
    return t && t->stopRequested();
}

} // namespace kestrel
