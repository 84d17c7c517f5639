/*
 * Makes one time-limited attempt to have a UPS on a serial port turn its output off. killPower
 * builds a single Run, whose clock starts at construction; go reads the folder's settings, checks
 * the flag and who holds the folder, and only then lets find open ports. find leaves the answering
 * port in m_port, through which ask sends the commands: status first, then the turning-off
 * commands, then the delay queries. Steps compare the time left with their worst case beforehand,
 * so they are left out rather than cut short. m_answered gathers whether a turning-off command
 * drew a reply, which picks between the two failure codes.
 */
#include "power/KillPower.h"

#include "common/Cp1251.h"
#include "common/Waits.h"
#include "link/ComportDriverThread.h"
#include "link/LinkThread.h"
#include "link/OpenFailure.h"
#include "link/PortMap.h"
#include "power/FolderInUse.h"
#include "power/HookSettings.h"
#include "protocol/AlertTable.h"
#include "protocol/CommandExchange.h"
#include "protocol/TurnOffReply.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace kestrel::power {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// An exchange that gets no answer: 16 reads of 71 ms and 15 pauses of 10 ms, with some slack.
constexpr auto kExchangeWorst = 1400ms;
// A port just opened settles this long before the first command. The component's own 1000 ms
// pause would take most of the time a power-down may take with a unit present (under 1.5 s from
// the hook's start to the unit's "OK").
constexpr auto kOpenSettle = 250ms;

// One device to try. The device path travels with the COM number because lastport.ini may name
// another device for that number than comports.ini does.
struct Candidate
{
    TComPortNumber number;
    QString device;
    // Only changes the wording of the progress line; the order of trying comes from the position
    // in the list.
    bool lastFound = false;
};

// A reply as the unit meant it: alert characters taken out (and told apart), blanks trimmed.
struct Answer
{
    bool none = false; // nothing came at all
    QString text;      // without alert characters
    QString alerts;    // their messages, if any came along
    QByteArray raw;    // as it came
};

// Busy, NoPermission, Missing and NotATerminal get a fixed text. None and Other fall through to
// the system's own message for the errno value.
QString openProblem(int error)
{
    switch (classifyOpenError(error)) {
    case OpenFailure::Busy:
        return QStringLiteral("порт занят другой программой");
    case OpenFailure::NoPermission:
        return QStringLiteral("нет прав доступа к устройству");
    case OpenFailure::Missing:
        return QStringLiteral("устройство не найдено");
    case OpenFailure::NotATerminal:
        return QStringLiteral("это не последовательный порт");
    case OpenFailure::None:
    case OpenFailure::Other:
        break;
    }
    return QString::fromLocal8Bit(std::strerror(error));
}

// The state of one run, meant for a single call of go(). m_settings must be read before
// candidates() is asked, and m_port must be set before ask(), which dereferences it unchecked.
class Run
{
public:
    Run(const KillPowerRequest &request, const std::function<void(const QString &)> &say)
        : m_request(request), m_say(say), m_end(Clock::now() + request.limit)
    {
    }

    int go();

private:
    // Whether a step of this worst-case length still ends by the deadline. With the default limit
    // of 14000 ms, a plain exchange of 1400 ms may start up to 12600 ms into the run.
    bool timeFor(Clock::duration worst) const { return Clock::now() + worst <= m_end; }
    std::vector<Candidate> candidates() const;
    // Opens the candidates in turn until a unit answers "Y" with "SM"; that port is kept.
    bool find();
    Answer ask(const QByteArray &command);
    QString exchangeLine(const QByteArray &command, const Answer &answer) const;
    // One turning-off command; true when the unit confirmed it.
    bool turnOff(const QByteArray &command);
    bool killPair();
    void tellDelays();

    // This and m_say are references to killPower's own arguments, so a Run must not outlive that
    // call.
    const KillPowerRequest &m_request;
    const std::function<void(const QString &)> &m_say;
    HookSettings m_settings;
    const Clock::time_point m_end;
    std::unique_ptr<TComportDriverThread> m_port;
    bool m_answered = false; // a turning-off command got an answer, if not "OK"
};

