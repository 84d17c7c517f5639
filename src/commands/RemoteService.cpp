/*
 * Carries a request from the asking thread to the owner's thread, has the executor judge and start
 * it there, and keeps its latest state for lookup by tracking id. request() only posts; handle()
 * then answers with a refusal, or records Pending, starts the action and answers empty. The state
 * map and its order list are shared between threads under one mutex, while the executor pointer
 * has no lock and relies on staying on the owner's thread.
 */
#include "commands/RemoteService.h"

namespace kestrel {

RemoteService::RemoteService(std::function<void(std::function<void()>)> post,
                             std::function<void(const QString &)> message)
    : m_post(std::move(post)), m_message(std::move(message))
{
}

void RemoteService::request(RemoteRequest request, Answer answer)
{
    m_post([this, request = std::move(request), answer = std::move(answer)] { handle(request, answer); });
}

void RemoteService::handle(const RemoteRequest &request, const Answer &answer)
{
    if (m_executor == nullptr) {
        answer(QStringLiteral("нет окна, в котором выполняются действия"));
        return;
    }
    if (const std::optional<QString> refusal = m_executor->remoteRefusal(request)) {
        answer(refusal);
        return;
    }
    // The line comes before the action's own, and the outcome's entry before an end that may
    // come at once.
    const QString what = request.setting ? QString::fromUtf8(request.command + " = " + request.value)
                                         : QString::fromUtf8(request.command);
    m_message(QStringLiteral("Команда по сети от %1@%2: %3").arg(request.user, request.address, what));
    record(request.trackingId, RemoteState::Pending);
    const QByteArray id = request.trackingId;
    const RemoteState failed = request.setting ? RemoteState::SetFailed : RemoteState::Failed;
    // The id and the failure state are captured by value because `request` belongs to the posted
    // function and may be gone when the action ends.
    m_executor->startRemote(request, [this, id, failed](bool confirmed) {
        record(id, confirmed ? RemoteState::Succeeded : failed);
    });
    answer(std::nullopt);
}

void RemoteService::record(const QByteArray &id, RemoteState state)
{
    if (id.isEmpty())
        return;
    std::lock_guard lock(m_mutex);
    // A known id keeps its place, so Pending and then Succeeded use one slot; a 257th id pushes
    // out the oldest.
    if (!m_states.contains(id)) {
        m_order.push_back(id);
        while (m_order.size() > kKeptOutcomes)
            m_states.remove(m_order.takeFirst());
    }
    m_states.insert(id, state);
}

std::optional<RemoteState> RemoteService::state(const QByteArray &id) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_states.constFind(id);
    if (found == m_states.constEnd())
        return std::nullopt;
    return *found;
}

} // namespace kestrel
