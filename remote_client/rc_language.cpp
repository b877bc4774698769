#include "remote_client/rc_language.h"

namespace travesko::rc {

void registerRemoteClientTexts(desktop::TextRegistry &registry)
{
    desktop::TextRegistry all;
    desktop::registerBuiltInTexts(all);
    for (const QString &name : all.Names()) {
        registry.registerText(name, all.englishText(name));
        // The names after it (the desktop's tab captions and later ones)
        // belong to windows the client does not have.
        if (name == u"RestartAfterCopyTo")
            break;
    }
    // The host's line in the status bar.
    registry.registerText(QStringLiteral("SelectedHostStatus"), all.englishText(QStringLiteral("SelectedHostStatus")));
}

} // namespace travesko::rc
