/*
 * Builds the help folder list, resolves a help context to a local file URL, and words the message
 * shown when nothing could open a page.
 */
#include "shared_widgets/help_pages.h"

#include <QDir>
#include <QFileInfo>

namespace travesko::desktop {

QStringList helpFolders(const QString &programDir)
{
    QStringList folders { QDir(programDir).filePath(QStringLiteral("help")) };
#ifdef TRAVESKO_DATA_DIR
    folders.append(QStringLiteral(TRAVESKO_DATA_DIR "/help"));
#endif
    return folders;
}

QUrl helpPageFor(int context, const QStringList &folders)
{
    // Names are the outer loop and folders the inner one, so context 110 tries context-110.html in
    // every folder before any index.html, and a data-folder page beats the program folder's index.
    for (const QString &name : { QStringLiteral("context-%1.html").arg(context), QStringLiteral("index.html") }) {
        for (const QString &folder : folders) {
            const QFileInfo page(QDir(folder).filePath(name));
            if (page.isFile())
                return QUrl::fromLocalFile(page.absoluteFilePath());
        }
    }
    return {};
}

QString helpNotOpenedText(const QString &file)
{
    return QStringLiteral("No program to show help pages was found on this desktop (xdg-open, from the package "
                          "xdg-utils, or a web browser). The help page is %1")
        .arg(file);
}

} // namespace travesko::desktop
