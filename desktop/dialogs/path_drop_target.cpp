/*
 * Turns drags of local files into a pathsDropped signal by filtering the drag events of one widget
 * and, if asked, of its drop-taking children.
 */
#include "desktop/dialogs/path_drop_target.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace travesko::desktop {

QStringList localPathsOf(const QMimeData *data)
{
    QStringList paths;
    // Null data or data without URLs give an empty list, which makes the filter decline the drag.
    if (!data || !data->hasUrls())
        return paths;
    const QList<QUrl> urls = data->urls();
    for (const QUrl &url : urls) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths << url.toLocalFile();
    }
    return paths;
}

PathDropTarget::PathDropTarget(QWidget *target, bool withChildren)
    : QObject(target)
{
    target->setAcceptDrops(true);
    target->installEventFilter(this);
    if (!withChildren)
        return;
    // Only children that already take drops are watched; children made after this constructor are
    // not.
    const QList<QWidget *> children = target->findChildren<QWidget *>();
    for (QWidget *child : children) {
        if (child->acceptDrops())
            child->installEventFilter(this);
    }
}

bool PathDropTarget::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        // Returning false leaves a drag without local paths to the watched widget itself.
        if (localPathsOf(drag->mimeData()).isEmpty())
            return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const QStringList paths = localPathsOf(drop->mimeData());
        if (paths.isEmpty())
            return false;
        drop->acceptProposedAction();
        // Emitted after accepting; an empty list never reaches the signal.
        emit pathsDropped(paths);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace travesko::desktop
