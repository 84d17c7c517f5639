/*
 * Builds the Russian messages for a port that cannot be used, filling names into fixed templates.
 * The permission text starts with a common sentence and adds one of three remedies, chosen from
 * the PermissionFix.
 */
#include "protocol/PortProblemTexts.h"

namespace kestrel {

QString busyPortText(const QString &portName)
{
    return QStringLiteral("Kestrel обнаружила, что порт %1 занят другой программой. Закройте её для "
                          "освобождения порта.")
        .arg(portName);
}

QString noPermissionText(const QString &portName, const QString &devicePath, const PermissionFix &fix)
{
    QString text = QStringLiteral("Kestrel не может открыть порт %1 (%2): нет прав доступа к устройству.\n\n")
                       .arg(portName, devicePath);
    // Tested first, because both remedies below name the group. Each arg() call applies to its own
    // literal before the join, so a "%" in names already inserted is not read as a placeholder.
    if (fix.group.isEmpty()) {
        return text + QStringLiteral("Попросите администратора разрешить пользователю %1 чтение и запись "
                                     "этого устройства, затем выйдите из системы и войдите снова.")
                          .arg(fix.user);
    }
    if (fix.needsNewLoginOnly) {
        return text + QStringLiteral("Пользователь %1 уже входит в группу %2, но текущий сеанс начат раньше. "
                                     "Выйдите из системы и войдите снова.")
                          .arg(fix.user, fix.group);
    }
    // Both markers occur twice and arg() fills each occurrence. The -a keeps the user's other
    // supplementary groups, which -G alone would replace.
    return text + QStringLiteral("Устройство принадлежит группе %1. Добавьте пользователя %2 в эту группу:\n"
                                 "    sudo usermod -aG %1 %2\n"
                                 "затем выйдите из системы и войдите снова.")
                      .arg(fix.group, fix.user);
}

QString unavailablePortText(const QString &portName, const QString &devicePath, OpenFailure why)
{
    if (why == OpenFailure::NotATerminal)
        return QStringLiteral(" порт %1: %2 не является последовательным портом").arg(portName, devicePath);
    return QStringLiteral(" порт %1: устройство %2 не найдено").arg(portName, devicePath);
}

} // namespace kestrel
