#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>
#include <vector>

namespace kestrel {

// The characters a UPS sends unasked when something happens: ! # $ % & * + = ? |
// The double quote, which lies between "!" and "#", is not one of them.
bool isAlertChar(char c);

// The message text of an alert character, beginning with a blank (" сбой сети" for "!");
// empty for any other character.
QString alertText(char c);

// The last alert character of a text, if any. Input drained between replies reports only
// its last alert.
std::optional<char> lastAlert(QByteArrayView text);

// The alert characters of input drained between replies that no reply can have sent: those that
// begin a line or stand alone. A reply that came late (a terminal command's, or the reply to a
// command an action did not wait for) may hold alert characters as text, as the command list of
// "a" does, but it never begins with one.
QByteArray unaskedAlerts(QByteArrayView drained);

// The same for input taken in pieces as it comes: a line goes on from one piece to the next.
class UnaskedAlerts
{
public:
    QByteArray take(QByteArrayView piece);

private:
    bool m_lineBegins = true; // nothing but alert characters since the last line end
};

struct AlertSplit
{
    QString rest;             // the text without its alert characters, in order
    std::vector<char> alerts; // the alert characters, in the order they came
};

// Separates the alert characters mixed into a reply from the reply itself.
AlertSplit splitAlerts(const QString &text);

} // namespace kestrel
