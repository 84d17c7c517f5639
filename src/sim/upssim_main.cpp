// kestrel-upssim: a simulated Smart-protocol UPS on a pseudo-terminal, for trying the
// program (or a terminal program) without a real unit.

#include "sim/SimControl.h"
#include "sim/SimulatedUps.h"

#include <QCommandLineParser>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

using namespace kestrel::sim;

namespace {

// The parsed command line. `sim` goes to the SimulatedUps constructor; main() acts on the other
// fields itself.
struct ToolOptions
{
    SimOptions sim;
    QString link;
    QString control; // the control socket's path; empty: none
    bool verbose = false;
    int outageSeconds = 0;                            // a scripted mains failure every so many seconds (demo)
    std::vector<std::pair<char, QByteArray>> replies; // --set: what a query answers from the start
};

// Reads a whole number from 0 up, in whatever unit the option has: it also serves seconds, months
// and the battery seed. The fallback applies only when the option is absent; a bad value ends the
// program with code 2.
int parseMs(const QCommandLineParser &parser, const QString &name, int fallback)
{
    if (!parser.isSet(name))
        return fallback;
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    // toInt() returns 0 for text that is no number, and 0 is a legal value here, so only `ok`
    // tells the two apart.
    if (!ok || value < 0) {
        std::fprintf(stderr, "Неверное значение --%s: %s\n", qPrintable(name),
                     qPrintable(parser.value(name)));
        std::exit(2);
    }
    return value;
}

// Written by hand, since the parser's options carry no descriptions. A new option or a changed
// default in parseArguments has to be entered here too.
const char *const HelpText =
    "Использование: kestrel-upssim [параметры]\n"
    "Имитатор UPS (протокол Smart) на псевдотерминале. Первая строка вывода - путь к устройству.\n"
    "\n"
    "  --v ОТВЕТ             ответ на команду V: модель и поколение (по умолчанию GWD)\n"
    "  --name НАЗВАНИЕ       название модели, ответ на код 1 (по умолчанию SMART-UPS 700)\n"
    "  --paced               передавать байты со скоростью линии 2400 бит/с\n"
    "  --demo                показания медленно меняются (демонстрация)\n"
    "  --outages СЕК         каждые СЕК секунд сбой сети на 10 с: \"!\", затем \"$\" (0 - нет)\n"
    "  --set К=ЗНАЧЕНИЕ      ответ на запрос К с самого начала, например --set p=005 (задержка\n"
    "                        выключения 5 с), --set r=002, --set e=15; можно повторять\n"
    "  --control ПУТЬ        управляющий сокет (локальный, только для владельца): строки\n"
    "                        \"mains off\", \"mains on\" (сеть пропала, вернулась), \"mains\",\n"
    "                        \"output\" (состояние выхода: on, off, turning-off), \"help\"\n"
    "  --delay МС            задержка ответа, мс (по умолчанию 5)\n"
    "  --calibration-ms МС   длительность калибровки, мс (по умолчанию 20000)\n"
    "  --battery-age МЕС     батарея установлена МЕС месяцев назад (или в день ГГГГ-ММ-ДД) и\n"
    "                        состарилась: заряд, время работы и напряжение следуют её ёмкости\n"
    "                        и сопротивлению\n"
    "  --battery-seed N      случайное начало старения батареи (по умолчанию 1)\n"
    "  --link ПУТЬ           создать символическую ссылку ПУТЬ на устройство (удаляется при выходе)\n"
    "  --verbose             выводить каждый байт в обе стороны в stderr\n"
    "  --help                эта справка\n"
    "\n"
    "Команды выключения выхода: S (только от батареи), @ddd, K дважды, DEL - отмена. Каждое\n"
    "включение и выключение выхода - строка в stdout: \"Выход ИБП выключен (12.345 с)\".\n"
    "\n"
    "Остановка: Ctrl+C или SIGTERM.\n"
    "Выдернуть кабель: SIGUSR1 (kill -USR1 PID), вернуть: SIGUSR2. Ссылка --link на это время\n"
    "удаляется; вернувшееся устройство получает новый путь, и ссылка создаётся заново.\n";

// Turns the command line into ToolOptions, or ends the program: code 0 after the help text, 2 for
// bad usage. It calls parse() and not process(), so errors and help are printed here, with this
// tool's own text.
ToolOptions parseArguments(int argc, char **argv)
{
    // The program name stays in the list, because the parser skips the first element.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    const QCommandLineOption help({"h", "help"}, {});
    const QCommandLineOption v("v", {}, "reply", "GWD");
    const QCommandLineOption name("name", {}, "name", "SMART-UPS 700");
    const QCommandLineOption paced("paced", {});
    const QCommandLineOption demo("demo", {});
    const QCommandLineOption delay("delay", {}, "ms");
    const QCommandLineOption calibration("calibration-ms", {}, "ms");
    const QCommandLineOption link("link", {}, "path");
    const QCommandLineOption verbose("verbose", {});
    const QCommandLineOption outages("outages", {}, "seconds");
    const QCommandLineOption set("set", {}, "command=value");
    const QCommandLineOption control("control", {}, "path");
    const QCommandLineOption batteryAge("battery-age", {}, "months");
    const QCommandLineOption batterySeed("battery-seed", {}, "seed");
    parser.addOptions({help, v, name, paced, demo, delay, calibration, link, verbose, outages, set, control});
    parser.addOptions({batteryAge, batterySeed});

    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "%s\n%s", qPrintable(parser.errorText()), HelpText);
        std::exit(2);
    }
    if (parser.isSet(help)) {
        std::printf("%s", HelpText);
        std::exit(0);
    }
    ToolOptions options;
    options.sim.vReply = parser.value(v).toLatin1();
    options.sim.modelName = parser.value(name).toLatin1();
    options.sim.paced = parser.isSet(paced);
    options.sim.demoMotion = parser.isSet(demo);
    // The fallback is the field's present value, so the default is defined in SimOptions alone.
    options.sim.replyDelayMs = parseMs(parser, "delay", options.sim.replyDelayMs);
    options.sim.calibrationMs = parseMs(parser, "calibration-ms", options.sim.calibrationMs);
    options.link = parser.value(link);
    options.verbose = parser.isSet(verbose);
    options.outageSeconds = parseMs(parser, "outages", 0);
    options.control = parser.value(control);
    // The option may be repeated, and the entries keep their order. "p=005" becomes command 'p'
    // with the reply "005"; "p=" is accepted as an empty reply, and a further "=" belongs to the
    // value.
    for (const QString &entry : parser.values(set)) {
        const QByteArray bytes = entry.toLatin1();
        if (bytes.size() < 2 || bytes.at(1) != '=') {
            std::fprintf(stderr, "Неверное значение --set: %s (нужно К=ЗНАЧЕНИЕ)\n", qPrintable(entry));
            std::exit(2);
        }
        options.replies.emplace_back(bytes.at(0), bytes.mid(2));
    }
    if (parser.isSet(batteryAge)) {
        // Months, or the day the battery was fitted.
        const QDate fitted = QDate::fromString(parser.value(batteryAge), Qt::ISODate);
        if (fitted.isValid())
            options.sim.batteryFitted = fitted;
        else
            options.sim.batteryAgeMonths = parseMs(parser, "battery-age", 0);
    }
    options.sim.batterySeed = static_cast<unsigned>(parseMs(parser, "battery-seed", 1));
    return options;
}

