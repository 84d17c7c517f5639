#include "common/ThreadRole.h"

#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>

namespace kestrel {

namespace {

// A window exists only under a GUI application; a console program has no GUI thread.
const QCoreApplication *guiApplication()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app != nullptr && app->inherits("QGuiApplication") ? app : nullptr;
}

} // namespace

bool onGuiThread()
{
    const QCoreApplication *app = guiApplication();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void refuseGuiThread(const char *function)
{
    if (onGuiThread())
        qFatal("Kestrel: %s waits for the UPS and must not run on the GUI thread", function);
}

void requireGuiThread(const char *function)
{
    if (guiApplication() != nullptr && !onGuiThread())
        qFatal("Kestrel: %s touches the window and must run on the GUI thread", function);
}

} // namespace kestrel
