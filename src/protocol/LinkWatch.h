#pragma once

#include <QLocale>
#include <QString>
#include <functional>

namespace kestrel {

class Clock;
class LinkThread;
class SearchView;
class TComportDriverThread;
class TSThread;

// Keeps the port in use after the search has found the UPS. When its device hangs up (a
// pulled cable, an unplugged USB adapter) it says so once, and every 3 s it tries the same COM
// name again. Once the device is back and the unit answers "Y" with "SM", it reads "V" (and
// the model name where the model needs it) again, reads the status when a server needs it
// current, says so once, and polling starts over at the first command of its list; a pause the
// user set stays. Link thread only.
class LinkWatch
{
public:
    using Post = std::function<void(const QString &line)>;

    LinkWatch(LinkThread &link, TSThread &poller, SearchView &view, const Clock &clock, QLocale locale,
              Post post);
    ~LinkWatch();
    LinkWatch(const LinkWatch &) = delete;
    LinkWatch &operator=(const LinkWatch &) = delete;

    // Starts watching the port the search kept; `generation` is the one it found.
    void watch(TComportDriverThread &port, int generation);
    // The port is about to go (closing).
    void forget();

    bool lost() const { return m_lost; }
    int generation() const { return m_generation; }

    // The message texts, after the time.
    static QString lossText(const QString &device);
    static QString returnText();

private:
    void onLost();
    void retry();
    void post(const QString &text);

    LinkThread &m_link;
    TSThread &m_poller;
    SearchView &m_view;
    const Clock &m_clock;
    QLocale m_locale;
    Post m_post;
    int m_timerId = 0;
    TComportDriverThread *m_port = nullptr;
    int m_generation = 0;
    bool m_lost = false;
};

} // namespace kestrel
