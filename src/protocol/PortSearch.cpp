#include "protocol/PortSearch.h"

#include "common/Cp1251.h"
#include "common/LinkProgress.h"
#include "common/Waits.h"
#include "link/ComportDriverThread.h"
#include "link/LinkThread.h"
#include "protocol/CommandExchange.h"
#include "protocol/LinkWatch.h"
#include "protocol/ModelDetect.h"
#include "protocol/PollLoop.h"
#include "protocol/PortProblemTexts.h"
#include "protocol/SearchView.h"

namespace kestrel {
namespace {

std::unique_ptr<TComportDriverThread> makePort(LinkThread &link, std::shared_ptr<const PortMap> map,
                                               TComPortNumber number)
{
    auto port = std::make_unique<TComportDriverThread>(&link, std::move(map));
    port->setComPort(number);
    port->setComPortSpeed(br2400);
    port->setComPortHwHandshaking(hhRTSCTS);
    port->setActive(true);
    return port;
}

} // namespace

PortSearch::PortSearch(LinkThread &link, TSThread &poller, SearchView &view,
                       std::shared_ptr<const PortMap> map)
    : m_link(link), m_poller(poller), m_view(view), m_map(std::move(map))
{
}

PortSearch::~PortSearch() = default;

void PortSearch::createPorts()
{
    m_hPort1 = makePort(m_link, m_map, pnCOM1);
    m_hPort2 = makePort(m_link, m_map, pnCOM2);
}

void PortSearch::destroyPorts()
{
    if (m_watch)
        m_watch->forget();
    m_poller.setPort(nullptr);
    m_hPort = nullptr;
    m_hPort1.reset();
    m_hPort2.reset();
}

// A port counts as usable only while its device is open: one that hung up since (an adapter
// unplugged during the search) is opened afresh by the next retry, like one that failed to open.
void PortSearch::preparePort(TComportDriverThread &port, bool firstRun)
{
    if (firstRun) {
        if (port.OpenOk() == 0) {
            reportOpenFailure(port);
        } else {
            port.setActive(false);
            port.setActive(true);
        }
        return;
    }
    if (port.OpenOk() == 0) {
        port.setActive(false);
        port.ClosePort();
        port.OpenPort();
        port.setActive(true);
    }
}

// The first search says why a port is unusable: held by another program, closed to this user,
// or not there at all (quietly: many machines have no COM2).
void PortSearch::reportOpenFailure(TComportDriverThread &port)
{
    // A device that opened and then hung up is gone, not held by another program.
    const OpenFailure why = port.LinkLost() ? OpenFailure::Missing : classifyOpenError(port.openError());
    switch (why) {
    case OpenFailure::NoPermission:
        m_view.showNoPermission(port.portName(), noPermissionText(port.portName(), port.devicePath(),
                                                                  permissionFixFor(port.devicePath())));
        break;
    case OpenFailure::Missing:
    case OpenFailure::NotATerminal:
        m_view.notePortUnavailable(port.portName(),
                                   unavailablePortText(port.portName(), port.devicePath(), why));
        break;
    default: // held by another program, or a port that refused its line settings
        m_view.showBusyPort(port.portName());
        break;
    }
}

bool PortSearch::probe(TComportDriverThread &port)
{
    return SendCommand(port, "Y") == "SM";
}

// A search cut short by closing stops where it is: the port last tried keeps its place as the
// one that says goodbye, and no further port is opened or probed.
bool PortSearch::run(bool firstRun)
{
    linkProgress::note();
    if (!m_hPort1 || !m_hPort2)
        return false;
    if (firstRun) {
        m_view.setLabel(QStringLiteral("Инициализация портов"));
        m_link.runDueTimers();
        if (!linkSleep(waits::SearchFirst))
            return false;
    }
    m_view.setLabel(QStringLiteral("Опрос COM1..."));
    // As an event loop would: the components' first timer events open their ports here.
    m_link.runDueTimers();
    if (linkStopping())
        return false;

    m_hPort = m_hPort1.get();
    preparePort(*m_hPort, firstRun);
    if (!linkSleep(waits::Probe))
        return false;
    if (probe(*m_hPort)) {
        success(m_hPort2);
        return true;
    }
    if (linkStopping())
        return false;

    m_view.setLabel(QStringLiteral("Опрос COM2..."));
    m_link.runDueTimers();
    m_hPort = m_hPort2.get();
    if (!linkSleep(waits::Probe))
        return false;
    preparePort(*m_hPort, firstRun);
    if (!linkStopping() && probe(*m_hPort)) {
        success(m_hPort1);
        return true;
    }
    if (!linkStopping())
        m_view.setLabel(QStringLiteral("UPS не найден. Ждем 3 сек"));
    return false;
}

void PortSearch::success(std::unique_ptr<TComportDriverThread> &other)
{
    other->setActive(false);
    other->ClosePort();
    other.reset();
    if (linkStopping())
        return;

    TComportDriverThread &port = *m_hPort;
    const QString model = DetectModel(port, m_poller, m_view, m_generation);
    m_view.setLabel(QStringLiteral("Найден UPS ") + model + QStringLiteral(" поколения. Идет опрос..."));
    m_view.setBar(1);
    if (port.ComPort() == pnCOM2) {
        m_view.setModelField(fromCp1251(SendCommand(port, QByteArray(1, '\x01'))));
        linkSleep(waits::AfterModelName);
    }
    QByteArray discarded;
    port.ReadPending(discarded);

    // The first pass goes one past the list: that position holds the NUL command.
    for (int i = 1; i <= m_poller.CommandCount && !linkStopping(); ++i) {
        m_view.setBar(i + 1);
        m_poller.Index = i;
        const char command = i <= m_poller.Commands.size() ? m_poller.Commands.at(i - 1) : '\0';
        m_poller.Reply = SendCommand(port, QByteArray(1, command));
        m_poller.handOverAndWait(command, i, m_poller.Reply);
    }
    if (linkStopping())
        return;
    // Polling is switched on before the window is shown: a page the user opens at once (the
    // terminal) pauses it for good, and nothing here turns it back on.
    m_poller.setPort(&port);
    if (m_watch)
        m_watch->watch(port, m_generation);
    m_poller.start();
    m_view.showWorkingWindow();
}

void PortSearch::sayGoodbye()
{
    if (!m_hPort)
        return;
    m_hPort->OpenPort();
    if (m_hPort->IsOpen())
        SendCommand(*m_hPort, "R");
}

} // namespace kestrel
