/*
 * Runs a simulated unit behind a pseudo-terminal. One worker thread loops over releasing what has
 * come due, writing it, sleeping in poll() and handing the host's bytes to the model; answers,
 * alerts and injected bytes all pass through enqueue() into a single output queue. Callers on
 * other threads change the shared state under m_mutex and, where that can create earlier work,
 * write to a pipe that ends the worker's sleep. The private helpers other than run() and
 * wakeWorker() expect m_mutex to be held already.
 */
#include "sim/SimulatedUps.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kestrel::sim {

namespace {

// One character on a 2400 bit/s 8N1 line: ten bits.
constexpr auto ByteTime = std::chrono::microseconds(4167);
constexpr auto SplitReplyPause = std::chrono::milliseconds(150);
constexpr qsizetype StreamChunk = 8;

} // namespace

// The model is built from m_options, not from the parameter, which has been moved from by then;
// this relies on m_options being declared before m_model.
SimulatedUps::SimulatedUps(SimOptions options)
    : m_options(std::move(options)), m_model(m_options, SimClock::now())
{
    int wake[2];
    // Both ends must be non-blocking: the worker drains the pipe until a read fails, and
    // wakeWorker() often writes while holding m_mutex, where a full pipe would otherwise stall
    // everyone. Without the pipe, start() refuses to run.
    if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) == 0) {
        m_wakeRead = wake[0];
        m_wakeWrite = wake[1];
    }
}

SimulatedUps::~SimulatedUps()
{
    // The worker polls the pipe, so it has to be gone before the descriptors are closed.
    stop();
    if (m_wakeRead >= 0) {
        ::close(m_wakeRead);
        ::close(m_wakeWrite);
    }
}

bool SimulatedUps::start()
{
    std::lock_guard lifecycle(m_lifecycleMutex);
    if (m_worker.joinable())
        return true;
    if (m_wakeRead < 0 || !m_pty.open())
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = false;
        m_devicePath = m_pty.slavePath();
    }
    m_worker = std::thread(&SimulatedUps::run, this, m_pty.masterFd());
    return true;
}

void SimulatedUps::stop()
{
    // Flag, wake, join, then close: the worker uses the master descriptor until it ends. m_mutex
    // is released before the join because the worker needs it to see the flag and leave its loop.
    std::lock_guard lifecycle(m_lifecycleMutex);
    if (m_worker.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_stopRequested = true;
        }
        wakeWorker();
        m_worker.join();
    }
    m_pty.close();
    // Whatever was still on its way is lost with the line.
    std::lock_guard lock(m_mutex);
    m_output.clear();
    m_unsolicited.clear();
}

void SimulatedUps::pullCable()
{
    // To the host, a pulled cable and a stopped simulator look the same: the device
    // disappears and an open port reports hang-up.
    stop();
}

QString SimulatedUps::devicePath() const
{
    std::lock_guard lock(m_mutex);
    // Stays empty until the first successful start, and keeps the last path after stop().
    return m_devicePath;
}

void SimulatedUps::setReply(char command, QByteArray reply)
{
    std::lock_guard lock(m_mutex);
    m_model.setReply(command, std::move(reply));
}

QByteArray SimulatedUps::reply(char command) const
{
    std::lock_guard lock(m_mutex);
    return m_model.reply(command);
}

void SimulatedUps::sendUnsolicited(QByteArray bytes, int afterMs)
{
    std::lock_guard lock(m_mutex);
    const auto due = SimClock::now() + std::chrono::milliseconds(afterMs);
    // Inserting after entries with the same due time keeps calls in order: with 10 and 20 ms
    // queued, another 20 goes last. releaseDueBytes() looks only at the front and needs this
    // sorting.
    const auto at = std::upper_bound(m_unsolicited.begin(), m_unsolicited.end(), due,
                                     [](SimClock::time_point t, const Scheduled &s) { return t < s.due; });
    m_unsolicited.insert(at, Scheduled{due, std::move(bytes)});
    wakeWorker();
}

void SimulatedUps::appendToNextReply(QByteArray bytes)
{
    std::lock_guard lock(m_mutex);
    // Repeated calls add up; the next answer takes the lot, while alerts and unsolicited bytes
    // leave it alone.
    m_appendToNextReply.append(bytes);
}

void SimulatedUps::holdBackReply(char command, int ms, int times)
{
    std::lock_guard lock(m_mutex);
    // A new call for the same command replaces the earlier delay and count.
    m_heldBack[command] = HeldBack{std::chrono::milliseconds(ms), times};
}

