#pragma once
// Helpers of the dialog tests: a context with the recording prompts, a
// synthetic file-manager drop, and a lookup that fails the test by name.

#include "desktop/dialogs/dialog_base.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

namespace travesko::test {

struct DialogFixture {
    desktop::RecordingPrompts prompts;
    desktop::DialogContext context()
    {
        desktop::DialogContext context;
        context.prompts = &prompts;
        return context;
    }
};

// A drag enter and a drop of `paths` as file URLs on `target`; answers
// whether the drag was accepted.
inline bool dropPaths(QWidget *target, const QStringList &paths)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return true;
}

template <class T> T *named(const QObject *parent, const char *name)
{
    T *child = parent->findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

} // namespace travesko::test
