/*
 * Opens window-modal message boxes that return at once and report the answer through a callback.
 */
#include "ui/MessageBoxes.h"

#include <QMessageBox>

namespace kestrel::ui {

void openWarning(QWidget *parent, const QString &text, std::function<void()> closed)
{
    auto *box =
        new QMessageBox(QMessageBox::Critical, QStringLiteral("Внимание!"), text, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("WarningBox"));
    box->setAccessibleName(QStringLiteral("Внимание!"));
    // The caller gets no pointer to the box, so it deletes itself once closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // finished is emitted for OK, Escape and the title bar alike, so the callback runs however the
    // user closes the box. It may be empty.
    QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)] {
        if (closed)
            closed();
    });
    box->open();
}

void openConfirmation(QWidget *parent, const QString &caption, const QString &text,
                      std::function<void(bool ok)> answered)
{
    auto *box =
        new QMessageBox(QMessageBox::NoIcon, caption, text, QMessageBox::Ok | QMessageBox::Cancel, parent);
    box->setObjectName(QStringLiteral("ConfirmationBox"));
    box->setAccessibleName(caption);
    box->setDefaultButton(QMessageBox::Ok);
    box->setEscapeButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Any result but OK, Escape included, gives false. Unlike in openWarning, the callback must
    // hold a function.
    QObject::connect(box, &QMessageBox::finished, box,
                     [answered = std::move(answered)](int result) { answered(result == QMessageBox::Ok); });
    box->open();
}

} // namespace kestrel::ui
