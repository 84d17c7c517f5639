/*
 * Lines are kept in arrival order under one mutex: showMessage() appends and all() hands back a
 * copy, so a test can look at the list repeatedly while another thread still adds to it.
 */
#pragma once

#include "monitor/MonitorView.h"

#include <QStringList>
#include <mutex>

// A monitor's view without a window: it keeps the message lines (from any thread) and ignores
// the rest.
class MessageListView : public kestrel::MonitorView
{
public:
    void showMessage(const QString &line) override
    {
        std::lock_guard lock(m_mutex);
        m_messages << line;
    }
    void setLabel(const QString &) override {}
    void setBar(int) override {}
    void showBusyPort(const QString &) override {}
    void showModelWarning() override {}
    void setModelField(const QString &) override {}
    void setStatusText(const QString &) override {}
    void setGeneration(int) override {}
    void showWorkingWindow() override {}
    void showNoPermission(const QString &, const QString &) override {}
    void notePortUnavailable(const QString &, const QString &) override {}
    void setUnitPort(const QString &, const QString &, const QString &) override {}

    QStringList all() const
    {
        // The copy is made before the guard lets go, so a line added later does not change the
        // list the caller holds.
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

private:
    mutable std::mutex m_mutex; // guards m_messages
    QStringList m_messages;
};
