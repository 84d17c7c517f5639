#include "records/DayHistory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>
#include <algorithm>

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

} // namespace

DayHistory::DayHistory(QString directory, const Clock &clock)
    : m_directory(std::move(directory)), m_clock(clock),
      m_journal(QDir(m_directory).filePath(QString::fromLatin1(ReadingJournal::kFileName)))
{
    prepareDayTable(m_model.grid());
}

QString DayHistory::startUp()
{
    const QDateTime now = m_clock.now();
    m_dayFile = dayFileName(now.date());
    openDay(m_dayFile);
    m_lastAttempt = now;
    const bool replayed = replayJournal();
    // A missing file gets the empty day at once; a damaged one is moved aside and replaced.
    if (replayed || !QFileInfo::exists(pathOf(m_dayFile)) || m_damaged.contains(m_dayFile))
        save();
    return takeMessage();
}

bool DayHistory::needsDayChange(const QDateTime &when) const
{
    return dayFileName(when.date()) != m_dayFile;
}

void DayHistory::changeDay(const QDateTime &when)
{
    // The finished day joins the queue of days to write, so a failed write loses nothing.
    m_unsaved.push_back({m_dayFile, m_model.grid()});
    QStringList errors;
    const bool ok = flushUnsaved(errors);
    m_lastAttempt = m_clock.now();
    settle(ok, errors);
    m_dayFile = dayFileName(when.date());
    openDay(m_dayFile);
    dropJournalIfSaved();
}

bool DayHistory::storeReading(int column, const QDateTime &when, const QString &text)
{
    Q_ASSERT_X(column >= 1 && column < kDayColumns, "DayHistory::storeReading", "not a reading column");
    if (column < 1 || column >= kDayColumns)
        return false;
    const bool changed = needsDayChange(when);
    if (changed)
        changeDay(when);
    const int row = CurrentSlot(when.time()) + 1;
    m_model.grid().setCell(column, row, text);
    m_model.cellChanged(column, row);
    m_currentDirty = true;
    journal(column, row, when.date(), text);
    return changed;
}

bool DayHistory::save()
{
    QStringList errors;
    bool ok = flushUnsaved(errors);
    if (writeDay(m_dayFile, m_model.grid(), errors))
        m_currentDirty = false;
    else
        ok = false;
    m_lastAttempt = m_clock.now();
    settle(ok, errors);
    dropJournalIfSaved();
    return ok;
}

bool DayHistory::maybeSavePeriodically(const QDateTime &now)
{
    if (!m_currentDirty && m_unsaved.empty())
        return false;
    if (m_lastAttempt.isValid()) {
        const qint64 elapsed = m_lastAttempt.secsTo(now);
        if (elapsed >= 0 && elapsed < kSaveIntervalSeconds)
            return false;
    }
    return save();
}

QString DayHistory::takeMessage()
{
    const QString text = m_messages.join(QLatin1Char('\n'));
    m_messages.clear();
    return text;
}

QString DayHistory::pathOf(const QString &fileName) const
{
    return QDir(m_directory).filePath(fileName);
}