std::vector<Candidate> Run::candidates() const
{
    std::vector<Candidate> list;
    if (const std::optional<UnitPort> &last = m_settings.lastPort) {
        // TComPortNumber counts from zero: "COM3" gives 3 after mid(3), then 2. parseLastPort lets
        // only COM1 to COM4 through, so toInt cannot fail here.
        const auto number = static_cast<TComPortNumber>(last->portName.mid(3).toInt() - 1);
        list.push_back({number, last->device, true});
    }
    const PortMap &map = m_settings.ports;
    for (const TComPortNumber number : {pnCOM1, pnCOM2}) {
        const QString device = map.devicePath(number);
        // Compared by device, not by COM number: if lastport.ini says COM3=/dev/ttyUSB0 and
        // comports.ini gives COM1 the same path, the device is tried once, as COM3. Probing a
        // silent device twice would waste the limited time.
        const bool known =
            std::any_of(list.begin(), list.end(), [&](const Candidate &c) { return c.device == device; });
        if (!known)
            list.push_back({number, device, false});
    }
    return list;
}

bool Run::find()
{
    for (const Candidate &candidate : candidates()) {
        const QString name =
            QStringLiteral("COM%1 (%2%3)")
                .arg(int(candidate.number) + 1)
                .arg(candidate.device,
                     candidate.lastFound ? QStringLiteral(", где ИБП отвечал в прошлый раз") : QString());
        // The settling pause and one exchange need 1650 ms together. Later candidates need just as
        // much, so the loop ends here instead of going on to the next one.
        if (!timeFor(kOpenSettle + kExchangeWorst)) {
            m_say(name + QStringLiteral(": не проверяется, время вышло"));
            break;
        }
        // A map of its own for each candidate makes the driver open exactly this device, even
        // where comports.ini assigns another to the same COM number.
        auto map = std::make_shared<PortMap>();
        map->setDevicePath(candidate.number, candidate.device);
        auto port = std::make_unique<TComportDriverThread>(nullptr, map);
        port->setComPort(candidate.number);
        port->setComPortSpeed(br2400);
        port->setComPortHwHandshaking(hhRTSCTS);
        port->setOpenPause(kOpenSettle);
        port->OpenPort();
        if (port->OpenOk() == 0) {
            m_say(name + QStringLiteral(": не открывается: ") + openProblem(port->openError()));
            continue;
        }
        // Handed over before the first "Y" because ask() works on m_port. If this turns out not to
        // be the unit, the reset at the end of the loop closes the port before the next candidate
        // is opened.
        m_port = std::move(port);
        // A unit that was spoken to in the middle of something may answer the first "Y" with
        // the end of it: one more try.
        Answer answer = ask("Y");
        // Only a wrong answer earns the second try. A silent port is given up after one exchange,
        // which leaves time for the other candidates.
        if (!answer.none && answer.text != QLatin1String("SM") && timeFor(kExchangeWorst))
            answer = ask("Y");
        if (answer.text == QLatin1String("SM")) {
            m_say(name + QStringLiteral(": ") + exchangeLine("Y", answer) + QStringLiteral(", ИБП найден"));
            return true;
        }
        m_say(name + QStringLiteral(": ") + exchangeLine("Y", answer) + QStringLiteral(", ИБП здесь нет"));
        m_port.reset();
    }
    return false;
}

// Sends one command and sorts the reply. It does not look at the deadline itself. Silence sets
// `none` and leaves the other fields empty, so callers must test `none` to tell it from a reply
// that held nothing but alert characters or blanks.
Answer Run::ask(const QByteArray &command)
{
    Answer answer;
    const QByteArray raw = SendCommand(*m_port, command);
    if (raw == absentReply()) {
        answer.none = true;
        return answer;
    }
    answer.raw = raw;
    AlertSplit split = splitAlerts(fromCp1251(raw));
    answer.text = split.rest.trimmed();
    for (const char alert : split.alerts)
        answer.alerts += alertText(alert);
    return answer;
}

// A bare "*" is taken from the raw bytes, so the line shows it whatever splitting off the alerts
// left in `text`.
QString Run::exchangeLine(const QByteArray &command, const Answer &answer) const
{
    QString line = QString::fromLatin1(command) + QStringLiteral(" -> ") +
                   (answer.none                   ? QStringLiteral("нет ответа")
                    : answer.raw.trimmed() == "*" ? QStringLiteral("*")
                                                  : answer.text);
    if (!answer.alerts.isEmpty())
        line += QStringLiteral(" (сигналы ИБП:%1)").arg(answer.alerts);
    return line;
}

