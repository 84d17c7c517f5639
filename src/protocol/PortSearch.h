#pragma once

#include "link/PortMap.h"

#include <QString>
#include <atomic>
#include <memory>

namespace kestrel {

class LinkThread;
class LinkWatch;
class SearchView;
class TComportDriverThread;
class TSThread;

// The two serial components, the search for the UPS on them and the start of polling. Lives
// on the link thread: every call below runs there.
class PortSearch
{
public:
    PortSearch(LinkThread &link, TSThread &poller, SearchView &view, std::shared_ptr<const PortMap> map);
    ~PortSearch();

    // The window's two components on COM1 and COM2, made active: their timers open the ports.
    void createPorts();
    // One run of the search (the first or a retry). True when a UPS answered "SM": the other
    // component is gone, the model is known, the first pass is shown and polling runs.
    bool run(bool firstRun);
    // Closing: asks the component in use to open its port and, if it is open, sends "R".
    void sayGoodbye();
    void destroyPorts();

    // Watches the port found from then on (a lost and returning device). Optional.
    void setLinkWatch(LinkWatch *watch) { m_watch = watch; }

    TComportDriverThread *hPort() const { return m_hPort; }
    int generation() const { return m_generation; }

private:
    void preparePort(TComportDriverThread &port, bool firstRun);
    void reportOpenFailure(TComportDriverThread &port);
    bool probe(TComportDriverThread &port);
    void success(std::unique_ptr<TComportDriverThread> &other);

    LinkThread &m_link;
    TSThread &m_poller;
    SearchView &m_view;
    std::shared_ptr<const PortMap> m_map;
    std::unique_ptr<TComportDriverThread> m_hPort1;
    std::unique_ptr<TComportDriverThread> m_hPort2;
    TComportDriverThread *m_hPort = nullptr;
    int m_generation = 0;
    LinkWatch *m_watch = nullptr;
};

} // namespace kestrel
