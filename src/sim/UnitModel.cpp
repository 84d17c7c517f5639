#include "sim/UnitModel.h"

#include "sim/DemoMotion.h"
#include "sim/SimulatedBattery.h"
#include "sim/UnitTables.h"

#include <algorithm>

namespace kestrel::sim {

namespace {

constexpr auto AlertAfterPowerFail = std::chrono::milliseconds(50);
constexpr auto ProgrammingKeyWindow = std::chrono::seconds(5);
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
    if (byte == 0)
        return std::nullopt;
    const char c = static_cast<char>(byte);
    if (m_textCommand != 0) {
        if (now - m_textLastByte <= std::chrono::milliseconds(m_options.textEntryTimeoutMs))
            return collectText(c, now);
        // The client went away mid-entry: the old text stays and this byte is a command.
        m_textCommand = 0;
        m_textCollected.clear();
    }
    if (!m_smartMode) {
        // Out of smart mode only "Y" is heard.
        if (c != 'Y')
            return std::nullopt;
        m_smartMode = true;
    }
    if (c == '+' || c == '-')
        return step(c, now);
    auto answer = command(c, now);
    m_lastQuery = c;
    return answer;
}

std::optional<QByteArray> UnitModel::command(char c, SimClock::time_point now)
{
    switch (c) {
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
        if (QByteArray moved = demoReading(c, seconds); !moved.isEmpty())
            m_replies[c] = moved;
    }
    if (m_battery) {
        if (QByteArray read = m_battery->reading(c, m_replies['P'].toDouble(), now); !read.isEmpty()) {
            if (c == 'L')
                return read; // the mains' own reading comes back with the mains
            m_replies[c] = read;
        }
    }
    const auto known = m_replies.find(c);
    return known != m_replies.end() ? known->second : QByteArray("NA");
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
        if (m_alerts.front().character != 0)
            due.append(m_alerts.front().character);
        apply(m_alerts.front().effect, now);
        m_alerts.erase(m_alerts.begin());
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

} // namespace kestrel::sim
