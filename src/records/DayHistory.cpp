#include "records/DayHistory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

namespace kestrel {
namespace {

QString reasonText(LoadStatus status)
{
    switch (status) {
    case LoadStatus::BadHeader:
        return QStringLiteral("неверный заголовок");
    case LoadStatus::Truncated:
        return QStringLiteral("файл обрезан");
    case LoadStatus::TooLarge:
        return QStringLiteral("слишком большой файл");
    case LoadStatus::WrongShape:
        return QStringLiteral("неверный размер таблицы");
    case LoadStatus::Unreadable:
        return QStringLiteral("нет доступа к файлу");
    case LoadStatus::Ok:
    case LoadStatus::Missing:
        break;
    }
    return QString();
}

bool isDayShape(const DayGrid &grid)
{
    return grid.columnCount() == kDayColumns && grid.rowCount() == kDayRows;
}

// Copies the readings (columns 1 to 3, every slot row) that `newer` holds over `base`.
void overlayReadings(DayGrid &base, const DayGrid &newer)
{
    for (int c = 1; c < kDayColumns; ++c) {
        for (int r = 1; r < kDayRows; ++r) {
            const QString &text = newer.cell(c, r);
            if (!text.isEmpty())
                base.setCell(c, r, text);
        }
    }
}

} // namespace

// The files' side of the day history. Its functions run one at a time: as the writer's jobs,
// or at once on the owner's thread when there is no writer (and during startUp(), before any
// job exists).
struct DayHistory::Disk : std::enable_shared_from_this<DayHistory::Disk>
{
    struct UnsavedDay
    {
        QString fileName;
        DayGrid grid;
    };
    // What the disk holds for a day being opened: a finished day still unwritten, or its file.
    struct LoadedDay
    {
        QString fileName;
        DayGrid grid{0, 0};
        bool found = false;       // grid holds the day (otherwise the day starts empty)
        bool fromUnsaved = false; // it was never written: it still has to be
    };

    Disk(QString dir, FileWriter *fileWriter)
        : directory(std::move(dir)), writer(fileWriter),
          journalFile(QDir(directory).filePath(QString::fromLatin1(ReadingJournal::kFileName)))
    {
    }

    QString pathOf(const QString &fileName) const { return QDir(directory).filePath(fileName); }

    LoadedDay load(const QString &fileName);
    bool writeDay(const QString &fileName, const DayGrid &grid, const QDateTime &now, QStringList &errors);
    bool moveAside(const QString &fileName, const QDateTime &now, QStringList &errors);
    bool flushUnsaved(const QDateTime &now, QStringList &errors);
    void settle(bool ok, const QStringList &errors);
    bool replay(const QString &today, DayGrid &table, bool &todayDirty);
    void journal(const JournalEntry &entry);
    void syncJournalSoon();
    void syncJournal();
    // A journal write or sync failed, or worked: a streak of failures is told once, and its end
    // once neither writes nor syncs fail any more.
    void journalFailed(bool &streak, const QString &error);
    void journalWorked(bool &streak);
    void dropJournal();
    void queueMessage(const QString &text);

    // The jobs.
    void save(const QString &fileName, DayGrid grid, const QDateTime &now);
    void finishDay(const QString &fileName, DayGrid grid, const QDateTime &now);
    // dropJournalIfSaved: a day change (at start-up the journal is replayed first).
    void openDay(const QString &fileName, bool dropJournalIfSaved);

    const QString directory;
    FileWriter *const writer;
    std::vector<UnsavedDay> unsaved;    // finished days whose write failed
    QHash<QString, LoadStatus> damaged; // files to move aside before writing their name
    bool failing = false;               // inside a streak of failed saves, already reported
    ReadingJournal journalFile;
    bool journalWriteFailing = false; // inside a streak of failed journal writes
    bool journalSyncFailing = false;  // inside a streak of failed journal syncs
    bool journalSyncRunning = false;  // the writer's sync of the journal has not ended yet

    std::atomic<bool> lastSaveOk{true};   // the last save wrote everything
    std::atomic<bool> retryWanted{false}; // something is left to write: the next save retries

