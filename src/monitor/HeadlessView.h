#pragma once

#include "monitor/MonitorView.h"

#include <QString>
#include <cstdio>
#include <mutex>

namespace kestrel {

// The monitor's view without a window: each message and each change of the search's state is
// one UTF-8 line on standard output (journald keeps them for a service). The boxes the window
// would show become lines too; nobody is there to close them, so the search goes on at once.
class HeadlessView : public MonitorView
{
public:
    explicit HeadlessView(std::FILE *out = stdout) : m_out(out) {}

    void showMessage(const QString &line) override;

    void setLabel(const QString &text) override;
    void setBar(int) override {}
    void showBusyPort(const QString &portName) override;
    void showModelWarning() override;
    void setModelField(const QString &) override {}
    void setStatusText(const QString &text) override;
    void setGeneration(int) override {}
    void showWorkingWindow() override {}
    void showNoPermission(const QString &portName, const QString &text) override;
    void notePortUnavailable(const QString &, const QString &) override {}

private:
    void print(const QString &line);

    std::FILE *m_out;
    std::mutex m_mutex; // guards m_lastLabel and the lines' order on m_out
    QString m_lastLabel;
};

} // namespace kestrel
