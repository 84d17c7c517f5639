#pragma once

#include <QByteArray>
#include <QString>

namespace kestrel {

// What the port search and the model identification show. Called on the link thread; the
// main window carries each call over to the GUI thread. The calls that wait (the message
// boxes, the display of a reply) return when the GUI is done or a stop cut the wait short.
class SearchView
{
public:
    virtual ~SearchView() = default;
    virtual void setLabel(const QString &text) = 0;         // Label1
    virtual void setBar(int position) = 0;                  // Bar
    virtual void showBusyPort(const QString &portName) = 0; // modal "Внимание!" box
    virtual void showModelWarning() = 0;                    // modal "Внимание!" box
    virtual void setModelField(const QString &text) = 0;    // Frame1.LE0
    virtual void setStatusText(const QString &text) = 0;    // panel 0 of Status
    virtual void setGeneration(int generation) = 0;
    virtual void showWorkingWindow() = 0; // Slash hidden, Panel and Page shown

    // Modal "Внимание!" box: this user may not open the port; `text` names the device and the fix.
    virtual void showNoPermission(const QString &portName, const QString &text) = 0;
    // A quiet message (no box): the port's device is not there. `text` begins with a blank.
    virtual void notePortUnavailable(const QString &portName, const QString &text) = 0;

    // The unit answered on `portName` (its device `device`) with the firmware reply `firmware`.
    virtual void setUnitPort(const QString &portName, const QString &device, const QString &firmware)
    {
        (void)portName;
        (void)device;
        (void)firmware;
    }
};

} // namespace kestrel
