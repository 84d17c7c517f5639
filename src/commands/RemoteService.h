#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
#include <mutex>
#include <optional>

namespace kestrel {

// One service action asked for over the network: a unit command ("test.battery.start") or a
// setting's new value, by a user who has logged in from `address`.
struct RemoteRequest
{
    QString user;
    QString address;
    QByteArray command;    // the command's name, or the setting's variable name
    QByteArray value;      // the new value of a setting; empty for a command
    bool setting = false;  // a setting, not a command
    QByteArray trackingId; // the name under which its outcome is kept
    // A setting: the unit's query for it and the unit's own form of the new value ("257").
    char unitCommand = 0;
    QByteArray unitValue{};
};

// Where a remote action stands, for the clients that track it.
enum class RemoteState { Pending, Succeeded, Failed, SetFailed /* a setting that did not take */ };

// What runs the actions: the side that owns the action machinery (the window). Called on the
// owner's thread only.
class RemoteExecutor
{
public:
    virtual ~RemoteExecutor() = default;
    // Why the action cannot run now (a text for the log); nothing when it can.
    virtual std::optional<QString> remoteRefusal(const RemoteRequest &request) = 0;
    // Starts an action that remoteRefusal() let through. `done` is called once on the owner's
    // thread when the action has ended, true when the unit was told.
    virtual void startRemote(const RemoteRequest &request, std::function<void(bool confirmed)> done) = 0;
};

// Hands the network's requests to the executor on the owner's thread and keeps their outcomes.
// A request never waits: the server asks from its own thread and learns the answer later.
// Without an executor (no window) every request is refused.
class RemoteService
{
public:
    // `post` runs a function later on the owner's thread; `message` writes a line for the user
    // (the message list and the log) on that thread.
    RemoteService(std::function<void(std::function<void()>)> post,
                  std::function<void(const QString &)> message);

    // Owner's thread. Null: none (the window has gone).
    void setExecutor(RemoteExecutor *executor) { m_executor = executor; }

    // Any thread. `answer` is called once on the owner's thread: empty when the action was
    // accepted (its outcome is then kept under request.trackingId), else why it was refused.
    using Answer = std::function<void(const std::optional<QString> &refusal)>;
    void request(RemoteRequest request, Answer answer);

    // Any thread: the outcome kept under `id`; nothing for an id never accepted.
    std::optional<RemoteState> state(const QByteArray &id) const;

    // Outcomes kept at most; the oldest are forgotten first.
    static constexpr int kKeptOutcomes = 256;

private:
    void handle(const RemoteRequest &request, const Answer &answer);
    void record(const QByteArray &id, RemoteState state);

    std::function<void(std::function<void()>)> m_post;
    std::function<void(const QString &)> m_message;
    RemoteExecutor *m_executor = nullptr; // owner's thread
    mutable std::mutex m_mutex;           // guards the two below
    QHash<QByteArray, RemoteState> m_states;
    QList<QByteArray> m_order; // ids, oldest first
};

} // namespace kestrel
