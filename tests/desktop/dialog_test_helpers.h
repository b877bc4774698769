#pragma once
// What the dialog tests share: controls found by object name (a missing one
// fails the test), clicks through the button's own click(), and a wait that
// turns the event loop until a condition holds.

#include <QAbstractButton>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

namespace travesko::desktop::dialog_test {

template <class T> T *find(const QWidget &dialog, const QString &name)
{
    T *w = dialog.findChild<T *>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
}

template <class T> T *find(const QWidget &dialog, const char *name)
{
    return find<T>(dialog, QString::fromLatin1(name));
}

inline void click(const QWidget &dialog, const QString &name) { find<QAbstractButton>(dialog, name)->click(); }
inline void click(const QWidget &dialog, const char *name) { click(dialog, QString::fromLatin1(name)); }

inline QStringList names(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *name : list)
        out.append(QString::fromLatin1(name));
    return out;
}

// Turns the event loop until `done`, for at most a generous minute.
inline bool waitFor(const std::function<bool()> &done)
{
    for (int i = 0; i < 6000 && !done(); ++i)
        QTest::qWait(10);
    return done();
}

} // namespace travesko::desktop::dialog_test
