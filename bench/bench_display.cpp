// The cost of showing one polled reply on the GUI thread: the real window layout, the real
// reply display and day table, a host that only records, and the simulated unit's replies to
// the 28 poll commands.

#include "common/Clock.h"
#include "display/DisplayHost.h"
#include "protocol/ModelTable.h"
#include "records/DayHistory.h"
#include "sim/UnitTables.h"
#include "ui/Form1Layout.h"
#include "ui/ReplyDisplay.h"

#include <QApplication>
#include <QMainWindow>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace kestrel;

namespace {

// The rest of the program as the display sees it; it keeps only what it is told.
class QuietHost : public DisplayHost
{
public:
    void postMessage(const QString &line) override { lastMessage = line; }
    bool pollingRunning() const override { return polling; }
    void PausePolling() override { polling = false; }
    void ResumePolling() override { polling = true; }
    void delayLink(std::chrono::milliseconds) override {}
    int calibrating() const override { return calibratingValue; }
    void setCalibrating(int value) override { calibratingValue = value; }
    int generation() const override { return 3; }
    int trayValue() const override { return 1; }
    void setTrayText(const QString &text) override { trayText = text; }
    void dayChanged() override {}

    QString lastMessage;
    QString trayText;
    bool polling = true;
    int calibratingValue = 0;
};

// The unit's replies to the poll list, and a second set in which every reading has moved, so
// that alternating them makes every field change as it does while the mains wanders.
struct PollReplies
{
    QByteArray commands = kPollList;
    std::vector<QByteArray> steady, moved;

    PollReplies()
    {
        const std::map<char, QByteArray> replies = sim::factoryReplies("GWD", "SMART-UPS 700");
        for (const char c : commands) {
            const auto it = replies.find(c);
            const QByteArray reply = it != replies.end() ? it->second : QByteArray("NA");
            steady.push_back(reply);
            bool number = false;
            const double value = reply.toDouble(&number);
            const int decimals =
                reply.contains('.') ? static_cast<int>(reply.size() - reply.indexOf('.') - 1) : 0;
            moved.push_back(
                number ? QByteArray::number(value + 1, 'f', decimals).rightJustified(reply.size(), '0')
                       : reply);
        }
    }
};

// The display with its window, host and day table.
struct DisplayBench
{
    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2026, 3, 2), QTime(12, 0, 7))};
    QMainWindow window;
    ui::Form1Layout form;
    QuietHost host;
    DayHistory days{dir.path(), clock};
    std::unique_ptr<ReplyDisplay> display;

    DisplayBench()
    {
        form.setupUi(&window);
        days.startUp();
        display = std::make_unique<ReplyDisplay>(form, host, days, clock, QLocale(QLocale::Russian));
    }

    void showAll(const PollReplies &r, const std::vector<QByteArray> &set)
    {
        for (int i = 0; i < r.commands.size(); ++i)
            display->ShowPolledReply(r.commands.at(i), i + 1, set[static_cast<std::size_t>(i)]);
    }
};

void perReply(benchmark::State &state, qsizetype replies)
{
    state.SetItemsProcessed(state.iterations() * replies);
    state.counters["per_reply"] =
        benchmark::Counter(static_cast<double>(state.iterations() * replies),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// range(0): 0 shows the same replies every cycle (unchanged fields cost least), 1 alternates
// the two sets so every reading changes; range(1): 1 with the window on screen and its repaint
// after each cycle counted too.
void BM_ShowPolledReply(benchmark::State &state)
{
    const PollReplies replies;
    DisplayBench bench;
    const bool changing = state.range(0) == 1;
    const bool paint = state.range(1) == 1;
    if (paint) {
        bench.window.show();
        QApplication::processEvents();
    }
    bool odd = false;
    for (auto _ : state) {
        bench.showAll(replies, changing && odd ? replies.moved : replies.steady);
        odd = !odd;
        if (paint)
            QApplication::processEvents();
    }
    if (bench.host.trayText.isEmpty())
        state.SkipWithError("the display did not show the mains voltage in the tray text");
    perReply(state, replies.commands.size());
    state.SetLabel(std::string(changing ? "changing" : "same") + " replies" +
                   (paint ? ", with repaint" : "") + "; goal < 1 ms per reply");
}
BENCHMARK(BM_ShowPolledReply)
    ->ArgNames({"changing", "paint"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