    // Guards the two below, handed between the jobs and the owner.
    std::mutex mutex;
    QStringList messages;
    std::optional<LoadedDay> loaded; // the day opened by openDay(), until the owner takes it
};

DayHistory::Disk::LoadedDay DayHistory::Disk::load(const QString &fileName)
{
    LoadedDay day;
    day.fileName = fileName;
    // A finished day that could not be written is newer than anything on disk.
    for (auto it = unsaved.begin(); it != unsaved.end(); ++it) {
        if (it->fileName == fileName) {
            day.grid = std::move(it->grid);
            unsaved.erase(it);
            day.found = true;
            day.fromUnsaved = true;
            return day;
        }
    }
    LoadStatus status = LoadDay(pathOf(fileName), day.grid);
    if (status == LoadStatus::Ok && !isDayShape(day.grid))
        status = LoadStatus::WrongShape;
    if (status == LoadStatus::Ok) {
        day.found = true;
        return day;
    }
    if (isDamaged(status))
        damaged.insert(fileName, status);
    day.grid = DayGrid(0, 0);
    return day;
}

bool DayHistory::Disk::writeDay(const QString &fileName, const DayGrid &grid, const QDateTime &now,
                                QStringList &errors)
{
    if (damaged.contains(fileName) && !moveAside(fileName, now, errors))
        return false;
    QString error;
    if (SaveDay(pathOf(fileName), grid, &error))
        return true;
    errors << QStringLiteral("Не удалось сохранить файл истории «%1»: %2").arg(fileName, error);
    return false;
}

bool DayHistory::Disk::moveAside(const QString &fileName, const QDateTime &now, QStringList &errors)
{
    const QString path = pathOf(fileName);
    const LoadStatus status = damaged.value(fileName);
    if (!QFileInfo::exists(path)) {
        damaged.remove(fileName); // gone meanwhile: nothing left to protect
        return true;
    }
    const QString base = fileName + QStringLiteral(".bad-") + now.toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString keptName = base;
    for (int n = 2; QFileInfo::exists(pathOf(keptName)); ++n)
        keptName = base + QLatin1Char('-') + QString::number(n);
    QFile file(path);
    if (!file.rename(pathOf(keptName))) {
        errors << QStringLiteral("Не удалось переименовать повреждённый файл истории «%1»: %2")
                      .arg(fileName, file.errorString());
        return false;
    }
    damaged.remove(fileName);
    queueMessage(QStringLiteral("Файл истории «%1» не читается (%2). Он сохранён под именем «%3», "
                                "данные за этот день начаты заново.")
                     .arg(fileName, reasonText(status), keptName));
    return true;
}

bool DayHistory::Disk::flushUnsaved(const QDateTime &now, QStringList &errors)
{
    bool ok = true;
    for (auto it = unsaved.begin(); it != unsaved.end();) {
        if (writeDay(it->fileName, it->grid, now, errors)) {
            it = unsaved.erase(it);
        } else {
            ok = false;
            ++it;
        }
    }
    return ok;
}

void DayHistory::Disk::settle(bool ok, const QStringList &errors)
{
    lastSaveOk.store(ok);
    if (ok) {
        if (failing)
            queueMessage(QStringLiteral("Файлы истории снова записываются."));
        failing = false;
        return;
    }
    if (failing)
        return; // already told; the next save retries
    failing = true;
    const QString text = errors.join(QLatin1Char('\n')) + QStringLiteral(". Запись будет повторена.");
    qWarning().noquote() << text;
    queueMessage(text);
}

bool DayHistory::Disk::replay(const QString &today, DayGrid &table, bool &todayDirty)
{
    const std::vector<JournalEntry> entries = journalFile.read();
    if (entries.empty())
        return journalFile.exists(); // an empty or unreadable-only journal goes with the next save
    // Today's readings go into the table; another day's into that day's grid, written as an
    // unsaved finished day by the save that follows.
    for (const JournalEntry &e : entries) {
        const QString fileName = dayFileName(e.date);
        if (fileName == today) {
            table.setCell(e.column, e.row, e.text);
            todayDirty = true;
            continue;
        }
        auto day = std::find_if(unsaved.begin(), unsaved.end(),
                                [&](const UnsavedDay &d) { return d.fileName == fileName; });
        if (day == unsaved.end()) {
            DayGrid grid(0, 0);
            LoadStatus status = LoadDay(pathOf(fileName), grid);
            if (status == LoadStatus::Ok && !isDayShape(grid))
                status = LoadStatus::WrongShape;
            if (status != LoadStatus::Ok) {
                if (isDamaged(status))
                    damaged.insert(fileName, status);
                grid = DayGrid(0, 0);
                prepareDayTable(grid);
            }
            unsaved.push_back({fileName, std::move(grid)});
            day = std::prev(unsaved.end());
        }
        day->grid.setCell(e.column, e.row, e.text);
    }
    return true;
}

void DayHistory::Disk::journal(const JournalEntry &entry)
{
    QString error;
    if (!journalFile.append(entry, &error)) {
        journalFailed(journalWriteFailing, error);
        return;
    }
    journalWorked(journalWriteFailing);
    if (writer) {
        syncJournalSoon();
        return;
    }
    if (journalFile.sync(&error))
        journalWorked(journalSyncFailing);
    else
        journalFailed(journalSyncFailing, error);
}

void DayHistory::Disk::syncJournalSoon()
{
    FileWriter::syncSoon(this, [self = shared_from_this()] { self->syncJournal(); });
}

void DayHistory::Disk::syncJournal()
{
    if (journalSyncRunning) {
        // A disk slower than the interval: one sync at a time, the lines since wait for the next.
        syncJournalSoon();
        return;
    }
    const int fd = journalFile.takeUnsynced();
    if (fd < 0)
        return;
    journalSyncRunning = true;
    FileWriter::startSync(fd, [self = shared_from_this()](int error) {
        self->journalSyncRunning = false;
        if (error == 0)
            self->journalWorked(self->journalSyncFailing);
        else
            self->journalFailed(self->journalSyncFailing, qt_error_string(error));
    });
}

void DayHistory::Disk::journalFailed(bool &streak, const QString &error)
{
    const bool told = journalWriteFailing || journalSyncFailing;
    streak = true;
    if (told)
        return; // said once, until the journal is written and synced again
    const QString message =
        QStringLiteral("Не удалось дописать журнал показаний «%1»: %2. Показания хранятся в "
                       "памяти до записи файла истории.")
            .arg(QString::fromLatin1(ReadingJournal::kFileName), error);
    qWarning().noquote() << message;
    queueMessage(message);
}

void DayHistory::Disk::journalWorked(bool &streak)
{
    if (!streak)
        return;
    streak = false;
    if (!journalWriteFailing && !journalSyncFailing)
        queueMessage(QStringLiteral("Журнал показаний снова записывается."));
}

void DayHistory::Disk::dropJournal()
{
    // Only when every reading it holds is in a day file on disk. Readings stored after the
    // table that was just written come as later jobs: none of them is in the journal yet.
    if (!unsaved.empty())
        return;
    QString error;
    if (!journalFile.remove(&error))
        qWarning().noquote() << "Kestrel: не удалось удалить журнал показаний" << journalFile.path() << "-"
                             << error;
}

void DayHistory::Disk::queueMessage(const QString &text)
{
    std::lock_guard lock(mutex);
    messages << text;
}

void DayHistory::Disk::save(const QString &fileName, DayGrid grid, const QDateTime &now)
{
    {
        // The day's file was read after the table was handed over: its readings belong in it.
        std::lock_guard lock(mutex);
        if (loaded && loaded->fileName == fileName && loaded->found) {
            DayGrid merged = loaded->grid;
            overlayReadings(merged, grid);
            grid = std::move(merged);
        }
    }
    QStringList errors;
    const bool unsavedOk = flushUnsaved(now, errors);
    const bool currentOk = writeDay(fileName, grid, now, errors);
    settle(unsavedOk && currentOk, errors);
    retryWanted.store(!(unsavedOk && currentOk));
    if (unsavedOk && currentOk)
        dropJournal();
}

void DayHistory::Disk::finishDay(const QString &fileName, DayGrid grid, const QDateTime &now)
{
    // The finished day joins the queue of days to write, so a failed write loses nothing.
    unsaved.push_back({fileName, std::move(grid)});
    QStringList errors;
    const bool ok = flushUnsaved(now, errors);
    settle(ok, errors);
    retryWanted.store(!ok);
}

void DayHistory::Disk::openDay(const QString &fileName, bool dropJournalIfSaved)
{
    LoadedDay day = load(fileName);
    const bool fromUnsaved = day.fromUnsaved;
    {
        std::lock_guard lock(mutex);
        loaded = std::move(day);
    }
    if (fromUnsaved)
        retryWanted.store(true);
    else if (dropJournalIfSaved)
        dropJournal();
}

DayHistory::DayHistory(QString directory, const Clock &clock, FileWriter *writer)
    : m_clock(clock), m_writer(writer), m_disk(std::make_shared<Disk>(std::move(directory), writer))
{
    prepareDayTable(m_model.grid());
}

DayHistory::~DayHistory() = default;

void DayHistory::run(std::function<void()> job)
{
    if (m_writer)
        m_writer->post(std::move(job));
    else
        job();
}

QString DayHistory::startUp()
{
    // Nothing has been handed to the writer yet: the files are read and written here.
    const QDateTime now = m_clock.now();
    m_day = now.date();
    m_dayFile = dayFileName(m_day);
    m_disk->openDay(m_dayFile, false);
    adoptLoadedDay();
    m_lastAttempt = now;
    const bool replayed = m_disk->replay(m_dayFile, m_model.grid(), m_currentDirty);
    m_model.reset();
    // A missing file gets the empty day at once; a damaged one is moved aside and replaced.
    if (replayed || !QFileInfo::exists(m_disk->pathOf(m_dayFile)) || m_disk->damaged.contains(m_dayFile)) {
        m_disk->save(m_dayFile, m_model.grid(), now);
        m_currentDirty = false;
    }
    return takeMessage();
}

bool DayHistory::needsDayChange(const QDateTime &when) const
{
    return when.date() != m_day; // cheaper than the file name, asked at every reply
}

void DayHistory::changeDay(const QDateTime &when)
{
    adoptLoadedDay();
    const QDateTime now = m_clock.now();
    run([disk = m_disk, name = m_dayFile, grid = m_model.grid(), now]() mutable {
        disk->finishDay(name, std::move(grid), now);
    });
    m_currentDirty = false;
    m_lastAttempt = now;
    m_day = when.date();
    m_dayFile = dayFileName(m_day);
    openDay(m_dayFile);
}

bool DayHistory::storeReading(int column, const QDateTime &when, const QString &text)
{
    Q_ASSERT_X(column >= 1 && column < kDayColumns, "DayHistory::storeReading", "not a reading column");
    if (column < 1 || column >= kDayColumns)
        return false;
    adoptLoadedDay();
    const bool changed = needsDayChange(when);
    if (changed)
        changeDay(when);
    const int row = CurrentSlot(when.time()) + 1;
    // A reading that repeats what its cell holds adds nothing: the journal or a day file has it
    // already (or, after a journal write failed, the table keeps it until the next save, as the
    // user was told). Polling repeats most readings within their 15 seconds.
    if (m_model.grid().cell(column, row) == text)
        return changed;
    m_model.grid().setCell(column, row, text);
    m_model.cellChanged(column, row);
    m_currentDirty = true;
    run([disk = m_disk, entry = JournalEntry{when.date(), row, column, text}] { disk->journal(entry); });
    return changed;
}

bool DayHistory::save()
{
    adoptLoadedDay();
    const QDateTime now = m_clock.now();
    // The copy shares every cell's text with the table: cheap on this thread.
    run([disk = m_disk, name = m_dayFile, grid = m_model.grid(), now]() mutable {
        disk->save(name, std::move(grid), now);
    });
    m_currentDirty = false;
    m_lastAttempt = now;
    return m_disk->lastSaveOk.load();
}

QString DayHistory::finishWrites(std::chrono::milliseconds limit)
{
    if (m_writer && !m_writer->finish(limit)) {
        return QStringLiteral(
                   "Запись файлов не закончилась за %1 с: последние показания могут быть не сохранены.")
            .arg(limit.count() / 1000.0);
    }
    QString text = takeMessage();
    if (!m_disk->lastSaveOk.load() && text.isEmpty()) // told earlier in the run, and still failing
        text = QStringLiteral("Файл истории «%1» не записан.").arg(m_dayFile);
    return text;
}

bool DayHistory::lastSaveOk() const
{
    return m_disk->lastSaveOk.load();
}

bool DayHistory::maybeSavePeriodically(const QDateTime &now)
{
    if (!m_currentDirty && !m_disk->retryWanted.load())
        return false;
    if (m_lastAttempt.isValid()) {
        const qint64 elapsed = m_lastAttempt.secsTo(now);
        if (elapsed >= 0 && elapsed < kSaveIntervalSeconds)
            return false;
    }
    const bool ok = save();
    return m_writer ? true : ok;
}

QString DayHistory::takeMessage()
{
    adoptLoadedDay();
    std::lock_guard lock(m_disk->mutex);
    const QString text = m_disk->messages.join(QLatin1Char('\n'));
    m_disk->messages.clear();
    return text;
}

void DayHistory::openDay(const QString &fileName)
{
    // The day starts empty here; what its file holds joins at the next call after it was read.
    startEmptyDay();
    run([disk = m_disk, fileName] { disk->openDay(fileName, true); });
    adoptLoadedDay();
}

void DayHistory::adoptLoadedDay()
{
    std::optional<Disk::LoadedDay> day;
    {
        std::lock_guard lock(m_disk->mutex);
        if (!m_disk->loaded)
            return;
        day = std::move(m_disk->loaded);
        m_disk->loaded.reset();
    }
    if (day->fileName != m_dayFile || !day->found)
        return; // another day by now, or nothing to add to the empty day
    // Readings stored since the day began here are newer than the file's.
    overlayReadings(day->grid, m_model.grid());
    m_model.grid() = std::move(day->grid);
    if (day->fromUnsaved)
        m_currentDirty = true;
    m_model.reset();
}

void DayHistory::startEmptyDay()
{
    DayGrid &grid = m_model.grid();
    if (isDayShape(grid)) {
        setDayHeaders(grid);
        clearReadings(grid);
    } else {
        prepareDayTable(grid);
    }
    m_model.reset();
}

} // namespace kestrel
