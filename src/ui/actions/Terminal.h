#pragma once

#include <QObject>

class QKeyEvent;

namespace kestrel {

class ActionRunner;
namespace ui {
struct Form1Layout;
}

// The terminal page: every character key typed in the terminal or in the command reference
// goes to the UPS as one byte, and the terminal shows the key and the reply. Keys typed while
// earlier ones still wait for their replies are sent in turn, one exchange at a time.
class Terminal : public QObject
{
    Q_OBJECT

public:
    // Keys waiting for their turn at the most; further keys are dropped with one message.
    static constexpr int kMaxWaitingKeys = 64;

    Terminal(ui::Form1Layout &form, ActionRunner &actions, QObject *parent = nullptr);

    // True when the key was taken (sent or dropped) and must not reach the text.
    bool Memo1KeyPress(const QKeyEvent &event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ui::Form1Layout &m_form;
    ActionRunner &m_actions;
    int m_waiting = 0;           // keys posted whose lines are not shown yet
    bool m_dropReported = false; // the current overflow has been reported
};

} // namespace kestrel