// False covers three cases: no time left, no answer, and an answer that does not confirm. Only
// m_answered tells them apart later, and a command that was not sent leaves it as it was.
bool Run::turnOff(const QByteArray &command)
{
    if (!timeFor(kExchangeWorst)) {
        m_say(QString::fromLatin1(command) + QStringLiteral(": не посылается, время вышло"));
        return false;
    }
    const Answer answer = ask(command);
    m_answered = m_answered || !answer.none;
    // Both forms go in, the cleaned text and the untouched bytes, since taking out alert
    // characters loses part of what the unit sent.
    const bool ok = confirmsTurnOff(command, answer.text.toLatin1(), answer.raw);
    QString why;
    if (ok && command == "S")
        why = QStringLiteral(
            "ИБП выключит выход по окончании задержки выключения и включит его, когда вернётся сеть");
    else if (ok)
        why = QStringLiteral(
            "ИБП выключит выход по окончании задержки выключения и включит его, когда сеть будет");
    else if (command == "S" && !answer.none)
        why = QStringLiteral("ИБП отказался: похоже, сеть вернулась");
    else if (!answer.none)
        why = QStringLiteral("ИБП отказался");
    else
        why = QStringLiteral("ИБП не ответил");
    m_say(exchangeLine(command, answer) + QStringLiteral(": ") + why);
    return ok;
}

// Sends "K" twice, and only the reply to the second decides the result. The second is sent even
// when the first got no answer.
bool Run::killPair()
{
    // Time for the whole pair is checked before the first "K", so a pair is not begun without room
    // for its second half. The first exchange needs no allowance of its own: its 1400 ms fall
    // inside the 2 s gap.
    if (!timeFor(waits::KillPairGap + kExchangeWorst)) {
        m_say(QStringLiteral("K, K: не посылаются, время вышло"));
        return false;
    }
    const auto first = Clock::now();
    const Answer answer = ask("K");
    m_say(exchangeLine("K", answer) + QStringLiteral(": второе K через 2 с"));
    m_answered = m_answered || !answer.none;
    // The gap runs from the sending of the first "K", not from its reply: after an exchange of 300
    // ms about 1700 ms remain to sleep. Rounding up keeps the pause from falling short of the gap,
    // and the floor of zero avoids a negative sleep when the exchange took longer than the gap.
    linkSleep(std::chrono::ceil<std::chrono::milliseconds>(
        std::max(first + waits::KillPairGap - Clock::now(), Clock::duration::zero())));
    const Answer second = ask("K");
    m_answered = m_answered || !second.none;
    const bool ok = confirmsTurnOff("K", second.text.toLatin1(), second.raw);
    m_say(exchangeLine("K", second) +
          (ok ? QStringLiteral(": ИБП выключит выход по окончании задержки выключения; сам он его не включит")
              : QStringLiteral(": ИБП не подтвердил")));
    return ok;
}

// Purely informative: nothing here changes the exit status. When time runs out, the values read so
// far are still told in one line.
void Run::tellDelays()
{
    struct Delay
    {
        const char *command;
        QString what;
        QString unit;
    };
    const Delay delays[] = {
        {"p", QStringLiteral("задержка выключения"), QStringLiteral(" с")},
        {"r", QStringLiteral("задержка включения"), QStringLiteral(" с")},
        {"e", QStringLiteral("заряд для включения"), QStringLiteral(" %")},
    };
    QStringList parts;
    for (const Delay &delay : delays) {
        if (!timeFor(kExchangeWorst))
            break;
        const Answer answer = ask(delay.command);
        bool number = false;
        // Going through a number drops leading zeros, so "020" is told as 20 with its unit; a
        // reply that is not a number is shown as it came.
        const int value = answer.text.toInt(&number);
        parts << QStringLiteral("%1 (%2 -> %3)")
                     .arg(delay.what, QLatin1String(delay.command),
                          answer.none ? QStringLiteral("нет ответа")
                          : number    ? QString::number(value) + delay.unit
                                      : answer.text);
    }
    if (!parts.isEmpty())
        m_say(QStringLiteral("ИБП: ") + parts.join(QStringLiteral(", ")));
}

