/*
 * Follows the unit's snapshots, records the battery events found in them and keeps the battery
 * passport up to date. A loader thread reads the settings and battery.csv first, then the day
 * files; snapshots wait in a queue until the events are in, and no passport is computed until the
 * days are in too. After that each snapshot goes through the detector, and new events, a changed
 * replace flag or the timer lead to recompute. The keeper's own state is touched on its own
 * thread, while file writes run as jobs of the writer and report back through the mutex-guarded
 * Appends.
 */
#include "battery/BatteryKeeper.h"

#include "battery/BatteryLog.h"
#include "battery/BatterySeen.h"
#include "battery/BatteryServed.h"
#include "battery/BatteryTexts.h"
#include "battery/DayTemperatureScan.h"
#include "common/Clock.h"
#include "records/DayHistory.h"
#include "records/FileWriter.h"

#include <QDir>
#include <QMetaObject>
#include <mutex>

namespace kestrel {
namespace {

// Snapshots kept while battery.csv is read (a few seconds of polling at most).
constexpr std::size_t kMaxWaiting = 20000;

} // namespace

// The loader's first parcel. The thread fills it, posts it and does not touch it again, so it
// needs no lock.
struct BatteryKeeper::Loaded
{
    BatterySettings settings;
    std::vector<BatteryEvent> events;
    QString problem;
};

// The appends' side: written by the writer's jobs, read by the keeper.
struct BatteryKeeper::Appends
{
    Appends(QString path, QString seen) : log(std::move(path)), seenPath(std::move(seen)) {}

    BatteryLog log;   // the writer's jobs only
    QString seenPath; // battery-seen.json; the writer's jobs only

    // Guards the three below.
    std::mutex mutex;
    bool failing = false;     // inside a streak of failed appends, already told
    bool seenFailing = false; // the same for battery-seen.json
    QStringList messages;
};

BatteryKeeper::BatteryKeeper(UnitState &unit, const DayHistory &days, FileWriter &writer, const Clock &clock,
                             QString workDir, std::function<void(const QString &)> message, QObject *parent)
    : QObject(parent), m_unit(unit), m_days(days), m_writer(writer), m_clock(clock),
      m_workDir(std::move(workDir)), m_message(std::move(message)),
      m_appends(
          std::make_shared<Appends>(QDir(m_workDir).filePath(QString::fromLatin1(BatteryLog::kFileName)),
                                    QDir(m_workDir).filePath(QString::fromLatin1(BatterySeen::kFileName))))
{
    m_timer.setInterval(kRecomputeMinutes * 60 * 1000);
    connect(&m_timer, &QTimer::timeout, this, [this] { recompute(); });
}

// The loader thread uses this object, so it has to be joined before the members go. close comes
// first because it raises the stop flag that lets a long scan end early.
BatteryKeeper::~BatteryKeeper()
{
    close();
    if (m_loader.joinable())
        m_loader.join();
    if (m_subscription != 0)
        m_unit.unsubscribe(m_subscription);
}

void BatteryKeeper::start()
{
    // Subscribing before the loader starts means that snapshots arriving during the read are
    // queued instead of missed.
    m_subscription = m_unit.subscribe([this](const UnitSnapshotPtr &s) { onSnapshot(s); });
    const QString dir = m_workDir;
    // Read here and handed over by value, so the loader thread does not reach into the day
    // history.
    const QDate today = dayOfDayFileName(m_days.dayFile());
    m_loader = std::thread([this, dir, today] {
        auto loaded = std::make_shared<Loaded>();
        loaded->settings =
            readBatterySettings(QDir(dir).filePath(QString::fromLatin1(BatterySettings::kFileName)));
        BatteryLog::Contents contents =
            BatteryLog(QDir(dir).filePath(QString::fromLatin1(BatteryLog::kFileName))).read();
        loaded->events = std::move(contents.events);
        loaded->problem = contents.problem;
        // Copied out before the parcel is posted, since from then on it belongs to the keeper's
        // thread.
        const double theta = loaded->settings.theta;
        // What was read goes to the keeper's thread, events before days, as they were read.
        m_toKeeper.post([this, loaded] { eventsLoaded(loaded); });
        std::vector<DayTemperature> days = scanDayFiles(dir, theta, today, &m_stop);
        if (m_stop.load())
            return;
        m_toKeeper.post([this, days = std::make_shared<std::vector<DayTemperature>>(std::move(days))] {
            daysLoaded(std::move(*days));
        });
    });
}

// A second call does nothing. m_closed is set before the flush, so that record still stores and
// queues the last events but starts no timers or recomputation. The writer must still be alive at
// this point.
void BatteryKeeper::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_stop = true;
    m_timer.stop();
    if (m_subscription != 0) {
        m_unit.unsubscribe(m_subscription);
        m_subscription = 0;
    }
    // If the log was never read, the detector has been fed nothing and there is nothing to flush.
    if (m_eventsRead) {
        for (const BatteryEvent &e : m_detector.flush(moment()))
            record(e);
    }
}

