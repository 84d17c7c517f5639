#include "monitor/HeadlessActions.h"

#include "common/Cp1251.h"
#include "common/Waits.h"
#include "monitor/UnitActions.h"
#include "monitor/UnitSettings.h"
#include "protocol/CommandExchange.h"
#include "protocol/EditRules.h"
#include "protocol/PollLoop.h"

namespace kestrel {
namespace {

// The test commands and the captions of the window's buttons for them, for the message line.
struct UnitTest
{
    const char *name;
    char command;
    const char *caption;
};
constexpr UnitTest kTests[] = {
    {"test.panel.start", 'A', "Тест индикации"},
    {"test.failure.start", 'U', "Имитация сбоя питания"},
    {"test.battery.start", 'W', "Тест батарей"},
};

const UnitTest *findTest(const QByteArray &name)
{
    for (const UnitTest &t : kTests) {
        if (name == t.name)
            return &t;
    }
    return nullptr;
}

} // namespace

HeadlessActions::HeadlessActions(ActionServices services, TSThread &poller)
    : m_actions(std::move(services)), m_poller(poller)
{
}

std::optional<QString> HeadlessActions::remoteRefusal(const RemoteRequest &request)
{
    if (m_busy)
        return QStringLiteral("выполняется другое действие");
    const bool calibrating = m_poller.Calibrating == 1;
    if (request.command == "calibrate.stop")
        return calibrating ? std::nullopt : std::optional(QStringLiteral("калибровка не идёт"));
    if (calibrating)
        return QStringLiteral("идёт калибровка");
    if (m_poller.Polling != 1)
        return QStringLiteral("ИБП не опрашивается");
    const bool known = request.setting || request.command == "calibrate.start" ||
                       unitactions::isPowerCommand(request.command) || findTest(request.command) != nullptr;
    if (!known)
        return QStringLiteral("команда не выполняется");
    return std::nullopt;
}

void HeadlessActions::startRemote(const RemoteRequest &request, std::function<void(bool confirmed)> done)
{
    auto confirmed = std::make_shared<std::atomic<bool>>(false);
    const bool starting = request.command == "calibrate.start";
    ActionRunner::Body body;
    if (request.setting) {
        body = settingBody(request, confirmed);
    } else if (starting || request.command == "calibrate.stop") {
        // As the window: calibrating from the start on (the unit's "$" ends it), not from the stop on.
        m_poller.Calibrating = starting ? 1 : 0;
        confirmed->store(true);
        body = unitactions::switchCalibration(starting);
    } else if (const UnitTest *test = findTest(request.command)) {
        confirmed->store(true); // a test is done when its command went out, as the window's
        body = unitactions::unitTest(test->command, QString::fromUtf8(test->caption));
    } else {
        body = unitactions::powerCommand(request.command, confirmed);
    }
    m_busy = true;
    const auto token =
        m_actions.run(std::move(body), [this, confirmed, done, starting](ActionOutcome outcome) {
            m_busy = false;
            if (starting && outcome != ActionOutcome::Done)
                m_poller.Calibrating = 0; // the unit was not switched over
            done(outcome == ActionOutcome::Done && confirmed->load());
        });
    if (token == nullptr) { // no port in use yet, or closing: nothing ran
        m_busy = false;
        if (starting)
            m_poller.Calibrating = 0;
        done(false);
    }
}

ActionRunner::Body HeadlessActions::settingBody(const RemoteRequest &request,
                                                std::shared_ptr<std::atomic<bool>> reached)
{
    const char command = request.unitCommand;
    const int textLength = textEntryLength(command);
    const QByteArray target = request.unitValue.trimmed();
    const QByteArray text = toCp1251(padText(fromCp1251(request.unitValue), textLength));
    const QString name = QString::fromUtf8(request.command);
    const QString value = QString::fromUtf8(request.value);
    return [this, command, textLength, target, text, name, value, reached](ActionSteps &steps) {
        // As the window's panel: the value is read as it opens, then written or stepped.
        unitsettings::beginEdit(steps, waits::EditDrained);
        const QByteArray raw = steps.exchange(QByteArray(1, command));
        QByteArray current = raw == absentReply() ? raw : steps.withoutAlerts(raw);
        if (textLength > 0) {
            if (current != absentReply() && isTextValue(current)) {
                unitsettings::writeText(steps, command, text);
                reached->store(true);
            }
        } else {
            current = unitsettings::stepTo(steps, m_poller, command, target, current, {});
            reached->store(current.trimmed() == target);
        }
        if (!reached->load())
            steps.message(QStringLiteral(" Значение %1 = %2 не установлено: ИБП читает «%3».")
                              .arg(name, value, fromCp1251(current.trimmed())),
                          true);
        unitsettings::endEdit(steps);
        steps.resumePolling();
    };
}

} // namespace kestrel