int Run::go()
{
    // Run as root by the shutdown hook, in a folder the service (another user) writes.
    m_settings = readHookSettings(m_request.workDir);
    for (const QString &line : m_settings.dropped)
        m_say(line);
    const QString flag = m_settings.flag;
    // Without the flag this is an ordinary shutdown, which counts as success, and it is settled
    // before a port is touched.
    if (!m_request.force && !QFileInfo::exists(flag)) {
        m_say(QStringLiteral("флага отключения питания %1 нет: система выключается не из-за разряда "
                             "батареи, питание не отключается (--force отключает и без флага)")
                  .arg(flag));
        return kConfirmed;
    }
    m_say(m_request.force && !QFileInfo::exists(flag)
              ? QStringLiteral("флага %1 нет, но задано --force: питание отключается").arg(flag)
              : QStringLiteral("флаг отключения питания %1 есть: питание отключается").arg(flag));
    if (folderHeldByAnotherKestrel(m_request.workDir)) {
        m_say(QStringLiteral("папку %1 занимает другой запущенный Kestrel: он держит порт ИБП, питание не "
                             "отключается")
                  .arg(m_request.workDir));
        return kNoUnit;
    }

    if (!find()) {
        m_say(QStringLiteral("ИБП не найден: питание не отключается"));
        return kNoUnit;
    }

    // On mains "S" would be refused: the unit takes "@000" there. A status with both the on-line
    // and the on-battery bit (0x18, a unit in the middle of a transfer) is on battery.
    const Answer status = ask("Q");
    bool ok = false;
    const uint bits = status.text.toUInt(&ok, 16);
    // Two hex digits are expected: "08" is on mains, "10" on battery, and "18" has both bits and
    // counts as battery. Silence or an unreadable reply is unknown, which leaves onLine false, so
    // the run starts with "S" and may go as far as the "K" pair.
    const bool known = ok && status.text.size() == 2;
    const bool onLine = known && (bits & 0x08) != 0 && (bits & 0x10) == 0;
    m_say(exchangeLine("Q", status) + QStringLiteral(": ") +
          (!known   ? QStringLiteral("состояние неизвестно")
           : onLine ? QStringLiteral("ИБП работает от сети")
                    : QStringLiteral("ИБП работает от батареи")));
    const QByteArray first = onLine ? QByteArrayLiteral("@000") : QByteArrayLiteral("S");

    // A dry run has still opened the port and sent "Y" and "Q"; it stops just short of the first
    // turning-off command.
    if (m_request.dryRun) {
        m_say(QStringLiteral("пробный запуск (--dry-run): была бы послана команда %1")
                  .arg(QString::fromLatin1(first)));
        tellDelays();
        return kConfirmed;
    }
    bool confirmed = turnOff(first);
    // Tried only after "S"; on mains "@000" was already the first command and is not repeated.
    if (!confirmed && first == "S")
        confirmed = turnOff("@000");
    if (!confirmed && onLine) {
        // The pair would turn the output off for good, while the mains are there to feed the
        // machines: it is never sent on mains.
        m_say(QStringLiteral("ИБП работает от сети и не подтвердил @000: пара K не посылается (она выключила "
                             "бы выход насовсем, при сети): питание не отключено"));
        // m_answered counts replies to turning-off commands only: a unit that answered "Y" and "Q"
        // but was silent to "@000" gives kNoUnit.
        return m_answered ? kRefused : kNoUnit;
    }
    if (!confirmed)
        confirmed = killPair();
    if (!confirmed) {
        m_say(m_answered ? QStringLiteral("ИБП не подтвердил ни одной команды: питание не отключено")
                         : QStringLiteral("ИБП перестал отвечать: питание не отключено"));
        return m_answered ? kRefused : kNoUnit;
    }
    tellDelays();
    return kConfirmed;
}

} // namespace

int killPower(const KillPowerRequest &request, const std::function<void(const QString &line)> &say)
{
    Run run(request, say);
    return run.go();
}

} // namespace kestrel::power
