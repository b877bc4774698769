#include "common/logs/html_defaults.h"

#include "platform/compat/delphi_strings.h"

#include <QFileInfo>

namespace travesko {

namespace {

void replaceWith(ThreadStringList &list, const QStringList &lines)
{
    auto locked = list.lock();
    locked.list() = lines;
}

bool isStandardProgram(const QString &exeFileName)
{
    const QString name = QFileInfo(exeFileName).fileName();
    for (const char *standard : { "Travesko", "Travesko.exe", "TraveskoSrv", "TraveskoSrv.exe" })
        if (compat::sameText(name, QLatin1String(standard)))
            return true;
    return false;
}

} // namespace

void setDefaultHtmlHead(ThreadStringList &list)
{
    replaceWith(list,
        {
            QStringLiteral("<HEAD>"),
            QStringLiteral("<TITLE>Travesko Kargolin</TITLE>"),
            QStringLiteral("<STYLE type=\"text/css\">"),
            QStringLiteral("<!--"),
            QStringLiteral("body     { background-color:#404040; }"),
            QStringLiteral("body,td  { font-family: tahoma, helvetica; font-size: 11px; color: #dcdcdc; }"),
            QStringLiteral(".carea   { line-height: 20px; }"),
            QStringLiteral("a        { color: #55AAFF; text-decoration: none; }"),
            QStringLiteral("a:hover  { text-decoration: underline; }"),
            QStringLiteral("a.llink  { color: #ffffff; font-size: 11px; }"),
            QStringLiteral("-->"),
            QStringLiteral("</STYLE>"),
            QStringLiteral("</HEAD>"),
        });
}

void setDefaultHtmlBodyTop(ThreadStringList &list, const QString &exeFileName, const QString &baseName)
{
    const QString first = isStandardProgram(exeFileName)
        ? QStringLiteral("<font size=\"5\"><font color=\"#FF8000\">TRAV</font><font color=\"#dcdcdc\">ESKO</font>")
        : QStringLiteral("<font size=\"5\"><font color=\"#FF8000\">") + baseName + QStringLiteral("</font>");
    replaceWith(list,
        {
            first,
            QStringLiteral("<font color=\"#dcdcdc\"> RunTime Log </font></font>"),
            QStringLiteral("<br />"),
        });
}

void setDefaultHtmlBodyBot(ThreadStringList &list) { replaceWith(list, { QStringLiteral("<hr />") }); }

} // namespace travesko
