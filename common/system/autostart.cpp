#include "common/system/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace travesko {

namespace {

constexpr int kWriteMode = 1;

bool hasControlCharacter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// A name that stays inside the autostart folder.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !hasControlCharacter(name);
}

// The string escapes of a desktop entry value: "\\" for a backslash. Control
// characters never get here.
QString escapeStringValue(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    return escaped;
}

QByteArray entryContent(const QString &valueName, const QString &valueText)
{
    const QString content = QStringLiteral("[Desktop Entry]\n"
                                           "Type=Application\n"
                                           "Version=1.0\n"
                                           "Name=%1\n"
                                           "Exec=%2\n"
                                           "Terminal=false\n"
                                           "X-GNOME-Autostart-enabled=true\n")
                                .arg(escapeStringValue(valueName), desktopExecArgument(valueText));
    return content.toUtf8();
}

} // namespace

QString autostartEntryPath(const QString &valueName, const QString &root)
{
    return QDir(root).filePath(
        QString::fromUtf16(kAutostartDir) + QLatin1Char('/') + valueName + QLatin1String(".desktop"));
}

QString desktopExecArgument(const QString &text)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    const bool needsQuotes
        = text.isEmpty() || std::any_of(text.cbegin(), text.cend(), [](QChar c) { return reserved.contains(c); });
    QString argument;
    argument.reserve(text.size() + 2);
    for (const QChar c : text) {
        if (needsQuotes
            && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')))
            argument.append(QLatin1Char('\\'));
        argument.append(c);
        if (c == QLatin1Char('%'))
            argument.append(QLatin1Char('%'));
    }
    if (needsQuotes)
        argument = QLatin1Char('"') + argument + QLatin1Char('"');
    return escapeStringValue(argument);
}

bool setRunAtStartup(const QString &valueName, const QString &valueText, int mode, const QString &root)
{
    if (!isPlainFileName(valueName))
        return false;
    const QString path = autostartEntryPath(valueName, root);
    if (!QFileInfo(QFileInfo(path).absolutePath()).isDir())
        return false;

    if (mode != kWriteMode)
        return QFile::remove(path);

    if (valueText.isEmpty() || hasControlCharacter(valueText))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(entryContent(valueName, valueText));
    file.setPermissions(
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    return file.commit() && QFileInfo::exists(path);
}

} // namespace travesko