void SimulatedUps::setFault(Fault fault)
{
    std::lock_guard lock(m_mutex);
    m_fault = fault;
    // Makes an endless stream due at once; the wake-up is needed because the worker may be
    // sleeping with a timeout worked out for the previous fault.
    m_nextStreamChunk = SimClock::now();
    wakeWorker();
}

QByteArray SimulatedUps::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::vector<LoggedByte> SimulatedUps::log() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

void SimulatedUps::clearLog()
{
    std::lock_guard lock(m_mutex);
    // Only the log is emptied. m_received keeps growing, so the totals waitForReceived() compares
    // against stay valid.
    m_log.clear();
}

bool SimulatedUps::waitForReceived(int count, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    // The condition is tested before waiting, so bytes that came in earlier count and the call may
    // return at once. The wait gives up m_mutex, which lets the worker deliver more.
    return m_receivedGrew.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return m_received.size() >= count; });
}

bool SimulatedUps::calibrating() const
{
    std::lock_guard lock(m_mutex);
    return m_model.calibrating();
}

bool SimulatedUps::programmingMode() const
{
    std::lock_guard lock(m_mutex);
    return m_model.programmingMode();
}

void SimulatedUps::setByteObserver(std::function<void(const LoggedByte &)> observer)
{
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

void SimulatedUps::setOutputObserver(std::function<void(const OutputChange &)> observer)
{
    std::lock_guard lock(m_mutex);
    m_outputObserver = std::move(observer);
}

void SimulatedUps::setMains(bool on)
{
    std::lock_guard lock(m_mutex);
    m_model.setMains(on, SimClock::now());
    // The model may just have planned an alert or the output's return, so the worker has to work
    // out its sleep again.
    wakeWorker();
}

bool SimulatedUps::mains() const
{
    std::lock_guard lock(m_mutex);
    return m_model.mains();
}

OutputState SimulatedUps::output() const
{
    std::lock_guard lock(m_mutex);
    return m_model.output();
}

std::vector<OutputChange> SimulatedUps::outputChanges() const
{
    std::lock_guard lock(m_mutex);
    return m_model.outputChanges();
}

bool SimulatedUps::waitForOutputChanges(std::size_t count, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_receivedGrew.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return m_model.outputChanges().size() >= count; });
}

void SimulatedUps::setCommandAnswer(char command, CommandAnswer answer)
{
    std::lock_guard lock(m_mutex);
    m_model.setCommandAnswer(command, answer);
}

// Holds m_mutex except around poll() and the reads, so other threads can get in while the worker
// sleeps. `writable` turns false when a write leaves bytes over and true again once poll() reports
// room.
void SimulatedUps::run(int masterFd)
{
    bool writable = true;
    std::unique_lock lock(m_mutex);
    while (!m_stopRequested) {
        const auto now = SimClock::now();
        // Release comes before flush so that bytes falling due now leave in this same pass.
        releaseDueBytes(now);
        if (writable)
            writable = flushDueOutput(masterFd, now);
        // Takes the time afresh, since observers and the write may have used some up.
        const int timeoutMs = pollTimeoutMs(SimClock::now(), writable);
        lock.unlock();

        // While the host does not read and the line is full, wait for room instead of
        // retrying the write.
        pollfd fds[2] = {{masterFd, static_cast<short>(POLLIN | (writable ? 0 : POLLOUT)), 0},
                         {m_wakeRead, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeoutMs);
        char buffer[256];
        ssize_t got = 0;
        if (ready > 0 && (fds[0].revents & POLLIN))
            got = ::read(masterFd, buffer, sizeof buffer);
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            char drain[64];
            // Empties the pipe, so many wake-ups cost one pass; a byte left behind would make the
            // next poll() return immediately.
            while (::read(m_wakeRead, drain, sizeof drain) > 0) {
            }
        }

        lock.lock();
        if (fds[0].revents & POLLOUT)
            writable = true;
        if (got > 0)
            receive(buffer, got, SimClock::now());
        // We hold the slave open, so the master cannot hang up while it exists; if the
        // system reports the line dead all the same, stop instead of spinning on it.
        if ((fds[0].revents & (POLLERR | POLLNVAL)) || ((fds[0].revents & POLLHUP) && got <= 0))
            break;
    }
}

