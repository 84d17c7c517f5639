#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <memory>

namespace kestrel {

class ActionSteps;
class EditSession;

// The calibration registers "0", "4", "5", "6": the register panel `PIzm3`, its arrows,
// its hexadecimal line and the stepping of a register to the value asked for, one step
// command at a time, as a job of the link thread.
class RegisterEditController : public QObject
{
public:
    // Steps a single OK makes at most: one full turn of the byte.
    static constexpr int kMaxSteps = 256;

    RegisterEditController(EditSession &session, QObject *parent = nullptr);

    void N3Click();
    void UpDownChangingEx(int newPosition);
    void UpDownClick();
    void Ok3Click();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What one OK asks for, taken on the GUI thread when it is pressed.
    struct Plan
    {
        char command;
        int generation;
        char direction; // `Direction` at the press
        QString typed;
        QString targetText; // what a reply is compared with
        int target;
    };
    void stepToTarget(ActionSteps &steps, const Plan &plan);
    void setStepInputEnabled(bool enabled);
    bool Text3KeyPress(QObject *watched, QEvent *event);
    bool PIzm3MouseDown(QEvent *event);

    EditSession &m_session;
    QPoint m_dragOffset;
    bool m_dragging = false;
};

} // namespace kestrel
