/*
 * Link-thread steps for changing a unit setting, to be run inside an action body. beginEdit opens
 * the edit and endEdit closes it; between them writeText sends a typed value without checking it,
 * while stepTo walks a list and judges each step by what is read back. A cancel can end them
 * partway, by exception.
 */
#include "monitor/UnitSettings.h"

#include "common/Waits.h"
#include "monitor/UserAction.h"
#include "protocol/PollLoop.h"

namespace kestrel::unitsettings {
namespace {

// Steps a choice takes at most: the unit's list has one digit for its length.
constexpr int kMaxChoiceSteps = 9;

} // namespace

void beginEdit(ActionSteps &steps, std::chrono::milliseconds afterDrain)
{
    steps.pausePolling();
    steps.wait(waits::EditOpen);
    steps.checkAlerts(steps.readPending());
    steps.wait(afterDrain);
}

void endEdit(ActionSteps &steps)
{
    steps.wait(waits::Settle);
    steps.checkAlerts(steps.readPending());
}

void writeText(ActionSteps &steps, char command, const QByteArray &bytes)
{
    steps.sendText(QByteArray(1, command));
    steps.waitTakingAlerts(waits::Settle);
    steps.sendText("-");
    steps.waitTakingAlerts(waits::TextCommand);
    for (const char c : bytes) {
        steps.waitTakingAlerts(waits::TextCharacter);
        steps.sendText(QByteArray(1, c));
        steps.waitTakingAlerts(waits::TextCharacterSent);
    }
}

QByteArray stepTo(ActionSteps &steps, const TSThread &poller, char command, const QByteArray &target,
                  QByteArray current, const std::function<void(const QByteArray &value)> &read)
{
    const QByteArray first = current.trimmed();
    std::uint64_t selectedAt = poller.statusReads();
    // With values A, B, C, a start at A and target C, two rounds end the loop; an absent target
    // goes B, C, A and stops at the repeat. The target is compared untrimmed, so it must carry no
    // surrounding spaces.
    for (int taken = 0; current.trimmed() != target && taken < kMaxChoiceSteps; ++taken) {
        if (poller.statusReads() != selectedAt)
            steps.withoutAlerts(steps.exchange(QByteArray(1, command)));
        steps.withoutAlerts(steps.exchange("+"));
        current = steps.withoutAlerts(steps.exchange(QByteArray(1, command)));
        selectedAt = poller.statusReads();
        if (read)
            read(current);
        if (current.trimmed() == first)
            break;
    }
    return current;
}

} // namespace kestrel::unitsettings
