/*
 * Starts the unit's tests, for a click and for a remote request alike. Both go through runTest,
 * which turns the button's Tag into a command byte, asks the gate, disables the page and posts the
 * action. The end callback enables the page again and then passes on the result. Without a gate,
 * the Tag and the button's enabled state alone decide.
 */
#include "ui/actions/StatusTests.h"

#include "common/Clock.h"
#include "monitor/UnitActions.h"
#include "commands/UnitCommands.h"
#include "monitor/UserAction.h"
#include "records/MessageLog.h"
#include "ui/Form1Layout.h"

#include <QPushButton>
#include <QTabWidget>

namespace kestrel {

StatusTests::StatusTests(ui::Form1Layout &form, ActionRunner &actions, QObject *parent)
    : QObject(parent), m_form(form), m_actions(actions)
{
    for (QPushButton *button : {m_form.TestButton1, m_form.TestButton2, m_form.TestButton3})
        connect(button, &QPushButton::clicked, this, [this, button] { TestButton1Click(button); });
}

char StatusTests::commandOfTag(int tag)
{
    switch (tag) {
    case 1:
        return 'A';
    case 2:
        return 'U';
    case 3:
        return 'W';
    default:
        return '\0';
    }
}

void StatusTests::TestButton1Click(QPushButton *button)
{
    runTest(button, {});
}

bool StatusTests::runTest(QPushButton *button, std::function<void(bool done)> done)
{
    // A button without a Tag property yields 0 here, which maps to '\0' and starts nothing.
    const char command = commandOfTag(button->property("Tag").toInt());
    if (command == '\0' || !button->isEnabled())
        return false; // a click queued behind the one that took the page out of reach
    const QString caption = button->text();
    if (m_gate) {
        // The gate wants a name but only the byte is known, so the table is searched for it: Tag 2
        // gives 'U', and the Test entry whose bytes begin with 'U' supplies nutName. If no entry
        // matches, the gate is not asked.
        for (const UnitCommand &c : unitCommands()) {
            if (c.kind != CommandKind::Test || c.bytes[0] != command)
                continue;
            if (const std::optional<QString> refusal = m_gate(c.nutName)) {
                ActionServices &services = m_actions.services();
                services.appendToErrors(messageLine(
                    services.clock.now(), QStringLiteral(" %1: %2").arg(caption, *refusal), services.locale));
                return false;
            }
        }
    }
    auto confirmed = std::make_shared<std::atomic<bool>>(false);
    // Disabled before the action is posted, so that a second click already in the queue finds its
    // button disabled and stops at the check above.
    m_form.Page->setEnabled(false);
    m_actions.run(unitactions::unitTest(command, caption, confirmed),
                  [this, done, confirmed](ActionOutcome outcome) {
                      m_form.Page->setEnabled(true);
                      // A click passes an empty function, so there may be nobody to tell.
                      if (done)
                          done(outcome == ActionOutcome::Done && confirmed->load());
                  });
    return true;
}

} // namespace kestrel
