#include "sim/UnitModel.h"

#include "sim/DemoMotion.h"
#include "sim/SimulatedBattery.h"
#include "sim/UnitTables.h"

#include <algorithm>

namespace kestrel::sim {

namespace {

constexpr auto AlertAfterPowerFail = std::chrono::milliseconds(50);
constexpr auto ProgrammingKeyWindow = std::chrono::seconds(5);
// The "K" pair: the second "K" counts only more than 1.5 s after the first, and within this.
constexpr auto KillPairMin = std::chrono::milliseconds(1500);
constexpr auto KillPairMax = std::chrono::seconds(5);
// A battery below the return charge is looked at again this often.
constexpr auto ChargeRecheck = std::chrono::seconds(1);
constexpr char Delete = 0x7F;
constexpr auto SelfTestOnBattery = std::chrono::seconds(8);

int generationOf(const QByteArray &vReply)
{
    return vReply.size() >= 2 && (vReply[1] == 'Q' || vReply[1] == 'T') ? 2 : 3;
}

QByteArray hexByte(int value)
{
    return QByteArray::number(value & 0xFF, 16).toUpper().rightJustified(2, '0');
}

} // namespace

UnitModel::UnitModel(const SimOptions &options, SimClock::time_point switchedOn)
    : m_options(options), m_switchedOn(switchedOn), m_generation(generationOf(options.vReply)),
      m_replies(factoryReplies(options.vReply, options.modelName))
{
    if (jumperFitted())
        m_replies['C'] = "000.0"; // the jumper shorts the thermistor
    if (options.batteryAgeMonths >= 0 || options.batteryFitted.isValid()) {
        const QDate fitted = options.batteryFitted.isValid()
                                 ? options.batteryFitted
                                 : QDate::currentDate().addMonths(-options.batteryAgeMonths);
        m_battery = std::make_shared<SimulatedBattery>(fitted, options.batterySeed, switchedOn);
        m_replies['x'] = m_battery->batteryDate();
    }
}

std::optional<QByteArray> UnitModel::handle(unsigned char byte, SimClock::time_point now)
{
    // With its output off the unit sleeps until the output comes back.
    if (byte == 0 || m_output == OutputState::Off)
        return std::nullopt;
    const char c = static_cast<char>(byte);
    if (m_textCommand != 0) {
        if (now - m_textLastByte <= std::chrono::milliseconds(m_options.textEntryTimeoutMs))
            return collectText(c, now);
        // The client went away mid-entry: the old text stays and this byte is a command.
        m_textCommand = 0;
        m_textCollected.clear();
    }
    if (m_returnDigits)
        return collectReturnDigits(c, now);
    if (!m_smartMode) {
        // Out of smart mode only "Y" is heard.
        if (c != 'Y')
            return std::nullopt;
        m_smartMode = true;
    }
    // Anything between the two "K" of a pair spoils it.
    if (c != 'K')
        m_firstKill.reset();
    if (c == '+' || c == '-') {
        // A unit whose settings are locked refuses the steps (or ignores them).
        const auto special = m_answers.find(c);
        if (special != m_answers.end() && special->second == CommandAnswer::Refused)
            return QByteArray("NA");
        if (special != m_answers.end() && special->second == CommandAnswer::Silent)
            return std::nullopt;
        return step(c, now);
    }
    auto answer = command(c, now);
    m_lastQuery = c;
    return answer;
}

std::optional<QByteArray> UnitModel::command(char c, SimClock::time_point now)
{
    const auto special = m_answers.find(c);
    const CommandAnswer answer = special == m_answers.end() ? CommandAnswer::Normal : special->second;
    if (c == '@') {
        // Its three digits follow; the answer comes after the last of them.
        m_returnDigits.emplace();
        m_returnDigitsAnswer = answer;
        return std::nullopt;
    }
    if (answer == CommandAnswer::Silent)
        return std::nullopt;
    if (answer == CommandAnswer::Refused)
        return QByteArray("NA");
    switch (c) {
    case 'S':
        // Only on battery; on mains the unit refuses it.
        if (m_mains)
            return QByteArray("NA");
        return turnOff(now, Return::WithMains);
    case 'K':
        return killPair(now);
    case Delete:
        return cancelTurnOff();
    case 'R':
        m_smartMode = false;
        m_programmingMode = false;
        return QByteArray("BYE");
    case 'A':
        return QByteArray("OK");
    case 'W':
        m_selfTestRun = true;
        if (m_battery) { // the test runs the load on the battery for a few seconds
            m_battery->setOnBattery(true, true, now);
            m_replies['Q'] = "10";
            schedule(now + SelfTestOnBattery, 0, Effect::SelfTestEnded);
        }
        return QByteArray("OK");
    case 'X':
        if (m_battery && m_selfTestRun)
            return QByteArray(m_battery->passesSelfTest() ? "OK" : "BT");
        return QByteArray(m_selfTestRun ? "OK" : "NO");
    case 'U':
        schedule(now + AlertAfterPowerFail, '!', Effect::OnBattery);
        schedule(now + AlertAfterPowerFail + std::chrono::milliseconds(m_options.powerFailRestoreMs), '$',
                 Effect::PowerRestored);
        return QByteArray("OK");
    case 'D':
        return toggleCalibration(now);
    case '1':
        if (m_generation == 3)
            return programmingKey(now);
        break;
    case '2':
    case '3':
    case '4':
        // A second-generation unit steps its registers with these keys (0, 5 and 6 up by
        // one); "4" does not read register 4 there.
        if (m_generation == 2)
            return secondGenerationKey(c, now);
        break;
    default:
        break;
    }
    if (m_options.demoMotion && !(c == 'C' && jumperFitted())) {
        const double seconds = std::chrono::duration<double>(now - m_switchedOn).count();
        if (c == 'M' || c == 'N')
            m_replies[c] = m_lineExtremes.take(c, seconds);
        else if (QByteArray moved = demoReading(c, seconds); !moved.isEmpty())
            m_replies[c] = moved;
    }
    QByteArray value;
    if (QByteArray read = m_battery ? m_battery->reading(c, m_replies['P'].toDouble(), now) : QByteArray();
        !read.isEmpty()) {
        value = read;
        if (c != 'L') // the mains' own reading comes back with the mains
            m_replies[c] = read;
    } else {
        const auto known = m_replies.find(c);
        value = known != m_replies.end() ? known->second : QByteArray("NA");
    }
    if (m_options.demoMotion && c == 'L')
        m_lineExtremes.note(value.toDouble());
    return value;
}

std::optional<QByteArray> UnitModel::step(char direction, SimClock::time_point now)
{
    const char target = m_lastQuery;
    if (textValueLength(target) > 0 && direction == '-') {
        m_textCommand = target;
        m_textCollected.clear();
        m_textLastByte = now;
        m_textSpoiled = false;
        return std::nullopt;
    }
    if (const QList<QByteArray> values = eepromValues(target); !values.isEmpty()) {
        const qsizetype at = values.indexOf(m_replies[target]);
        const qsizetype count = values.size();
        // A value that is not on the list (set by a test) steps to the list's start.
        const qsizetype next = at < 0 ? 0 : (at + (direction == '+' ? 1 : count - 1)) % count;
        m_replies[target] = values[next];
        schedule(now + std::chrono::milliseconds(m_options.eepromAlertDelayMs), '|');
        return QByteArray("OK");
    }
    if (isRegister(target)) {
        if (m_generation != 3 || !m_programmingMode)
            return QByteArray("NO");
        return stepRegister(target, direction == '+' ? +1 : -1, now);
    }
    return QByteArray("NA");
}

bool UnitModel::jumperFitted() const
{
    return m_generation == 2 && m_options.calibrationJumper;
}

std::optional<QByteArray> UnitModel::secondGenerationKey(char key, SimClock::time_point now)
{
    // "4", "2", "3" step registers 0, 5, 6 up by one ("4" does not read register 4 there),
    // but only in calibration mode.
    if (!jumperFitted())
        return QByteArray("NO");
    return stepRegister(key == '4' ? '0' : key == '2' ? '5' : '6', +1, now);
}

std::optional<QByteArray> UnitModel::stepRegister(char reg, int delta, SimClock::time_point now)
{
    // Registers are one byte: stepping past FF comes back to 00 and the other way round.
    int value = (m_replies[reg].toInt(nullptr, 16) + delta + 0x100) & 0xFF;
    if (value == m_options.registerSkipsValue)
        value = (value + delta + 0x100) & 0xFF;
    m_replies[reg] = hexByte(value);
    schedule(now + std::chrono::milliseconds(m_options.eepromAlertDelayMs), '|');
    return m_options.registerStepEchoesValue ? m_replies[reg] : QByteArray("OK");
}

std::optional<QByteArray> UnitModel::collectText(char c, SimClock::time_point now)
{
    if (now - m_textLastByte < std::chrono::milliseconds(m_options.textMinGapMs))
        m_textSpoiled = true;
    m_textLastByte = now;
    m_textCollected.append(c);
    if (m_textCollected.size() < textValueLength(m_textCommand))
        return std::nullopt;
    const bool stored = !m_textSpoiled;
    if (stored) {
        m_replies[m_textCommand] = m_textCollected;
        schedule(now + std::chrono::milliseconds(m_options.eepromAlertDelayMs), '|');
    }
    m_textCommand = 0;
    m_textCollected.clear();
    return QByteArray(stored ? "OK" : "NO");
}

std::optional<QByteArray> UnitModel::programmingKey(SimClock::time_point now)
{
    if (m_firstProgrammingKey && now - *m_firstProgrammingKey <= ProgrammingKeyWindow) {
        m_firstProgrammingKey.reset();
        m_programmingMode = true;
        return QByteArray("PROG");
    }
    m_firstProgrammingKey = now;
    return std::nullopt;
}

QByteArray UnitModel::toggleCalibration(SimClock::time_point now)
{
    if (m_calibrating) {
        // A second "D" aborts: the unit stops quietly, without "$".
        std::erase_if(m_alerts, [](const PendingAlert &a) { return a.effect == Effect::CalibrationEnded; });
        apply(Effect::CalibrationEnded, now);
        return "OK";
    }
    m_calibrating = true;
    m_replies['Q'] = "01";
    if (m_battery)
        m_battery->setOnBattery(true, true, now);
    schedule(now + std::chrono::milliseconds(m_options.calibrationMs), '$', Effect::CalibrationEnded);
    return "OK";
}

void UnitModel::schedule(SimClock::time_point due, char character, Effect effect)
{
    const auto at = std::upper_bound(m_alerts.begin(), m_alerts.end(), due,
                                     [](SimClock::time_point t, const PendingAlert &a) { return t < a.due; });
    m_alerts.insert(at, PendingAlert{due, character, effect});
}

void UnitModel::apply(Effect effect, SimClock::time_point now)
{
    switch (effect) {
    case Effect::OutputOff:
        changeOutput(OutputState::Off, now);
        break;
    case Effect::OutputOn:
        outputBack(now);
        break;
    case Effect::None:
        break;
    case Effect::OnBattery:
        m_replies['Q'] = "10";
        if (m_battery)
            m_battery->setOnBattery(true, true, now); // "U": the mains is still there
        break;
    case Effect::PowerRestored:
        m_replies['Q'] = "08";
        if (m_battery)
            m_battery->setOnBattery(false, true, now);
        break;
    case Effect::CalibrationEnded:
        m_calibrating = false;
        m_replies['Q'] = "08";
        if (m_battery) {
            m_battery->setOnBattery(false, true, now);
            m_battery->calibrated();
        }
        break;
    case Effect::SelfTestEnded:
        if (m_battery) {
            m_battery->setOnBattery(false, true, now);
            m_replies['Q'] = m_battery->passesSelfTest() ? "08" : "88"; // 0x80: replace the battery
        }
        break;
    }
}

void UnitModel::unsolicitedSent(const QByteArray &bytes, SimClock::time_point now)
{
    if (!m_battery)
        return;
    for (const char c : bytes) {
        if (c == '!') {
            m_replies['Q'] = "10";
            m_battery->setOnBattery(true, false, now);
        } else if (c == '$') {
            m_replies['Q'] = "08";
            m_battery->setOnBattery(false, true, now);
        }
    }
}

QByteArray UnitModel::takeDueAlerts(SimClock::time_point now)
{
    QByteArray due;
    while (!m_alerts.empty() && m_alerts.front().due <= now) {
        const PendingAlert alert = m_alerts.front();
        m_alerts.erase(m_alerts.begin());
        // A sleeping unit sends nothing; a silent event (the output's) sends nothing either.
        if (alert.character != 0 && m_output != OutputState::Off)
            due.append(alert.character);
        apply(alert.effect, alert.due);
    }
    return due;
}

std::optional<SimClock::time_point> UnitModel::nextAlertTime() const
{
    if (m_alerts.empty())
        return std::nullopt;
    return m_alerts.front().due;
}

void UnitModel::setReply(char command, QByteArray reply)
{
    m_replies[command] = std::move(reply);
}

QByteArray UnitModel::reply(char command) const
{
    const auto known = m_replies.find(command);
    return known != m_replies.end() ? known->second : QByteArray("NA");
}

void UnitModel::setCommandAnswer(char command, CommandAnswer answer)
{
    if (answer == CommandAnswer::Normal)
        m_answers.erase(command);
    else
        m_answers[command] = answer;
}

void UnitModel::setMains(bool on, SimClock::time_point now)
{
    if (m_mains == on)
        return;
    m_mains = on;
    // An aged battery carries the load while the mains are away (or recharges once they are back).
    if (m_battery)
        m_battery->setOnBattery(!on, on, now);
    if (m_output == OutputState::Off) {
        planReturn(now);
        return;
    }
    m_replies['Q'] = on ? "08" : "10";
    schedule(now, on ? '$' : '!');
}

std::chrono::milliseconds UnitModel::delayOf(char command) const
{
    bool ok = false;
    const int seconds = reply(command).trimmed().toInt(&ok);
    return std::chrono::milliseconds(ok && seconds > 0 ? qint64(seconds) * m_options.delaySecondMs : 0);
}

std::optional<QByteArray> UnitModel::collectReturnDigits(char c, SimClock::time_point now)
{
    if (c < '0' || c > '9') {
        m_returnDigits.reset();
        return QByteArray("NA");
    }
    m_returnDigits->append(c);
    if (m_returnDigits->size() < 3)
        return std::nullopt;
    const int steps = m_returnDigits->toInt();
    m_returnDigits.reset();
    m_lastQuery = '@';
    switch (m_returnDigitsAnswer) {
    case CommandAnswer::Silent:
        return std::nullopt;
    case CommandAnswer::Refused:
        return QByteArray("NA");
    case CommandAnswer::Normal:
        break;
    }
    // Unlike "S", it is taken on mains too. Units before the third generation confirm it with "*".
    const QByteArray confirmed = turnOff(now, Return::AfterSteps, steps);
    return m_generation == 3 ? confirmed : QByteArray("*");
}

std::optional<QByteArray> UnitModel::killPair(SimClock::time_point now)
{
    if (m_firstKill && now - *m_firstKill > KillPairMin && now - *m_firstKill <= KillPairMax) {
        m_firstKill.reset();
        return turnOff(now, Return::Never);
    }
    // The first of the pair (or one too soon or too late to be the second) waits in silence.
    m_firstKill = now;
    return std::nullopt;
}

QByteArray UnitModel::turnOff(SimClock::time_point now, Return rule, int steps)
{
    // A second command while the first one's grace delay runs changes only what follows.
    if (m_output == OutputState::On) {
        m_output = OutputState::TurningOff;
        schedule(now + delayOf('p'), 0, Effect::OutputOff);
    }
    m_return = rule;
    m_returnSteps = steps;
    return QByteArray("OK");
}

QByteArray UnitModel::cancelTurnOff()
{
    if (m_output != OutputState::TurningOff)
        return QByteArray("NA");
    std::erase_if(m_alerts, [](const PendingAlert &a) { return a.effect == Effect::OutputOff; });
    m_output = OutputState::On;
    return QByteArray("OK");
}

void UnitModel::changeOutput(OutputState state, SimClock::time_point now)
{
    m_output = state;
    m_outputChanges.push_back(OutputChange{now, state == OutputState::On});
    if (state == OutputState::Off) {
        // The unit goes to sleep: whatever it was in the middle of is forgotten.
        m_offSince = now;
        m_smartMode = false;
        m_programmingMode = false;
        m_textCommand = 0;
        m_textCollected.clear();
        m_returnDigits.reset();
        m_firstKill.reset();
        planReturn(now);
    } else {
        m_replies['Q'] = m_mains ? "08" : "10";
    }
}

void UnitModel::planReturn(SimClock::time_point now)
{
    std::erase_if(m_alerts, [](const PendingAlert &a) { return a.effect == Effect::OutputOn; });
    if (m_output != OutputState::Off || !m_mains || m_return == Return::Never)
        return;
    SimClock::time_point from = now;
    if (m_return == Return::AfterSteps)
        from = std::max(now, m_offSince +
                                 std::chrono::milliseconds(qint64(m_returnSteps) * m_options.returnStepMs));
    schedule(from + delayOf('r'), 0, Effect::OutputOn);
}

void UnitModel::outputBack(SimClock::time_point now)
{
    // The battery must hold the return charge first; it is looked at again until it does.
    bool chargeOk = false;
    bool returnOk = false;
    const double charge = reply('f').trimmed().toDouble(&chargeOk);
    const int needed = reply('e').trimmed().toInt(&returnOk);
    if (chargeOk && returnOk && charge < needed) {
        schedule(now + ChargeRecheck, 0, Effect::OutputOn);
        return;
    }
    changeOutput(OutputState::On, now);
}

} // namespace kestrel::sim
