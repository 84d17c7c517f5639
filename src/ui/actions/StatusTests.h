#pragma once

#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QPushButton;

namespace kestrel {

class ActionRunner;
namespace ui {
struct Form1Layout;
}

// The UPS's own tests on the status page: indicator and sound, simulated power failure,
// battery self-test. One handler for the three buttons; the button's Tag picks the command.
class StatusTests : public QObject
{
    Q_OBJECT

public:
    StatusTests(ui::Form1Layout &form, ActionRunner &actions, QObject *parent = nullptr);

    // The command of a test button's Tag: 1 "A", 2 "U", 3 "W"; 0 for any other Tag.
    static char commandOfTag(int tag);

    void TestButton1Click(QPushButton *button);
    // The same test asked for from elsewhere; `done` learns at the wind-up whether the unit
    // confirmed it ("OK"). False when the button is out of reach (an action runs) or the gate
    // refused it, and nothing was started.
    bool runTest(QPushButton *button, std::function<void(bool done)> done);

    // Why a command (by its NUT name) may not start now; nothing when it may. Consulted before
    // every test; a refusal is one line in the message list.
    using Gate = std::function<std::optional<QString>(QByteArrayView nutName)>;
    void setGate(Gate gate) { m_gate = std::move(gate); }

private:
    ui::Form1Layout &m_form;
    ActionRunner &m_actions;
    Gate m_gate;
};

} // namespace kestrel
