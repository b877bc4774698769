#pragma once
// Files and folders dropped from the file manager ("text/uri-list" with file
// URLs). A PathDropTarget watches one widget (and, when asked, every child that
// would take the drop itself, such as a line edit) and hands on the local
// paths of a drop; drags that carry no local path are not accepted.

#include <QObject>
#include <QStringList>

class QMimeData;
class QWidget;

namespace travesko::desktop {

// The local paths of the data's URLs, in order; other URLs are skipped.
QStringList localPathsOf(const QMimeData *data);

class PathDropTarget : public QObject {
    Q_OBJECT
public:
    // Becomes a child of `target`, so it lives as long as the widget does.
    explicit PathDropTarget(QWidget *target, bool withChildren = false);

signals:
    void pathsDropped(const QStringList &paths);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace travesko::desktop
