#include "common/Clock.h"
#include "ui/CloseOnSignals.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrel"));
    kestrel::SystemClock clock;
    kestrel::TForm1 window(clock, QDir::currentPath());
    kestrel::ui::CloseOnSignals closeOnSignals(&window);
    window.show();
    return app.exec();
}