void DayHistory::openDay(const QString &fileName)
{
    // A finished day that could not be written is newer than anything on disk.
    for (auto it = m_unsaved.begin(); it != m_unsaved.end(); ++it) {
        if (it->fileName == fileName) {
            m_model.grid() = std::move(it->grid);
            m_unsaved.erase(it);
            m_currentDirty = true;
            m_model.reset();
            return;
        }
    }
    m_currentDirty = false;
    DayGrid loaded(0, 0);
    LoadStatus status = LoadDay(pathOf(fileName), loaded);
    if (status == LoadStatus::Ok && !isDayShape(loaded))
        status = LoadStatus::WrongShape;
    if (status == LoadStatus::Ok) {
        m_model.grid() = std::move(loaded);
        m_model.reset();
        return;
    }
    if (isDamaged(status))
        m_damaged.insert(fileName, status);
    startEmptyDay();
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

bool DayHistory::writeDay(const QString &fileName, const DayGrid &grid, QStringList &errors)
{
    if (m_damaged.contains(fileName) && !moveAside(fileName, errors))
        return false;
    QString error;
    if (SaveDay(pathOf(fileName), grid, &error))
        return true;
    errors << QStringLiteral("Не удалось сохранить файл истории «%1»: %2").arg(fileName, error);
    return false;
}

bool DayHistory::moveAside(const QString &fileName, QStringList &errors)
{
    const QString path = pathOf(fileName);
    const LoadStatus status = m_damaged.value(fileName);
    if (!QFileInfo::exists(path)) {
        m_damaged.remove(fileName); // gone meanwhile: nothing left to protect
        return true;
    }
    const QString base =
        fileName + QStringLiteral(".bad-") + m_clock.now().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString keptName = base;
    for (int n = 2; QFileInfo::exists(pathOf(keptName)); ++n)
        keptName = base + QLatin1Char('-') + QString::number(n);
    QFile file(path);
    if (!file.rename(pathOf(keptName))) {
        errors << QStringLiteral("Не удалось переименовать повреждённый файл истории «%1»: %2")
                      .arg(fileName, file.errorString());
        return false;
    }
    m_damaged.remove(fileName);
    queueMessage(QStringLiteral("Файл истории «%1» не читается (%2). Он сохранён под именем «%3», "
                                "данные за этот день начаты заново.")
                     .arg(fileName, reasonText(status), keptName));
    return true;
}

bool DayHistory::flushUnsaved(QStringList &errors)
{
    bool ok = true;
    for (auto it = m_unsaved.begin(); it != m_unsaved.end();) {
        if (writeDay(it->fileName, it->grid, errors)) {
            it = m_unsaved.erase(it);
        } else {
            ok = false;
            ++it;
        }
    }
    return ok;
}

void DayHistory::settle(bool ok, const QStringList &errors)
{
    if (ok) {
        if (m_failing)
            queueMessage(QStringLiteral("Файлы истории снова записываются."));
        m_failing = false;
        return;
    }
    if (m_failing)
        return; // already told; the next save retries
    m_failing = true;
    const QString text = errors.join(QLatin1Char('\n')) + QStringLiteral(". Запись будет повторена.");
    qWarning().noquote() << text;
    queueMessage(text);
}

bool DayHistory::replayJournal()
{
    const std::vector<JournalEntry> entries = m_journal.read();
    if (entries.empty())
        return m_journal.exists(); // an empty or unreadable-only journal goes with the next save
    // Today's readings go into the table; another day's into that day's grid, written as an
    // unsaved finished day by the save that follows.
    for (const JournalEntry &e : entries) {
        const QString fileName = dayFileName(e.date);
        if (fileName == m_dayFile) {
            m_model.grid().setCell(e.column, e.row, e.text);
            m_currentDirty = true;
            continue;
        }
        auto day = std::find_if(m_unsaved.begin(), m_unsaved.end(),
                                [&](const UnsavedDay &d) { return d.fileName == fileName; });
        if (day == m_unsaved.end()) {
            DayGrid grid(0, 0);
            LoadStatus status = LoadDay(pathOf(fileName), grid);
            if (status == LoadStatus::Ok && !isDayShape(grid))
                status = LoadStatus::WrongShape;
            if (status != LoadStatus::Ok) {
                if (isDamaged(status))
                    m_damaged.insert(fileName, status);
                grid = DayGrid(0, 0);
                prepareDayTable(grid);
            }
            m_unsaved.push_back({fileName, std::move(grid)});
            day = std::prev(m_unsaved.end());
        }
        day->grid.setCell(e.column, e.row, e.text);
    }
    m_model.reset();
    return true;
}

void DayHistory::journal(int column, int row, const QDate &date, const QString &text)
{
    QString error;
    if (m_journal.append(JournalEntry{date, row, column, text}, &error)) {
        if (m_journalFailing)
            queueMessage(QStringLiteral("Журнал показаний снова записывается."));
        m_journalFailing = false;
        return;
    }
    if (m_journalFailing)
        return;
    m_journalFailing = true;
    const QString message =
        QStringLiteral("Не удалось дописать журнал показаний «%1»: %2. Показания хранятся в "
                       "памяти до записи файла истории.")
            .arg(QString::fromLatin1(ReadingJournal::kFileName), error);
    qWarning().noquote() << message;
    queueMessage(message);
}

void DayHistory::dropJournalIfSaved()
{
    // Only when every reading it holds is in a day file on disk.
    if (m_currentDirty || !m_unsaved.empty())
        return;
    QString error;
    if (!m_journal.remove(&error))
        qWarning().noquote() << "Kestrel: не удалось удалить журнал показаний" << m_journal.path() << "-"
                             << error;
}

void DayHistory::queueMessage(const QString &text)
{
    m_messages << text;
}

} // namespace kestrel
