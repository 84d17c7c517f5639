#pragma once

#include "monitor/UserAction.h"

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class QWidget;

namespace kestrel {

class ReplyDisplay;
namespace ui {
struct Form1Layout;
}

// What the three edit panels share: the field being edited, the one edit that may be open at
// a time, and how its steps run as user actions. An edit spans several actions (opening the
// panel, each "-" or "+", OK or X); polling stays paused and `Page` disabled between them, and
// whichever of them fails winds the whole edit up. GUI thread, except the helpers that take
// the steps of a running action, which run on the link thread.
class EditSession : public QObject
{
public:
    EditSession(ui::Form1Layout &form, ReplyDisplay &display, ActionRunner &actions,
                std::function<int()> generation, QObject *parent = nullptr);

    // The command character of the field whose menu was asked for last; it stays set after
    // the edit. The step direction of a register edit, 0 until first chosen.
    char EditCommand = 0;
    char Direction = 0;

    // Where the edit stands. Only Idle lets an edit open; only Open takes the panel's
    // OK, X, "-" and "+"; Stepping takes X (which stops the stepping first).
    enum class State { Idle, Opening, Open, Stepping, Closing };
    State state() const { return m_state; }
    int openPanel() const { return m_panel; }
    // GUI thread, at the click that opens a panel: Opening, and the pages out of reach.
    void beginOpening();
    // GUI thread, at the click that closes panel `tag` (OK or X): Closing, and the panel's
    // controls out of reach until it hides.
    void beginClosing(int tag);
    // The panel with this tag is shown and takes input.
    void opened(int tag);
    void setState(State state) { m_state = state; }

    int generation() const { return m_generation(); }
    ui::Form1Layout &form() { return m_form; }
    ReplyDisplay &display() { return m_display; }
    QWidget *panel(int tag) const;

    // Runs `body` as one action. When it ends in any way but done, the edit is wound up: polling
    // resumed, `Page` enabled, every panel hidden (a failed write has shown its message). A
    // body that ends done leaves polling as it left it. Returns the action's cancel token.
    // `ended`, when given, learns how the action ended, after the wind-up.
    std::shared_ptr<CancelToken> run(ActionRunner::Body body, std::function<void(ActionOutcome)> ended = {});

    // The register stepping under way, and X's way to stop it after the step under way.
    void setStepping(std::shared_ptr<CancelToken> token) { m_stepping = std::move(token); }
    void cancelStepping()
    {
        if (m_stepping)
            m_stepping->cancel();
    }

    // Link thread, inside a body: the shared first steps of opening a panel (pause, 150 ms,
    // drain into CheckAlerts, `afterDrain`); `beginOpening` has disabled `Page` at the click.
    void beginEdit(ActionSteps &steps, std::chrono::milliseconds afterDrain);
    // Link thread: 100 ms, drain into CheckAlerts, then finishPanel.
    void closePanel(ActionSteps &steps, int tag);
    // Link thread: the panel hidden, `Page` enabled, polling resumed.
    void finishPanel(ActionSteps &steps, int tag);
    // Link thread: a window-modal box; the action waits until it is closed.
    void boxAndWait(ActionSteps &steps, QMessageBox::Icon icon, const QString &text);

    // Link thread: the edited parameter was just read, so the unit's "-" and "+" act on it. A
    // status read since (with a server on, while the panel waits) selects another: then
    // selectionKept() is false and the next step reads the parameter again first.
    void selected();
    bool selectionKept() const;

    // GUI thread: a message line (time + " " + text) to Errors and the log.
    void message(const QString &text);
    // GUI thread: a window-modal box that nothing waits for.
    void box(QMessageBox::Icon icon, const QString &text, std::function<void()> closed = {});

private:
    void windUp(ActionOutcome outcome);
    void hidePanel(int tag);

    ui::Form1Layout &m_form;
    ReplyDisplay &m_display;
    ActionRunner &m_actions;
    std::function<int()> m_generation;
    State m_state = State::Idle;
    int m_panel = 0; // tag of the panel shown, 0 when none
    std::shared_ptr<CancelToken> m_stepping;
    std::uint64_t m_statusReadsAtSelect = 0; // link thread
};

} // namespace kestrel
