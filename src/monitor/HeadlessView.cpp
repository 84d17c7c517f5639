#include "monitor/HeadlessView.h"

#include "protocol/ModelTable.h"
#include "protocol/PortProblemTexts.h"

namespace kestrel {

void HeadlessView::print(const QString &line)
{
    // A line break inside a message would split it into two journal entries.
    QString flat = line;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' '));
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray bytes = flat.trimmed().toUtf8() + '\n';
    const std::lock_guard lock(m_mutex);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), m_out);
    std::fflush(m_out);
}

void HeadlessView::showMessage(const QString &line)
{
    print(line);
}

void HeadlessView::setLabel(const QString &text)
{
    // The search repeats its labels every round while no unit answers: each once in a row.
    {
        const std::lock_guard lock(m_mutex);
        if (text == m_lastLabel)
            return;
        m_lastLabel = text;
    }
    print(text);
}

void HeadlessView::showBusyPort(const QString &portName)
{
    print(busyPortText(portName));
}

void HeadlessView::showModelWarning()
{
    print(QString::fromUtf8(kModelWarningText));
}

void HeadlessView::setStatusText(const QString &text)
{
    print(text);
}

void HeadlessView::showNoPermission(const QString &, const QString &text)
{
    print(text);
}

} // namespace kestrel
