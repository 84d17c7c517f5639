#pragma once

#include <QByteArray>
#include <QObject>

class QLineEdit;

namespace kestrel {

class EditSession;

// The fields of the calibration page that hold a text or a stepped value: their context
// menu, the text-entry panel `Pizm1`, the step panel `PIzm2`, and the X of all three
// panels. Every exchange runs as a job of the link thread; the handlers only post.
class ParameterEditController : public QObject
{
public:
    ParameterEditController(EditSession &session, QObject *parent = nullptr);

    void Frame2LE1ContextPopup(QLineEdit *field);
    void N1Click();
    void Ok1Click();
    void N2Click();
    void MinusClick();
    void PlusClick();
    void Ok2Click();
    // `esc1`, `esc2`, `esc3` and Escape in the panels' lines: the panel by its Tag.
    void esc1Click(int tag);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void step(char direction);

    EditSession &m_session;
    QByteArray m_readText; // the text value as read when the panel opened, whole
};

} // namespace kestrel