// Logs each byte and offers it to the model one at a time, because a command may be a single
// character. Waiting threads are told once per chunk, after all its bytes are in.
void SimulatedUps::receive(const char *data, qsizetype size, SimClock::time_point now)
{
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        m_received.append(data[i]);
        record(true, byte, now);
        // A silent or babbling unit does not take commands.
        if (m_fault == Fault::Silent || m_fault == Fault::EndlessStream)
            continue;
        // Tests whether there is an answer, not whether it has text: an empty one is still sent as
        // a bare line end.
        if (auto text = m_model.handle(byte, now)) {
            std::chrono::milliseconds later{0};
            if (auto held = m_heldBack.find(static_cast<char>(byte)); held != m_heldBack.end()) {
                later = held->second.by;
                // Only real replies use up the count: with times 2, two replies are late and the
                // entry goes with the second.
                if (--held->second.times <= 0)
                    m_heldBack.erase(held);
            }
            answer(std::move(*text), now, later);
        }
    }
    m_receivedGrew.notify_all();
}

// Turns the model's text into what goes on the line: the current fault shapes the framing, then
// the extra bytes and the delay are added.
void SimulatedUps::answer(QByteArray text, SimClock::time_point now, std::chrono::milliseconds later)
{
    static const QByteArray LineEnd = "\r\n";
    QByteArray framed;
    switch (m_fault) {
    case Fault::Garbage:
        // Noise as long as the real text, but at least one character, with a proper line end after
        // it.
        framed = randomPrintable(std::max<qsizetype>(1, text.size())) + LineEnd;
        break;
    case Fault::NoLineEnd:
        framed = text;
        break;
    case Fault::NulBytes:
        framed = text + QByteArray(2, '\0') + LineEnd;
        break;
    default:
        framed = text + LineEnd;
        break;
    }
    framed += m_appendToNextReply;
    m_appendToNextReply.clear();

    // The delays add up: a reply delay of 20 ms and a hold of 100 ms start the reply 120 ms after
    // the command, or later if the line is still taken.
    const auto first = now + std::chrono::milliseconds(m_options.replyDelayMs) + later;
    if (m_fault == Fault::SplitReply) {
        // "OK" with its line end is four bytes, so "OK" goes first and CR LF 150 ms later; an odd
        // byte falls to the second half.
        const qsizetype half = framed.size() / 2;
        enqueue(framed.left(half), first);
        // The pause is passed twice: once as the planned time, and once as a gap that
        // flushDueOutput() measures from the real end of the first half.
        enqueue(framed.mid(half), first + SplitReplyPause, SplitReplyPause);
    } else {
        enqueue(framed, first);
    }
}

void SimulatedUps::releaseDueBytes(SimClock::time_point now)
{
    // Taking alerts also applies their effects, which can switch the output, so this must come
    // before the changes are examined. An alert queued in the pass that turns the output off is
    // dropped with the rest.
    if (const QByteArray alerts = m_model.takeDueAlerts(now); !alerts.isEmpty())
        enqueue(alerts, now);
    const std::vector<OutputChange> &changes = m_model.outputChanges();
    if (m_outputChangesSeen < changes.size()) {
        // A unit whose output went off sends nothing more: what was on its way is lost.
        if (m_model.output() == OutputState::Off)
            m_output.clear();
        // The index moves on even with no observer set, so one installed later hears only of new
        // changes.
        for (; m_outputChangesSeen < changes.size(); ++m_outputChangesSeen) {
            if (m_outputObserver)
                m_outputObserver(changes[m_outputChangesSeen]);
        }
        m_receivedGrew.notify_all();
    }
    while (!m_unsolicited.empty() && m_unsolicited.front().due <= now) {
        m_model.unsolicitedSent(m_unsolicited.front().bytes, now);
        enqueue(m_unsolicited.front().bytes, now);
        m_unsolicited.erase(m_unsolicited.begin());
    }
    // Only when the line is idle, so a host that does not read cannot make it grow.
    if (m_fault == Fault::EndlessStream && m_output.empty() && m_nextStreamChunk <= now) {
        enqueue(randomPrintable(StreamChunk), now);
        // Eight bytes at 4167 µs each set the next chunk about 33 ms ahead, the pace of a full
        // line.
        m_nextStreamChunk = now + StreamChunk * ByteTime;
    }
}

