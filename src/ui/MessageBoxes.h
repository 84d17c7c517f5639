#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace kestrel::ui {

// Boxes are window-modal and open without a nested event loop: the window keeps painting,
// the link thread keeps running and closing the window still works. The callback runs once,
// when the user has answered.

// The error box "Внимание!" with the button OK.
void openWarning(QWidget *parent, const QString &text, std::function<void()> closed);

// A question with OK and Cancel and no icon; `answered(true)` for OK.
void openConfirmation(QWidget *parent, const QString &caption, const QString &text,
                      std::function<void(bool ok)> answered);

} // namespace kestrel::ui
