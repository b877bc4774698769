#pragma once
// What the browser panel's tests against real servers share: the wait for a
// server's answer, files written and read in the servers' roots and the
// target folders, and the names the panel lists.

#include "ftp_browser/browser_panel.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace travesko::ftpbrowser {

inline constexpr int kWaitMs = 30000;

inline void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QStringList Names(FtpBrowserPanel &panel)
{
    QStringList names;
    for (int r = 0; r < panel.model().rowCount(); ++r)
        names.append(panel.model().entry(r).name);
    return names;
}

} // namespace travesko::ftpbrowser