// Replaces an old symbolic link, but never a real file.
bool createLink(const QString &linkPath, const QString &target)
{
    const QFileInfo existing(linkPath);
    // The link test comes first because exists() follows links and is false for one whose target
    // is gone. Such a leftover must still be removed, as link() fails when the name is taken.
    if (existing.isSymLink())
        QFile::remove(linkPath);
    else if (existing.exists())
        return false;
    return QFile::link(target, linkPath);
}

// Writes one line per byte: milliseconds since `started`, direction, hex value and, for 0x20 to
// 0x7E, the character. Others, such as CR (0x0D), show as a blank so that they cannot disturb the
// terminal.
void traceByte(const LoggedByte &logged, SimClock::time_point started)
{
    const double ms = std::chrono::duration<double, std::milli>(logged.when - started).count();
    const bool printable = logged.byte >= 0x20 && logged.byte < 0x7F;
    std::fprintf(stderr, "%10.1f %s 0x%02X %c\n", ms, logged.fromHost ? "хост -> UPS" : "UPS -> хост",
                 logged.byte, printable ? logged.byte : ' ');
}

} // namespace

// Sets up the simulator, the optional control socket and the optional link, in that order, then
// stays in one loop that serves both the signals and the scripted outages. A failed setup step
// returns 1; SIGINT or SIGTERM leads to the orderly end with 0.
int main(int argc, char **argv)
{
    const ToolOptions options = parseArguments(argc, argv);

    // Block the stop signals before any thread exists, so only sigwait() below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1); // the cable is pulled
    sigaddset(&stopSignals, SIGUSR2); // the cable is back
    // Threads started later inherit this mask. In a thread without it, SIGUSR1 would take its
    // default action and end the process instead of pulling the cable.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    SimulatedUps ups(options.sim);
    // Set before start(), so that the first query from the host already gets these replies.
    for (const auto &[command, reply] : options.replies)
        ups.setReply(command, reply);
    // Both observers copy this moment, so the byte trace and the output lines count from the same
    // zero.
    const auto started = SimClock::now();
    if (options.verbose)
        ups.setByteObserver([started](const LoggedByte &logged) { traceByte(logged, started); });
    // The output's changes are lines of their own on standard output, for people and tests.
    static std::mutex stdoutMutex;
    // The mutex is static, so the lambda uses it without a capture. It keeps these lines and those
    // of main() from mixing. The flush matters when stdout is a pipe, where a line would otherwise
    // wait in the buffer.
    ups.setOutputObserver([started](const OutputChange &change) {
        const double seconds = std::chrono::duration<double>(change.when - started).count();
        std::lock_guard lock(stdoutMutex);
        std::printf("Выход ИБП %s (%.3f с)\n", change.on ? "включён" : "выключен", seconds);
        std::fflush(stdout);
    });
    if (!ups.start()) {
        std::fprintf(stderr, "Не удалось создать псевдотерминал.\n");
        return 1;
    }
    // Declared after `ups`, so it is destroyed first, on the early returns below as well.
    SimControl control(ups);
    QString controlError;
    if (!options.control.isEmpty() && !control.listen(options.control, &controlError)) {
        std::fprintf(stderr, "Не удалось открыть управляющий сокет %s: %s\n", qPrintable(options.control),
                     qPrintable(controlError));
        return 1;
    }
    const QString device = ups.devicePath();
    if (!options.link.isEmpty() && !createLink(options.link, device)) {
        std::fprintf(stderr, "Не удалось создать ссылку %s.\n", qPrintable(options.link));
        return 1;
    }

    {
        // The inner block frees the mutex before the endless loop; held any longer, it would block
        // the output observer at its next change. The link already exists by now, so a script that
        // reads the device line can open either name at once.
        std::lock_guard lock(stdoutMutex);
        std::printf("%s\n", qPrintable(device));
        std::printf("Впишите в comports.ini строку COM1=%s\n",
                    qPrintable(options.link.isEmpty() ? device : options.link));
        std::printf("Остановка: Ctrl+C. Кабель: kill -USR1 %d (выдернуть), kill -USR2 %d (вернуть).\n",
                    static_cast<int>(getpid()), static_cast<int>(getpid()));
        if (!options.control.isEmpty())
            std::printf("Управление: %s\n", qPrintable(options.control));
        std::fflush(stdout);
    }

    // Scripted mains failures for the demo: "!" now, "$" ten seconds later.
    const timespec tick{1, 0};
    for (int second = 1;; ++second) {
        // Returns the signal's number, or -1 when a second passes without one; that timeout is the
        // beat of the outage schedule.
        const int signal = sigtimedwait(&stopSignals, nullptr, &tick);
        if (signal == SIGUSR1) {
            ups.pullCable();
            // The name goes with the device, as udev removes an unplugged adapter's by-id link;
            // a link left behind would name a freed pty number that another program may take.
            if (!options.link.isEmpty())
                QFile::remove(options.link);
            // Locked only after the calls into `ups`: the output observer takes the same
            // non-recursive mutex, so a change reported from within such a call would deadlock.
            std::lock_guard lock(stdoutMutex);
            std::printf("Кабель выдернут.\n");
            std::fflush(stdout);
            continue;
        }
        if (signal == SIGUSR2) {
            // A failure here does not end the program, unlike at startup, so another SIGUSR2 can
            // try again.
            if (!ups.start()) {
                std::fprintf(stderr, "Не удалось создать псевдотерминал.\n");
                continue;
            }
            // Read again, because the new pseudo-terminal may have another path than the one in
            // `device`.
            const QString returned = ups.devicePath();
            if (!options.link.isEmpty() && !createLink(options.link, returned))
                std::fprintf(stderr, "Не удалось перевести ссылку %s.\n", qPrintable(options.link));
            std::lock_guard lock(stdoutMutex);
            std::printf("Кабель возвращён: %s\n", qPrintable(returned));
            std::fflush(stdout);
            continue;
        }
        // Only SIGINT and SIGTERM get this far as positive values; a timeout goes on to the outage
        // schedule.
        if (signal > 0)
            break;
        // The mains go for ten seconds: the unit runs on battery ("!", status 10), then "$".
        if (options.outageSeconds > 0 && second % options.outageSeconds == 0)
            ups.setMains(false);
        // With 60 the mains go at second 60 and return at 70, as 70 % 60 is 10. A period of 10 or
        // less never leaves the remainder 10, so the minimum brings the return forward: with 5
        // they go at 5 and return at 9.
        if (options.outageSeconds > 0 &&
            second % options.outageSeconds == std::min(10, options.outageSeconds - 1))
            ups.setMains(true);
    }

    // The control socket stops first, so that no command arrives while the unit is being stopped.
    control.stop();
    ups.stop();
    // After a pulled cable the link is already gone; remove() then just returns false, which is
    // ignored.
    if (!options.link.isEmpty())
        QFile::remove(options.link);
    return 0;
}
