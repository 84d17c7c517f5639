/*
 * Runs user actions as jobs on the link thread and gives their bodies the steps to talk to the
 * unit. run() posts the job from the GUI thread; execute() builds an ActionSteps on the port in
 * use, calls the body and turns whatever ended it into an outcome. Steps reach the GUI by posted
 * calls, except ask(), which hands back an answer. Cancel and closing are noticed at checkpoints,
 * which throw ActionStop; after a cancel execute() lifts a pause the body left before it posts the
 * wind-up.
 */
#include "monitor/UserAction.h"

#include "common/Clock.h"
#include "common/Cp1251.h"
#include "common/ThreadRole.h"
#include "link/ComportDriverThread.h"
#include "link/LinkThread.h"
#include "monitor/LinkBridge.h"
#include "protocol/AlertTable.h"
#include "protocol/CommandExchange.h"
#include "protocol/PollLoop.h"
#include "records/MessageLog.h"

namespace kestrel {
namespace {

// Ends a body between two of its steps; caught by the runner, never seen outside.
struct ActionStop
{
    ActionOutcome outcome;
};

} // namespace

ActionSteps::ActionSteps(ActionServices &services, TComportDriverThread &port, const CancelToken &token)
    : m_services(services), m_port(port), m_token(token)
{
}

bool ActionSteps::cancelled() const
{
    return m_token.cancelled();
}

void ActionSteps::checkpoint() const
{
    // Closing is tested first and without regard to m_holdCancel, so it wins over a cancel and
    // also stops an Uninterrupted scope.
    if (linkStopping())
        throw ActionStop{ActionOutcome::Closing};
    if (m_holdCancel == 0 && m_token.cancelled())
        throw ActionStop{ActionOutcome::Cancelled};
}

void ActionSteps::pausePolling()
{
    checkpoint();
    m_services.poller.PausePolling();
    // Set before the second checkpoint: if that one throws on a cancel, execute() sees the pause
    // and lifts it.
    m_paused = true;
    checkpoint();
}

void ActionSteps::resumePolling()
{
    // When this throws on a cancel, m_paused stays true and execute() puts polling back.
    checkpoint();
    m_services.poller.ResumePolling();
    m_paused = false;
}

void ActionSteps::wait(std::chrono::milliseconds duration)
{
    checkpoint();
    if (LinkThread *link = LinkThread::current())
        link->sleepFor(duration, [this] { return m_holdCancel == 0 && m_token.cancelled(); });
    else
        linkSleep(duration);
    checkpoint();
}

void ActionSteps::waitTakingAlerts(std::chrono::milliseconds duration)
{
    LinkThread *link = LinkThread::current();
    const int input = m_services.poller.statusWatch() ? m_port.descriptor() : -1;
    if (link == nullptr || input < 0) {
        wait(duration);
        return;
    }
    checkpoint();
    const auto until = LinkThread::Clock::now() + duration;
    const auto cancelled = [this] { return m_holdCancel == 0 && m_token.cancelled(); };
    while (link->waitFor(until, cancelled, m_port.descriptor()) == LinkThread::WaitEnd::Input) {
        QByteArray piece;
        if (m_port.ReadWaiting(piece) == 0 && m_port.descriptor() < 0)
            break; // hung up: the rest of the wait is a plain one
        m_services.poller.noteUnaskedAlerts(m_unasked.take(piece));
    }
    // Spends what a hang-up left of the wait. Rounding is upward, so 0.3 ms left becomes 1 ms and
    // the wait is not cut short; a cancel or closing skips it and the checkpoint ends the action.
    if (LinkThread::Clock::now() < until && !linkStopping() && !cancelled())
        link->sleepFor(std::chrono::ceil<std::chrono::milliseconds>(until - LinkThread::Clock::now()),
                       cancelled);
    checkpoint();
}

QByteArray ActionSteps::exchange(const QByteArray &command)
{
    checkpoint();
    return SendCommand(m_port, command);
}

QByteArray ActionSteps::exchangeShownAsItCame(const QByteArray &command)
{
    checkpoint();
    QByteArray afterLineEnd;
    QByteArray reply = SendCommand(m_port, command, afterLineEnd);
    m_services.poller.noteUnaskedInput(afterLineEnd);
    return reply;
}

void ActionSteps::sendText(const QByteArray &text)
{
    checkpoint();
    try {
        m_port.SendText(text);
    } catch (const ComportError &e) {
        const QString error = QString::fromLatin1(e.what());
        message(QStringLiteral(" ") + error, false);
        // Captures the services, which belong to the runner, and not this: the throw below ends
        // the action, so the steps may be gone when the box is shown.
        onGui([services = &m_services, error] { services->showError(error); });
        throw ActionStop{ActionOutcome::Failed};
    }
}

QByteArray ActionSteps::readPending()
{
    QByteArray text;
    m_port.ReadPending(text);
    return text;
}

void ActionSteps::clearInput()
{
    checkpoint();
    m_services.poller.noteUnaskedInput(ClearInput(m_port));
}

void ActionSteps::dropUnread(const QByteArray &text)
{
    m_services.poller.noteUnaskedInput(text);
}

void ActionSteps::message(const QString &text, bool toLog)
{
    // Built once on the link thread, so the log and the list get the same line with the same time,
    // whenever the GUI comes to show it.
    const QString line = messageLine(m_services.clock.now(), text, m_services.locale);
    if (toLog)
        m_services.log.WriteReport(line);
    onGui([services = &m_services, line] { services->appendToErrors(line); });
}

void ActionSteps::checkAlerts(const QByteArray &text)
{
    if (text.isEmpty())
        return;
    onGui([services = &m_services, text = fromCp1251(text)]() mutable { services->checkAlerts(text); });
}

QByteArray ActionSteps::withoutAlerts(const QByteArray &text)
{
    QByteArray rest;
    rest.reserve(text.size());
    for (const char c : text) {
        // Every alert character is ASCII; a Cyrillic byte of the reply stays in it.
        if (static_cast<unsigned char>(c) >= 0x80 || !isAlertChar(c))
            rest.append(c);
    }
    // The whole reply goes to the window: while a calibration runs its panel's frame blinks
    // once for every reply, alerts or not.
    checkAlerts(text);
    return rest;
}

void ActionSteps::onGui(std::function<void()> fn)
{
    m_services.bridge.onGui(std::move(fn));
}

std::optional<int> ActionSteps::ask(std::function<void(std::function<void(int)>)> question)
{
    auto answer = m_services.bridge.ask(std::move(question));
    // An answer that arrives after a cancel or during closing is not returned; the action ends
    // here.
    checkpoint();
    return answer;
}

ActionRunner::ActionRunner(ActionServices services) : m_services(std::move(services)) {}

std::shared_ptr<CancelToken> ActionRunner::run(Body body, WindUp windUp, Options options)
{
    requireGuiThread("ActionRunner::run");
    auto token = std::make_shared<CancelToken>([&link = m_services.bridge.link()] { link.notifyWaiters(); });
    // The job shares the token, which therefore outlives a caller that drops its own pointer; it
    // also holds this, so the runner must outlive posted jobs.
    const bool posted = m_services.bridge.post([this, body = std::move(body), windUp = std::move(windUp),
                                                options, token] { execute(body, windUp, options, *token); });
    return posted ? token : nullptr;
}

void ActionRunner::execute(const Body &body, const WindUp &windUp, Options options, const CancelToken &token)
{
    TComportDriverThread *port = m_services.poller.port();
    ActionOutcome outcome = ActionOutcome::Done;
    // Declared outside the try so that pausedPolling() can still be asked after the body has
    // thrown.
    std::optional<ActionSteps> steps;
    if (!port) {
        outcome = ActionOutcome::Failed; // no UPS found yet: nothing to act on
    } else {
        steps.emplace(m_services, *port, token);
        try {
            body(*steps);
        } catch (const ActionStop &stop) {
            outcome = stop.outcome;
        } catch (const std::exception &e) {
            // Whatever went wrong, the wind-up below still puts polling and the window back.
            qWarning("Kestrel: an action failed: %s", e.what());
            outcome = ActionOutcome::Failed;
        } catch (...) {
            qWarning("Kestrel: an action failed");
            outcome = ActionOutcome::Failed;
        }
    }
    // Both tests are needed: closing may begin after the body's last checkpoint, with the outcome
    // still Done. Polling is not resumed and no wind-up is posted then.
    if (outcome == ActionOutcome::Closing || linkStopping())
        return; // the window is going; closing says goodbye to the UPS itself
    // Polling is put back on the link thread, after the last step: nothing the action sends
    // can meet a poll exchange.
    if (steps && steps->pausedPolling() && (outcome != ActionOutcome::Done || options.resumeWhenDone))
        m_services.poller.ResumePolling();
    // Also reached with Failed when there was no port. windUp is copied into the lambda, as the
    // reference may end with the job.
    if (windUp)
        m_services.bridge.onGui([windUp, outcome] { windUp(outcome); });
}

} // namespace kestrel
