#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

struct pollfd;

namespace kestrel {

// The one thread that owns the UPS port. Jobs run one at a time in the order posted; between
// jobs it runs due timers and, when nothing else waits, one step of its background work (the
// poll loop).
//
// It waits one way: a ppoll() on its eventfd (the kick descriptor) with a deadline, beside the
// port when one is watched. Every wake source (a job, a wake(), a timer change, a hang-up watch,
// notifyWaiters(), a stop) writes that descriptor when the thread is waiting on it. Every wait
// ends early when a stop is requested, so shutdown is bounded.
class LinkThread
{
public:
    using Job = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    LinkThread();
    ~LinkThread();
    LinkThread(const LinkThread &) = delete;
    LinkThread &operator=(const LinkThread &) = delete;

    void start();
    // False once shutdown has begun: the job is dropped.
    bool post(Job job);

    // The background step returns true when it did something, false when it has nothing to
    // do; then it is not called again until wake().
    void setBackground(std::function<bool()> step);
    void wake();

    // While the thread has nothing to do it also watches these descriptors (`descriptor` is
    // asked, on this thread, each time it goes idle; -1: none) and runs `onHangUp` when one
    // reports a hang-up or an error. So a lost device is noticed without a timer.
    int addHangUpWatch(std::function<int()> descriptor, std::function<void()> onHangUp);
    void removeHangUpWatch(int id);

    // Work the thread does while it waits with nothing queued: in its idle wait and in a wait
    // for a question's answer (waitUntilDoingIdleWork), never inside an action's timed waits.
    // Asked on this thread, under the thread's lock, each time it is about to wait: `due`, when
    // it wants to run next (time_point::max(): only on input), and `input`, a descriptor whose
    // input it takes (-1: none). `run` does it, told whether input waits; it must take that
    // input, or the wait would end at once again. The deadline and the descriptor join the one
    // wait, so nothing fires while nothing is due.
    struct IdleWork
    {
        std::function<Clock::time_point()> due;
        std::function<int()> input;
        std::function<void(bool input)> run;
    };
    void setIdleWork(IdleWork work);

    int addTimer(std::chrono::milliseconds period, std::function<void()> onTimer, bool enabled);
    void setTimerEnabled(int id, bool enabled);
    void removeTimer(int id);
    // From inside a job: run the timers that are due now, as an event loop would.
    void runDueTimers();

    // Link thread only: sleep that ends early (returning false) once a stop is requested.
    bool sleepFor(std::chrono::milliseconds duration);
    // Link thread only: the same, also ended early (returning false) once `interrupted()` holds;
    // it is evaluated under the thread's lock after every notifyWaiters().
    bool sleepFor(std::chrono::milliseconds duration, const std::function<bool()> &interrupted);
    // Link thread only: block until done() holds (evaluated under the thread's lock after every
    // notifyWaiters()) or a stop is requested; returns false in the latter case.
    bool waitUntil(const std::function<bool()> &done);
    // Link thread only: the same for a wait with nothing in progress on the port (a question
    // asked between two steps of an action), doing the idle work meanwhile.
    bool waitUntilDoingIdleWork(const std::function<bool()> &done);

    // How the one wait ended.
    enum class WaitEnd { Stop, Condition, Deadline, Input };
    // Link thread only: the wait behind the three above. Ends at a stop, once `condition` (may
    // be empty; evaluated under the thread's lock, again after every kick) holds, or at `until`;
    // with an `input` descriptor, also as soon as input waits there (Input; it is not read).
    WaitEnd waitFor(Clock::time_point until, const std::function<bool()> &condition, int input = -1);
    // Link thread only, for a wait of its own on a descriptor that a posted job, wake() or a
    // stop should end: the descriptor to watch beside it, or -1 when one of them is already
    // waiting. endKickWait() must follow; `kicked`: the descriptor was seen readable.
    int beginKickWait();
    void endKickWait(bool kicked);
    // Any thread, after changing what a waiter's condition tests: ends that wait.
    void notifyWaiters();

    // How many jobs and timer events have run so far: background work can tell whether
    // anything else used the port since it last looked.
    std::uint64_t jobsAndTimersRun() const { return m_jobsAndTimersRun.load(); }

    bool stopRequested() const;
    bool isCurrent() const;
    static LinkThread *current();

    // Stop taking jobs, drop the queued ones, cut every wait short, then run `last` (it may
    // still exchange bytes; its waits return at once) and join. Returns false when the thread
    // did not end within `timeout` (it is then joined regardless, since it owns the port).
    bool shutdown(Job last, std::chrono::milliseconds timeout);

private:
    struct Timer
    {
        std::chrono::milliseconds period;
        std::function<void()> onTimer;
        bool enabled;
        Clock::time_point due;
    };

    struct HangUpWatch
    {
        std::function<int()> descriptor;
        std::function<void()> onHangUp;
    };

    void run();
    void runGuarded(const Job &job);
    // The idle wait until `until`, watching the hang-up descriptors and the idle work's input.
    // Returns when the idle work is to run (its input waits, or it is due), or nothing.
    std::optional<bool> idleWait(std::unique_lock<std::mutex> &lock, Clock::time_point until, bool watches);
    // Runs the idle work, unlocked, when its input waits or it is due.
    void runIdleWork(std::unique_lock<std::mutex> &lock, bool input);
    // Any thread, after a change the idle loop must see: ends a wait on the kick descriptor.
    void kickIdle();
    void drainKick();
    // Waits on `fds`, the kick descriptor first, until one is ready or `until` passes, marked
    // as a wait a kick must end; the kick is drained. Called and returns with `lock` held.
    int pollWithKick(std::unique_lock<std::mutex> &lock, pollfd *fds, std::size_t count,
                     Clock::time_point until);
    bool takeDueTimer(std::unique_lock<std::mutex> &lock, std::function<void()> &out, int &id);
    void finishTimer(int id);

    mutable std::mutex m_mutex; // guards everything below except m_thread and m_finished
    std::deque<Job> m_jobs;
    std::map<int, Timer> m_timers;
    int m_nextTimerId = 1;
    std::map<int, HangUpWatch> m_watches;
    int m_nextWatchId = 1;
    int m_kickFd = -1;                       // the eventfd every wake source writes
    std::atomic<bool> m_idleWatching{false}; // the thread waits on m_kickFd; set under m_mutex
    std::atomic<std::uint64_t> m_jobsAndTimersRun{0};
    IdleWork m_idleWork;
    std::function<bool()> m_background;
    bool m_backgroundIdle = false;
    bool m_timersChanged = false; // a timer was added or enabled since the loop last looked
    bool m_stopping = false;
    Job m_lastJob;
    std::promise<void> m_finished; // set by the thread as it ends; shutdown() waits on it
    std::future<void> m_finishedFuture;
    std::thread m_thread;
};

// For code that runs on the link thread or, in tests, on a plain thread: sleep that a stop
// cuts short, and the stop test. Without a current link thread they are a plain sleep / false.
bool linkSleep(std::chrono::milliseconds duration);
bool linkStopping();

} // namespace kestrel
