#include "server/NutServer.h"

#include "server/NutServerWorker.h"

#include <QThread>
#include <future>
#include <memory>

namespace kestrel {

// The worker is made, listens, serves and ends on this thread. Start and stop pass through
// a promise and QThread::quit/wait, never through Qt's event queue, so every hand-over between
// the threads is one that ThreadSanitizer sees.
class NutServer::Thread : public QThread
{
public:
    explicit Thread(NutServer &owner) : m_owner(owner) { setObjectName(QStringLiteral("nut-server")); }

    std::promise<bool> listening;
    std::promise<void> finished; // set last, so the owner's end is ordered after every write here

protected:
    void run() override
    {
        {
            Worker worker(m_owner);
            if (worker.listen()) {
                m_owner.m_worker.store(&worker);
                listening.set_value(true);
                exec(); // ends at quit(), also when that came first
                m_owner.m_worker.store(nullptr);
                worker.shutdown();
            } else {
                worker.shutdown();
                listening.set_value(false);
            }
        }
        finished.set_value();
    }

private:
    NutServer &m_owner;
};

NutServer::NutServer(UnitState &unit, ServerSettings settings, std::function<void(const QString &)> message,
                     std::function<void()> forcedShutdown)
    : NutServer(unit, std::move(settings), std::move(message), std::move(forcedShutdown), Limits{})
{
}

NutServer::NutServer(UnitState &unit, ServerSettings settings, std::function<void(const QString &)> message,
                     std::function<void()> forcedShutdown, Limits limits)
    : m_unit(unit), m_settings(std::move(settings)), m_limits(limits), m_message(std::move(message)),
      m_forcedShutdownCallback(std::move(forcedShutdown))
{
    if (!m_message)
        m_message = [](const QString &) {};
}

NutServer::~NutServer()
{
    if (m_thread) {
        m_thread->quit();
        m_ended.wait();
        m_thread->wait();
    }
}

void NutServer::advanceClock(qint64 ms)
{
    // The wait is a future, not a blocking queued call: Qt's own semaphore would order nothing
    // that the race checks can see.
    if (Worker *worker = m_worker.load()) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ran = done->get_future();
        worker->post([worker, ms, done] {
            worker->advanceClock(ms);
            done->set_value();
        });
        ran.wait();
    }
}

void NutServer::reload(ServerSettings settings)
{
    if (Worker *worker = m_worker.load())
        worker->post([worker, settings = std::move(settings)] { worker->reload(settings); });
}

bool NutServer::start()
{
    if (!m_settings.nutListen || m_thread)
        return false;
    m_thread = std::make_unique<Thread>(*this);
    std::future<bool> listening = m_thread->listening.get_future();
    m_ended = m_thread->finished.get_future();
    m_thread->start();
    if (!listening.get()) {
        m_ended.wait();
        m_thread->wait();
        m_thread.reset();
        return false;
    }
    return true;
}

} // namespace kestrel
