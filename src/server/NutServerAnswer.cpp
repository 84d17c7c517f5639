#include "server/NutCommands.h"
#include "server/NutProtocol.h"
#include "server/NutServerWorker.h"
#include "server/NutWritable.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

// The NUT server's worker: reading a client's lines and answering them in order, and the
// answers that come later (a held refusal, the unit owner's decision).

namespace kestrel {

namespace {

QByteArray version()
{
    const QString set = QCoreApplication::applicationVersion();
    return (set.isEmpty() ? QStringLiteral(KESTREL_VERSION) : set).toUtf8();
}

} // namespace

void NutServer::Worker::closeAfterReply(Client &c)
{
    c.on(NutClientEvent::LastReply);
    c.closingSince = now();
    c.input.clear();
    c.readable->setEnabled(false);
    flush(c);
}

void NutServer::Worker::queue(Client &c, const QByteArray &text)
{
    c.output += text;
    flush(c);
}

// Hands the kernel what it takes of the output; the rest goes when the socket has room.
void NutServer::Worker::flush(Client &c)
{
    while (!c.gone() && !c.output.isEmpty()) {
        const ssize_t n = ::send(c.fd, c.output.constData(), static_cast<size_t>(c.output.size()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.output.remove(0, n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            c.writable->setEnabled(true);
            return;
        } else {
            closeNow(c);
            return;
        }
    }
    if (c.gone())
        return;
    c.writable->setEnabled(false);
    if (c.closing()) {
        ::shutdown(c.fd, SHUT_WR);
        closeNow(c);
        return;
    }
    // Output drained: input that waited behind a full buffer is read again.
    if (c.outputFull) {
        c.outputFull = false;
        if (!c.waiting())
            resume(c);
    }
}

void NutServer::Worker::resume(Client &c)
{
    if (!c.inputEnded)
        c.readable->setEnabled(true);
    serve(c);
}

// Reads what the client sent and answers each whole line, in order.
void NutServer::Worker::serve(Client &c)
{
    while (c.talking()) {
        // Replies not yet taken by the client: read nothing more until they drain.
        if (c.output.size() > m_owner.m_limits.maxPendingOutput) {
            c.outputFull = true;
            c.readable->setEnabled(false);
            return;
        }
        const qsizetype end = c.input.indexOf('\n');
        if (end < 0) {
            if (c.input.size() > kNutMaxLine + 1) { // a CR may stand before the LF
                queue(c, "ERR TOO-LONG\n");
                if (!c.gone())
                    closeAfterReply(c);
                return;
            }
            if (c.inputEnded) { // a last line without its LF is not a request
                closeAfterReply(c);
                return;
            }
            if (!readSome(c))
                return;
            continue;
        }
        QByteArray line = c.input.left(end);
        c.input.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > kNutMaxLine) {
            queue(c, "ERR TOO-LONG\n");
            if (!c.gone())
                closeAfterReply(c);
            return;
        }
        c.lastLine = now();
        if (!answer(c, line))
            return; // waiting or closing
    }
}

// More input, never past the bound; false when nothing more can be read now.
bool NutServer::Worker::readSome(Client &c)
{
    char buffer[4096];
    const qint64 room = std::min<qint64>(sizeof buffer, m_owner.m_limits.maxPendingInput - c.input.size());
    if (room <= 0)
        return false;
    for (;;) {
        const ssize_t n = ::recv(c.fd, buffer, static_cast<size_t>(room), MSG_DONTWAIT);
        if (n > 0) {
            c.input.append(buffer, n);
            return true;
        }
        if (n == 0) {
            c.inputEnded = true;
            c.readable->setEnabled(false);
            return true;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            closeNow(c);
        return false;
    }
}

// False when the client is gone, waiting or closing.
bool NutServer::Worker::answer(Client &c, const QByteArray &line)
{
    if (waitForTurn(c, line))
        return false;
    // Who is logged in, kept between requests: a walk over a thousand clients for each
    // request would cost more than the answer.
    if (m_loginsChanged) {
        m_logins.clear();
        for (const auto &[id, other] : m_clients) {
            if (!other->gone() && other->session.loggedIn)
                m_logins << other->address;
        }
        m_loginsChanged = false;
    }
    const bool wasLoggedIn = c.session.loggedIn;
    const bool passwordLine = isPasswordCheck(line, c.session);
    const UnitSnapshotPtr unit = m_owner.m_unit.snapshot();
    const NutContext context{
        *unit,           m_owner.m_settings, m_owner.m_forcedShutdown.load() || unit->forcedShutdown,
        m_logins,        version(),          m_owner.m_now ? m_owner.m_now() : QDateTime(),
        m_owner.m_remote};
    NutReply reply = nutAnswer(line, c.session, context);
    // A line that waited for the pace checks the password whatever it asked: a right one is
    // remembered, a wrong one is a failed login even where the line was refused before the
    // password mattered (an unknown UPS), so no answer tells right from wrong unpaced or unlogged.
    if (passwordLine) {
        if (nutAuthenticated(c.session, context))
            c.session.passwordChecked = true;
        else
            reply.failedLogin = true;
    }
    if (c.session.loggedIn != wasLoggedIn)
        m_loginsChanged = true;
    c.on(NutClientEvent::Answered);
    // A wrong name or password is told by the failed-login lines, paced per address.
    if (!reply.refused.isEmpty() && !reply.failedLogin)
        m_owner.m_message(QStringLiteral("Сервер NUT: отказ клиенту %1 (пользователь %2): %3")
                              .arg(QString::fromUtf8(c.address),
                                   QString::fromUtf8(c.session.username.value_or(QByteArray())),
                                   reply.refused));
    if (reply.remote && m_owner.m_remote) {
        askRemote(c, std::move(*reply.remote), reply.text);
        return false;
    }
    if (reply.forcedShutdown && !m_owner.m_forcedShutdown.exchange(true)) {
        const QString who = QString::fromUtf8(c.session.username.value_or(QByteArray()));
        m_owner.m_message(QStringLiteral("Сетевой клиент %1 (пользователь %2) передал команду FSD: "
                                         "компьютеры, питаемые от ИБП, выключаются")
                              .arg(QString::fromUtf8(c.address), who));
        if (m_owner.m_forcedShutdownCallback)
            m_owner.m_forcedShutdownCallback();
    }
    if (reply.failedLogin)
        countFailure(c, reply);
    if (reply.denied) {
        holdRefusal(c, reply.text);
        return false;
    }
    queue(c, reply.text);
    if (c.gone())
        return false;
    if (reply.close) {
        closeAfterReply(c);
        return false;
    }
    return true;
}

// The unit's owner decides on its own thread; this client's further lines wait for the
// answer, the others do not.
void NutServer::Worker::askRemote(Client &c, RemoteRequest request, const QByteArray &accepted)
{
    c.on(NutClientEvent::Wait);
    c.readable->setEnabled(false);
    request.address = QString::fromUtf8(c.address);
    const QString asked = request.setting
                              ? QStringLiteral("SET VAR %1 %2")
                                    .arg(QString::fromUtf8(request.command), QString::fromUtf8(request.value))
                              : QStringLiteral("INSTCMD ") + QString::fromUtf8(request.command);
    const QByteArray failed = request.setting ? kNutSetFailed : kNutInstcmdFailed;
    const QString user = request.user;
    const QString address = request.address;
    m_owner.m_remote->request(std::move(request), [gate = m_gate, id = c.id, accepted, failed, asked, user,
                                                   address](const std::optional<QString> &refusal) {
        // The answer waits in the gate, under its lock, and an event of Qt's own wakes the
        // server's thread: nothing of ours is shared with it outside the lock.
        std::lock_guard lock(gate->mutex);
        if (gate->worker == nullptr)
            return; // the server has gone
        RemoteAnswer answer{id, refusal ? failed : accepted, std::nullopt};
        if (refusal)
            answer.logLine = QStringLiteral("Сервер NUT: отказ клиенту %1 (пользователь %2): %3: %4")
                                 .arg(address, user, asked, *refusal);
        gate->answers.push_back(std::move(answer));
        QCoreApplication::postEvent(gate->worker, new QEvent(kRemoteAnswered));
    });
}

bool NutServer::Worker::event(QEvent *e)
{
    if (e->type() != kRemoteAnswered)
        return QObject::event(e);
    takeRemoteAnswers();
    return true;
}

void NutServer::Worker::takeRemoteAnswers()
{
    std::deque<RemoteAnswer> answers;
    {
        std::lock_guard lock(m_gate->mutex);
        answers.swap(m_gate->answers);
    }
    for (RemoteAnswer &a : answers) {
        if (a.logLine)
            m_owner.m_message(*a.logLine);
        Client *held = find(a.client);
        if (held == nullptr)
            continue;
        waitOver(*held, a.text);
    }
}

void NutServer::Worker::waitOver(Client &c, const QByteArray &text)
{
    c.on(NutClientEvent::WaitOver);
    queue(c, text);
    if (c.talking())
        resume(c);
}

} // namespace kestrel