void SimulatedUps::enqueue(const QByteArray &bytes, SimClock::time_point earliest,
                           std::chrono::milliseconds gap)
{
    if (bytes.isEmpty())
        return;
    // The line sends one thing after another: nothing overtakes what is already queued.
    auto at = std::max(earliest, m_lineFreeAt);
    if (!m_options.paced) {
        // Unpaced bytes stay in one piece and take no line time, so the next entry may be due at
        // the same moment.
        m_output.push_back(Scheduled{at, bytes, gap});
        m_lineFreeAt = at;
        return;
    }
    for (const char byte : bytes) {
        m_output.push_back(Scheduled{at, QByteArray(1, byte), gap});
        // Only the first byte carries the pause; otherwise it would be repeated before each one.
        // When paced, four bytes starting at 0 are due at 0, 4.167, 8.334 and 12.501 ms, and the
        // line is free at 16.668 ms.
        gap = std::chrono::milliseconds(0);
        at += ByteTime;
    }
    m_lineFreeAt = at;
}

// Joins everything due into one write and returns false only when the line would not take it all,
// which makes run() wait for room.
bool SimulatedUps::flushDueOutput(int masterFd, SimClock::time_point now)
{
    QByteArray due;
    while (!m_output.empty() && m_output.front().due <= now) {
        if (!due.isEmpty() && m_output.front().gap.count() > 0)
            break; // a scripted pause is never written together with what precedes it
        due += m_output.front().bytes;
        m_output.pop_front();
    }
    if (due.isEmpty())
        return true;
    ssize_t written = ::write(masterFd, due.constData(), due.size());
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        return true; // the line is going away; what was due is lost
    // A full line counts as nothing sent. Only bytes that really left are logged, stamped with the
    // time after the write.
    const qsizetype sent = std::max<ssize_t>(written, 0);
    const auto sentAt = SimClock::now();
    for (qsizetype i = 0; i < sent; ++i)
        record(false, static_cast<unsigned char>(due.at(i)), sentAt);
    if (sent == due.size()) {
        // Restarts the pause from the actual write: if the second half was planned for 1150 ms but
        // the first left at 1100, it moves to 1250.
        if (!m_output.empty() && m_output.front().gap.count() > 0)
            m_output.front().due = std::max(m_output.front().due, sentAt + m_output.front().gap);
        return true;
    }
    // The rest goes back to the front, due now and without a gap, so order holds and it leaves as
    // soon as there is room.
    m_output.push_front(Scheduled{now, due.mid(sent)});
    return false;
}

int SimulatedUps::pollTimeoutMs(SimClock::time_point now, bool writable) const
{
    std::optional<SimClock::time_point> next = m_model.nextAlertTime();
    const auto consider = [&](SimClock::time_point t) { next = next ? std::min(*next, t) : t; };
    if (!m_unsolicited.empty())
        consider(m_unsolicited.front().due);
    // Queued output is ignored while the line is full; its due time has passed, so the timeout
    // would be 0 and the loop would spin.
    if (writable && !m_output.empty())
        consider(m_output.front().due);
    // Must match the condition in releaseDueBytes(), or a due chunk that cannot be released yet
    // would keep the timeout at 0.
    if (m_fault == Fault::EndlessStream && m_output.empty())
        consider(m_nextStreamChunk);
    // Nothing is planned, so poll() sleeps until the host sends or the pipe is written.
    if (!next)
        return -1;
    if (*next <= now)
        return 0;
    // Round up: waking a little late is harmless, waking early would only loop again.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
    return static_cast<int>(wait.count());
}

QByteArray SimulatedUps::randomPrintable(qsizetype count)
{
    // Printable characters that are not alert characters, so noise never fakes an event.
    static const QByteArray Alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.,:;/()<>-_~^'\"[]{}@";
    // Both bounds are inclusive, hence the minus one. The generator starts from a fixed seed, so
    // the same sequence of calls gives the same noise.
    std::uniform_int_distribution<qsizetype> pick(0, Alphabet.size() - 1);
    QByteArray bytes;
    for (qsizetype i = 0; i < count; ++i)
        bytes.append(Alphabet[pick(m_random)]);
    return bytes;
}

void SimulatedUps::record(bool fromHost, unsigned char byte, SimClock::time_point when)
{
    m_log.push_back(LoggedByte{when, fromHost, byte});
    // The reference points into m_log, whose storage may move at the next byte, so an observer
    // that keeps the entry must copy it.
    if (m_observer)
        m_observer(m_log.back());
}

void SimulatedUps::wakeWorker()
{
    const char wake = 1;
    // The byte's value means nothing. One written while no worker runs stays in the pipe and
    // merely cuts short the next worker's first sleep.
    if (::write(m_wakeWrite, &wake, 1) < 0) {
        // Full pipe: the worker has a wake-up pending already.
    }
}

} // namespace kestrel::sim
