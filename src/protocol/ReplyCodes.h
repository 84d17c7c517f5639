#pragma once

#include <QString>

namespace kestrel {

// The text shown for a command's reply. An empty reply becomes "NA". The coded answers of
// "s" (sensitivity) and "k" (alarm delay) are decided by their first character, those of "E"
// (self-test interval) and "Q" (status flags) by the whole reply; a reply that matches no
// code, and the reply of any other command, passes unchanged. No decoded text is itself a
// code, so decoding a decoded text again leaves it as it is.
QString decodeReplyText(char command, const QString &reply);

// The day-table column a command's reply is recorded in: 1 mains voltage ('L'),
// 2 internal temperature ('C'), 3 battery voltage ('B'); 0 for every other command.
int readingColumn(char command);

// The command whose reply the tray shows for a tray choice 1..3; 0 for any other value.
char trayCommand(int trayValue);

} // namespace kestrel
