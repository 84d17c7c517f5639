/*
 * Turns the search's view calls into data a test can check: texts and port names pile up in lists
 * in call order, warnings are counted, and the bar and generation keep just their latest value.
 * Writers and get() share one mutex.
 */
#pragma once

#include "protocol/SearchView.h"

#include <QStringList>
#include <functional>
#include <mutex>

// Records what the search shows. Called on the link thread, read by the test thread.
class RecordingSearchView : public kestrel::SearchView
{
public:
    void setLabel(const QString &text) override { add(labels, text); }
    void setBar(int position) override
    {
        std::lock_guard lock(mutex);
        bar = position;
    }
    void showBusyPort(const QString &portName) override { add(busyBoxes, portName); }
    void showNoPermission(const QString &portName, const QString &text) override
    {
        // The name goes in first, under a lock of its own, so a reader waiting for both should
        // wait for the text.
        add(permissionBoxes, portName);
        add(permissionTexts, text);
    }
    void notePortUnavailable(const QString &portName, const QString &text) override
    {
        add(unavailableNotes, portName);
        add(unavailableTexts, text);
    }
    void showModelWarning() override
    {
        std::lock_guard lock(mutex);
        ++warnings;
    }
    void setModelField(const QString &text) override { add(modelFields, text); }
    void setStatusText(const QString &text) override { add(statusTexts, text); }
    void setGeneration(int g) override
    {
        std::lock_guard lock(mutex);
        generation = g;
    }
    void showWorkingWindow() override
    {
        {
            std::lock_guard lock(mutex);
            working = true;
        }
        // Runs on the calling thread after the lock is released, so the callback may use get();
        // std::mutex is not recursive.
        if (onWorkingWindow)
            onWorkingWindow();
    }
    // What the user does the moment the working window appears (set before the search runs).
    std::function<void()> onWorkingWindow;

    // Takes a reference to one of this object's fields, as in get(labels), and copies it only once
    // the lock is held.
    template <typename T> T get(const T &field) const
    {
        std::lock_guard lock(mutex);
        return field;
    }

    mutable std::mutex mutex; // guards every field below
    QStringList labels, busyBoxes, modelFields, statusTexts;
    QStringList permissionBoxes, permissionTexts, unavailableNotes, unavailableTexts;
    int bar = 0;
    int warnings = 0;
    int generation = 0;
    bool working = false;

private:
    // Locks by itself, so callers must not hold the mutex.
    void add(QStringList &list, const QString &text)
    {
        std::lock_guard lock(mutex);
        list.append(text);
    }
};
