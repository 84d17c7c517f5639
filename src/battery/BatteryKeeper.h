#pragma once

#include "battery/BatteryEvent.h"
#include "battery/BatteryPassport.h"
#include "battery/BatterySettings.h"
#include "battery/DischargeDetector.h"
#include "battery/ThermalAge.h"
#include "common/ThreadHandOver.h"
#include "unit/UnitState.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kestrel {

class Clock;
class DayHistory;
class FileWriter;

// Keeps the battery passport of the unit: records what the unit model shows about its battery in
// battery.csv (through the file writer), and computes the passport again after every event, every
// ten minutes and when the unit's replace flag changes. The passport goes into the unit model's
// snapshot (for the servers) and to whoever listens (the window's page); what it rested on beside
// the files (the loads, the replace flag) goes to battery-seen.json for `--battery-report`.
//
// At start, a thread of its own reads battery.ini, battery.csv and the temperature column of every
// day file in the folder; the model's snapshots that come meanwhile wait, so nothing is recorded
// twice. Lives on the thread that writes the unit model (the GUI thread of the window); every
// member function runs there.
class BatteryKeeper : public QObject
{
    Q_OBJECT
public:
    static constexpr int kRecomputeMinutes = 10;
    static constexpr int kLoadSampleSeconds = 60;
    static constexpr std::size_t kLoadSamples = 7 * 24 * 60; // a week of minutes

    // `message`: a sentence for the message list and report.txt (without the time).
    BatteryKeeper(UnitState &unit, const DayHistory &days, FileWriter &writer, const Clock &clock,
                  QString workDir, std::function<void(const QString &)> message, QObject *parent = nullptr);
    ~BatteryKeeper() override;

    // Reads the files (on the loading thread) and begins to follow the unit model.
    void start();
    // Closing: the discharge under way (or waiting for its self-test result) is recorded as it
    // stands; nothing is followed any more. Before the file writer is finished.
    void close();

    // The latest passport; null until the files have been read.
    BatteryPassportPtr passport() const { return m_passport; }
    bool loaded() const { return m_loaded; }
    const std::vector<BatteryEvent> &events() const { return m_events; }

    // Computes the passport now from what is known and publishes it; returns it.
    BatteryPassportPtr recompute();

    // How the trend of capacity and resistance puts its 100 % (for measurements).
    void setTrendBase(TrendBase base) { m_trendBase = base; }

signals:
    void passportChanged(kestrel::BatteryPassportPtr passport);
    // The forecast came within 60 days; said once for a battery (a line in battery.csv keeps it).
    void forecastDue(const QString &text);

private:
    struct Loaded;
    struct Appends;
    void onSnapshot(const UnitSnapshotPtr &snapshot);
    void take(const UnitSnapshot &snapshot, const Moment &now);
    Moment moment() const;
    void record(const BatteryEvent &event);
    void eventsLoaded(std::shared_ptr<Loaded> loaded);
    void daysLoaded(std::vector<DayTemperature> days);
    void scheduleRecompute();
    void sampleLoad(const UnitSnapshot &snapshot, const Moment &now);
    void noteToday();
    void takeWriterMessages();
    // battery-seen.json: what the passport rested on beside the files, for the report.
    void saveSeen(const PassportInputs &in);

    UnitState &m_unit;
    const DayHistory &m_days;
    FileWriter &m_writer;
    const Clock &m_clock;
    QString m_workDir;
    std::function<void(const QString &)> m_message;

    BatterySettings m_settings;
    std::vector<BatteryEvent> m_events;
    std::map<QDate, DayTemperature> m_history; // days read from their files, and finished days since
    DayTemperature m_today;
    DischargeDetector m_detector;
    // Snapshots that came before battery.csv was read, with the time each came.
    std::deque<std::pair<UnitSnapshotPtr, Moment>> m_waiting;
    std::shared_ptr<Appends> m_appends; // shared with the writer's jobs
    std::vector<double> m_loads;
    std::size_t m_loadNext = 0;
    QDateTime m_lastLoadStamp;                             // the load reading last sampled
    std::optional<std::chrono::milliseconds> m_lastLoadAt; // when, on the monotonic time
    bool m_replaceFlag = false;
    bool m_eventsRead = false;
    bool m_loaded = false; // the day files too
    bool m_closed = false;
    bool m_recomputeQueued = false;
    TrendBase m_trendBase = TrendBase::FirstDischarge;
    int m_subscription = 0;
    BatteryPassportPtr m_passport;
    QTimer m_timer;
    std::atomic<bool> m_stop{false};
    ThreadHandOver m_toKeeper; // what the loading thread read, to the keeper's thread
    std::thread m_loader;
};

} // namespace kestrel
