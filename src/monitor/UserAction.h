#pragma once

#include "protocol/AlertTable.h"

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrel {

class Clock;
class LinkBridge;
class MessageLog;
class TComportDriverThread;
class TSThread;

// Set by the user's cancel; checked between two writes and inside every wait of an action.
class CancelToken
{
public:
    // `wake` ends a wait under way so that it sees the cancel at once.
    explicit CancelToken(std::function<void()> wake = {}) : m_wake(std::move(wake)) {}
    void cancel()
    {
        m_cancelled.store(true);
        if (m_wake)
            m_wake();
    }
    bool cancelled() const { return m_cancelled.load(); }

private:
    std::atomic<bool> m_cancelled{false};
    const std::function<void()> m_wake;
};

// How an action ended. Its wind-up always runs and is told which.
enum class ActionOutcome {
    Done,      // every step ran
    Failed,    // a write failed or the port was not open; the message has been shown
    Cancelled, // the user's cancel stopped it between two steps
    Closing,   // the program is closing: nothing more may be shown
};

// What actions need from the rest of the program. The GUI-thread callbacks are called on the
// GUI thread only.
struct ActionServices
{
    LinkBridge &bridge;
    TSThread &poller; // the polling flag and the port in use
    const Clock &clock;
    QLocale locale;
    MessageLog &log;
    std::function<void(const QString &line)> appendToErrors; // the message list
    std::function<void(QString &text)> checkAlerts;          // takes alert characters out, reports them
    std::function<void(const QString &text)> showError;      // a window-modal box "Внимание!"
};

// The steps of one running action, on the link thread. A wait or a write that meets a cancel
// or the program's closing ends the action there (by an exception the runner catches), so a
// stepping loop, a 1600 ms pause or a half-sent text stop at once.
class ActionSteps
{
public:
    ActionSteps(ActionServices &services, TComportDriverThread &port, const CancelToken &token);

    TComportDriverThread &port() { return m_port; }
    bool cancelled() const;

    // While one lives, a cancel waits: the steps in its scope run to their end (the program's
    // closing still stops them). For a step that must not be left half done.
    class Uninterrupted
    {
    public:
        explicit Uninterrupted(ActionSteps &steps) : m_steps(steps) { ++m_steps.m_holdCancel; }
        ~Uninterrupted() { --m_steps.m_holdCancel; }
        Uninterrupted(const Uninterrupted &) = delete;
        Uninterrupted &operator=(const Uninterrupted &) = delete;

    private:
        ActionSteps &m_steps;
    };

    // Ends the action as Cancelled or Closing when either has happened.
    void checkpoint() const;

    void pausePolling();  // the flag and its 50 ms
    void resumePolling(); // the flag and its 50 ms
    bool pausedPolling() const { return m_paused; }

    void wait(std::chrono::milliseconds duration);
    // The same for a wait after which the action would only scan the input for alerts or drop
    // it (a page's entry, a text being written): with a server on, input that arrives meanwhile
    // is taken at once and its alerts reported, without a millisecond added to the wait.
    // Without one: wait().
    void waitTakingAlerts(std::chrono::milliseconds duration);
    // One command and its reply line ("отсутствует" when nothing came).
    QByteArray exchange(const QByteArray &command);
    // The same for a reply that is shown as it came (the terminal's): what followed its line
    // end was sent unasked, and with a server on its alert characters are reported.
    QByteArray exchangeShownAsItCame(const QByteArray &command);
    // Writes and returns at once; a failed write ends the action as Failed.
    void sendText(const QByteArray &text);
    QByteArray readPending();
    // The terminal's drain before a key. What it discards unread may hold alerts the unit sent
    // meanwhile: with a server on they are reported (TSThread::noteUnaskedInput).
    void clearInput();
    // Input an action drops unread: with a server on, its alert characters are reported.
    void dropUnread(const QByteArray &text);

    // A message line: the time now and `text`, to the message list and, with `toLog`, to the
    // log file. Both happen before the caller goes on to its next write.
    void message(const QString &text, bool toLog);
    // The alert characters in `text` (as it came from the port) become messages.
    void checkAlerts(const QByteArray &text);
    // Same, and returns the text without them, for a caller that compares or shows replies.
    // The split is made here, on the link thread; the window is told without being waited for.
    QByteArray withoutAlerts(const QByteArray &text);

    // Runs `fn` on the GUI thread later. It may outlive this action and the caller's stack:
    // capture values and long-lived objects only, never a reference to a local.
    void onGui(std::function<void()> fn);
    std::optional<int> ask(std::function<void(std::function<void(int)>)> question);

private:
    ActionServices &m_services;
    TComportDriverThread &m_port;
    const CancelToken &m_token;
    bool m_paused = false;
    int m_holdCancel = 0;    // Uninterrupted scopes open
    UnaskedAlerts m_unasked; // the input that waitTakingAlerts took so far
};

// Runs user actions as link-thread jobs, one at a time in the order posted, between poll steps.
class ActionRunner
{
public:
    using Body = std::function<void(ActionSteps &steps)>;
    // GUI thread, last, whatever ended the body.
    using WindUp = std::function<void(ActionOutcome outcome)>;

    explicit ActionRunner(ActionServices services);

    struct Options
    {
        // A body that paused polling and ended normally leaves it paused only when this is
        // false (the terminal page). Failed and cancelled actions always put polling back.
        bool resumeWhenDone = true;
    };

    // GUI thread. The token cancels this action; nothing runs when no port is in use yet or the
    // program is closing (then the wind-up is not called either and the result is null).
    std::shared_ptr<CancelToken> run(Body body, WindUp windUp, Options options);
    std::shared_ptr<CancelToken> run(Body body, WindUp windUp)
    {
        return run(std::move(body), std::move(windUp), {});
    }

    ActionServices &services() { return m_services; }

private:
    void execute(const Body &body, const WindUp &windUp, Options options, const CancelToken &token);

    ActionServices m_services;
};

} // namespace kestrel