void BatteryKeeper::onSnapshot(const UnitSnapshotPtr &snapshot)
{
    if (m_closed)
        return;
    if (!m_eventsRead) {
        // The moment is stored with the snapshot, so a replay sees the time of arrival and not
        // that of loading. Once the queue is full, newer snapshots are dropped.
        if (m_waiting.size() < kMaxWaiting)
            m_waiting.emplace_back(snapshot, moment());
        return;
    }
    take(*snapshot, moment());
}

Moment BatteryKeeper::moment() const
{
    return Moment{m_clock.now(), m_clock.monotonic()};
}

// Runs for live and for replayed snapshots alike, and must be given them in order of arrival.
void BatteryKeeper::take(const UnitSnapshot &snapshot, const Moment &now)
{
    const std::vector<BatteryEvent> events = m_detector.step(snapshot, now);
    if (const std::optional<std::chrono::milliseconds> step = m_detector.clockStep())
        m_message(clockStepText(*step, now.wall));
    for (const BatteryEvent &e : events)
        record(e);
    sampleLoad(snapshot, now);
    // Only a change of the flag asks for a new passport; an unchanged one waits for the timer.
    const bool flag = snapshot.flag(StatusFlag::ReplaceBattery);
    if (flag != m_replaceFlag) {
        m_replaceFlag = flag;
        scheduleRecompute();
    }
}

// Stores the event in memory first, so the passport counts it even when the file cannot be
// written, and leaves the append to the writer.
void BatteryKeeper::record(const BatteryEvent &event)
{
    m_events.push_back(event);
    // The job holds its own reference to Appends and a copy of the event, not the keeper, so it
    // may run after the keeper is gone.
    m_writer.post([appends = m_appends, event] {
        QString error;
        const bool ok = appends->log.append(event, &error);
        // Locked only after the append, so slow disk work does not hold up the keeper. A streak of
        // three failures followed by a success gives two messages, one at its start and one at its
        // end.
        std::lock_guard lock(appends->mutex);
        if (!ok && !appends->failing) {
            appends->failing = true;
            appends->messages << QStringLiteral("Не удалось дописать %1: %2. События батареи хранятся в "
                                                "памяти до перезапуска.")
                                     .arg(QString::fromLatin1(BatteryLog::kFileName), error);
        } else if (ok && appends->failing) {
            appends->failing = false;
            appends->messages
                << QStringLiteral("%1 снова записывается.").arg(QString::fromLatin1(BatteryLog::kFileName));
        }
    });
    if (!m_closed) {
        // Gives the job a second to finish. A message that comes later is picked up by the next
        // recompute.
        QTimer::singleShot(1000, this, [this] { takeWriterMessages(); });
        // recompute itself records the notice, so scheduling here would make it set itself off
        // again.
        if (event.kind != BatteryEventKind::ForecastNotice)
            scheduleRecompute();
    }
}

// Writes down what the last computation used of the flag and the loads. A streak of failures is
// told once; unlike with the log, recovery is silent.
void BatteryKeeper::saveSeen(const PassportInputs &in)
{
    BatterySeen seen;
    seen.writtenAt = in.now;
    seen.replaceFlag = in.replaceFlag;
    seen.loads = in.loads;
    m_writer.post([appends = m_appends, seen = std::move(seen)] {
        QString error;
        const bool ok = writeBatterySeen(appends->seenPath, seen, &error);
        std::lock_guard lock(appends->mutex);
        if (!ok && !appends->seenFailing)
            appends->messages << QStringLiteral("Не удалось записать %1: %2.")
                                     .arg(QString::fromLatin1(BatterySeen::kFileName), error);
        appends->seenFailing = !ok;
    });
    if (!m_closed)
        QTimer::singleShot(1000, this, [this] { takeWriterMessages(); });
}

void BatteryKeeper::takeWriterMessages()
{
    QStringList messages;
    {
        // The list is swapped out under the lock and delivered after it, so the message callback
        // never runs while a writer's job waits for the mutex.
        std::lock_guard lock(m_appends->mutex);
        messages.swap(m_appends->messages);
    }
    for (const QString &m : messages)
        m_message(m);
}

