#pragma once

#include "ui/edit/EditLink.h"

#include <QLocale>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <functional>

class QWidget;

namespace kestrel {

class Clock;
class LinkThread;
class ReplyDisplay;
class TComportDriverThread;
class TSThread;
namespace ui {
struct Form1Layout;
}

// What the three edit panels share: the field being edited, the one edit that may run at a
// time, and the way an edit's steps run as jobs of the link thread with a wind-up that
// always comes. Handlers call it on the GUI thread; the jobs it runs call the link-side
// helpers below on the link thread.
class EditSession : public QObject
{
public:
    struct Parts
    {
        ui::Form1Layout &form;
        ReplyDisplay &display;
        LinkThread &link;
        TSThread &poller;
        std::function<TComportDriverThread *()> port;  // asked on the link thread
        std::function<int()> generation;               // asked on the GUI thread
        std::function<void(const QString &line)> post; // a message line to Errors and the log
        const Clock &clock;
        QLocale locale;
    };

    // Where the edit stands. Only Idle lets a new edit open; only Open takes the panel's
    // OK, X, "-" and "+".
    enum class State { Idle, Opening, Open, Stepping, Closing };

    explicit EditSession(Parts parts, QObject *parent = nullptr);

    // The command character of the field whose menu was asked for last; it stays set after
    // the edit. The step direction of a register edit, 0 until first chosen.
    char EditCommand = 0;
    char Direction = 0;

    State state() const { return m_state; }
    void setState(State state) { m_state = state; }
    // The panel with this tag is shown and takes input.
    void opened(int tag)
    {
        m_state = State::Open;
        m_panel = tag;
    }
    int openPanel() const { return m_panel; }
    int generation() const { return m_parts.generation(); }
    ui::Form1Layout &form() { return m_parts.form; }
    ReplyDisplay &display() { return m_parts.display; }
    QWidget *panel(int tag) const;

    // GUI thread: runs `steps` as one link-thread job. When the steps throw (the port's
    // error, a cancel, closing), the edit is wound up: the error shown, polling resumed,
    // `Page` enabled, every panel hidden, the session idle again.
    void run(std::function<void(EditLink &link)> steps, EditLink::CancelFlag cancel = {});

    // Link thread: a queued call to the GUI thread.
    void onGui(std::function<void()> fn);
    // Link thread: the alert characters mixed into `raw` go to CheckAlerts on the GUI
    // thread; the rest comes back, so replies are compared without them.
    QByteArray takeAlerts(const QByteArray &raw);
    // Link thread: ReadPending, its text passed to CheckAlerts.
    void drainAlerts(EditLink &link);
    // Link thread: the shared first steps of opening a panel (pause, wait, drain, wait,
    // `Page` disabled).
    void beginEdit(EditLink &link, std::chrono::milliseconds afterDrain);
    // Link thread: wait 100 ms, drain, then finishPanel.
    void closePanel(EditLink &link, int tag);
    // Link thread: hide the panel, enable `Page`, resume polling.
    void finishPanel(EditLink &link, int tag);
    // Link thread: shows a window-modal box and waits until it is closed (or the program
    // closes; then the job stops).
    void boxAndWait(EditLink &link, QMessageBox::Icon icon, const QString &text);

    // GUI thread: a fresh cancel flag for a job that may be stopped midway, and the stop.
    EditLink::CancelFlag newCancel();
    void cancelStepping();

    // GUI thread: a message line (time + " " + text) to Errors and the log.
    void message(const QString &text);
    // GUI thread: a window-modal box that nothing waits for.
    void box(QMessageBox::Icon icon, const QString &text, std::function<void()> closed = {});

private:
    void windUp(const QString &error);

    Parts m_parts;
    State m_state = State::Idle;
    int m_panel = 0; // tag of the panel shown, 0 when none
    EditLink::CancelFlag m_cancel;
};

} // namespace kestrel