// The order matters: the settings, the events and a detector that knows the battery date must be
// in place before the queued snapshots are replayed, as these may add events of their own.
void BatteryKeeper::eventsLoaded(std::shared_ptr<Loaded> loaded)
{
    if (m_closed)
        return;
    m_settings = loaded->settings;
    for (const QString &problem : m_settings.problems)
        m_message(problem);
    if (!loaded->problem.isEmpty())
        m_message(loaded->problem);
    m_events = std::move(loaded->events);
    // The last battery_date line wins. It seeds the detector with the date already on record.
    std::optional<QDate> batteryDate;
    for (const BatteryEvent &e : m_events) {
        if (e.kind == BatteryEventKind::BatteryDate)
            batteryDate = e.batteryDate;
    }
    m_detector = DischargeDetector(batteryDate);
    m_eventsRead = true;
    std::deque<std::pair<UnitSnapshotPtr, Moment>> waiting;
    // Emptying the member first means the loop walks a list that nothing else can change.
    waiting.swap(m_waiting);
    for (const auto &[snapshot, at] : waiting)
        take(*snapshot, at);
}

void BatteryKeeper::daysLoaded(std::vector<DayTemperature> days)
{
    if (m_closed)
        return;
    for (DayTemperature &d : days)
        m_history[d.day] = std::move(d);
    // Must be set before the call below, since recompute returns early without it.
    m_loaded = true;
    m_timer.start();
    recompute();
}

// Several changes within one pass of the event loop end in a single recomputation. Before the days
// are loaded nothing is queued, because daysLoaded recomputes anyway.
void BatteryKeeper::scheduleRecompute()
{
    if (m_recomputeQueued || !m_loaded)
        return;
    m_recomputeQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the work, so a change made during it can queue another run.
        m_recomputeQueued = false;
        if (!m_closed)
            recompute();
    });
}

// Takes a load only from a reply not yet counted and only after the set interval. The interval is
// measured on the monotonic clock, so setting the wall clock neither stalls nor speeds up the
// sampling.
void BatteryKeeper::sampleLoad(const UnitSnapshot &snapshot, const Moment &now)
{
    const UnitReading *p = snapshot.reply('P');
    const std::optional<double> load = snapshot.loadPercent();
    if (p == nullptr || !load || !p->at.isValid() || p->at == m_lastLoadStamp)
        return;
    if (m_lastLoadAt && now.monotonic - *m_lastLoadAt < std::chrono::seconds(kLoadSampleSeconds))
        return;
    m_lastLoadStamp = p->at;
    m_lastLoadAt = now.monotonic;
    if (m_loads.size() < kLoadSamples) {
        m_loads.push_back(*load);
    } else {
        // Once full, the buffer is overwritten in a circle, so its samples are no longer in time
        // order.
        m_loads[m_loadNext] = *load;
        m_loadNext = (m_loadNext + 1) % kLoadSamples;
    }
}

void BatteryKeeper::noteToday()
{
    const QDate day = dayOfDayFileName(m_days.dayFile());
    if (m_today.day.isValid() && m_today.day != day && m_today.marks > 0) {
        // The day table has moved on: the day it held is finished.
        DayTemperature &kept = m_history[m_today.day];
        // The loader may have read the same day from its file; whichever version has more marks is
        // kept.
        if (m_today.marks > kept.marks)
            kept = m_today;
    }
    m_today = dayTemperatures(m_days.grid(), day, m_settings.theta);
}

// Until the days are loaded this returns the passport as it stands. Afterwards it builds a fresh
// one, publishes it through the unit and the signal, and saves its inputs.
BatteryPassportPtr BatteryKeeper::recompute()
{
    takeWriterMessages();
    if (!m_loaded)
        return m_passport;
    noteToday();
    PassportInputs in;
    in.events = m_events;
    in.days.reserve(m_history.size() + 1);
    for (const auto &[day, t] : m_history) {
        // History may hold an entry for today as well; it is skipped in favour of the live one
        // added last, so that the day is not counted twice.
        if (day != m_today.day)
            in.days.push_back(t);
    }
    in.days.push_back(m_today);
    in.settings = m_settings;
    in.now = m_clock.now();
    in.replaceFlag = m_replaceFlag;
    in.loads = m_loads;
    in.trendBase = m_trendBase;
    auto passport = std::make_shared<const BatteryPassport>(computePassport(in));
    m_passport = passport;
    m_unit.update([passport](UnitSnapshot &s) { s.battery = passport; });
    emit passportChanged(passport);
    saveSeen(in);

    // Said once for a battery: a line in battery.csv remembers it across restarts.
    if (!m_closed && forecastWithin(passport->forecast, in.now.date(), kForecastNoticeDays)) {
        // Only a notice within the current era counts, so a new battery can have its own.
        const bool told = std::any_of(m_events.begin(), m_events.end(), [&](const BatteryEvent &e) {
            return e.kind == BatteryEventKind::ForecastNotice && belongsToEra(e, passport->era);
        });
        if (!told) {
            BatteryEvent notice;
            notice.time = in.now;
            notice.kind = BatteryEventKind::ForecastNotice;
            // Recorded before the user is told. The copy in memory stops repeats in this run even
            // if the append fails.
            record(notice);
            const QString text = forecastNoticeText(*passport);
            m_message(text);
            emit forecastDue(text);
        }
    }
    return passport;
}

} // namespace kestrel
