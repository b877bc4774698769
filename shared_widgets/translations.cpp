#include "shared_widgets/translations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <algorithm>

#ifndef TRAVESKO_DATA_DIR
#define TRAVESKO_DATA_DIR "/usr/local/share/travesko"
#endif

namespace travesko::desktop {

bool TextRegistry::registerText(const QString &name, const QString &englishText)
{
    if (m_entries.contains(name))
        return false;
    m_entries.insert(name, Entry { englishText, englishText });
    m_order.append(name);
    return true;
}

QString TextRegistry::Text(const QString &name) const
{
    const auto it = m_entries.constFind(name);
    return it == m_entries.cend() ? name : it->current;
}

QString TextRegistry::englishText(const QString &name) const
{
    const auto it = m_entries.constFind(name);
    return it == m_entries.cend() ? name : it->english;
}

bool TextRegistry::setText(const QString &name, const QString &text)
{
    const auto it = m_entries.find(name);
    if (it == m_entries.end())
        return false;
    it->current = text;
    return true;
}

void TextRegistry::resetToEnglish()
{
    for (Entry &entry : m_entries)
        entry.current = entry.english;
}

namespace {

struct BuiltInText {
    const char16_t *name;
    const char16_t *english;
};

// In registration order. The MP3 tag captions are registered under their own text.
constexpr BuiltInText kBuiltInTexts[] = {
    { u"StopScanTxt", u"Stop Scanning" },
    { u"StartScanTxt", u"Start Scanning" },
    { u"ExitScanTxt", u"Exit Scanning" },
    { u"TermThreadTxt", u"Terminating Threads.." },
    { u"CloseThreadTxt", u"Threads Terminated" },
    { u"RestartNeeded", u"Requires restart after change (due to threading)" },
    { u"ThreadNotTerminated", u"Thread did not terminate !" },
    { u"AreYouSure", u"Are you sure ?" },
    { u"LogNameAlreadyExists", u"LogName already exists, changing to " },
    { u"EnableRename", u"Enable Rename Files First.." },
    { u"FtpInListBox", u"Output Ftp Directory already in Listbox.." },
    { u"Win32InListBox", u"Output Directory already in Listbox.." },
    { u"MailInListBox", u"Mail Output already in Listbox.." },
    { u"IncludeDirNameFilter", u" Include Directory Name Filter" },
    { u"ExcludeDirNameFilter", u" Exclude Directory Name Filter" },
    { u"IncludeFilenameFilter", u" Include Filename Filter" },
    { u"ExcludeFilenameFilter", u" Exclude Filename Filter" },
    { u"IncludeFilesizeFilter", u" Include Filesize Filter" },
    { u"ExcludeFilesizeFilter", u" Exclude Filesize Filter" },
    { u"IncludeDirsizeFilter", u" Include Directory Size Filter (Win32)" },
    { u"ExcludeDirsizeFilter", u" Exclude Directory Size Filter (Win32)" },
    { u"IncludeFiledateFilter", u" Include Filedate Filter" },
    { u"ExcludeFiledateFilter", u" Exclude Filedate Filter" },
    { u"IncludeDirdateFilter", u" Include Directory Date Filter (Win32)" },
    { u"ExcludeDirdateFilter", u" Exclude Directory Date Filter (Win32)" },
    { u"PopupEvent", u"Travesko Popup Event" },
    { u"PopupOnSuccess", u"Popup On Success" },
    { u"PopupOnError", u"Popup On Error" },
    { u"PopupOnBkpSuccess", u"Popup On Backup Success" },
    { u"PopupOnBkpError", u"Popup On Backup Error" },
    { u"PopupOnVFSuccess", u"Popup On Verify Success" },
    { u"PopupOnVFError", u"Popup On Verify Error" },
    { u"SrvStarted", u"Service Started" },
    { u"SrvStopped", u"Service Stopped" },
    { u"SrvStartPending", u"Service Start Pending" },
    { u"SrvStopPending", u"Service Stop Pending" },
    { u"SrvRunning", u"Service Running" },
    { u"SrvContinuePending", u"Service Continue Pending" },
    { u"SrvPausePending", u"Service Pause Pending" },
    { u"SrvPaused", u"Service Paused" },
    { u"SrvUnknown", u"Service Unknown" },
    { u"SrvStatusUnknown", u"Service status unknown, install first.." },
    { u"SrvStopService", u"Service is running, stop service?" },
    { u"SrvStoppingService", u"Service is running, Stopping Service.." },
    { u"SrvStopError", u"Service Stop Error" },
    { u"SrvStartError", u"Service Start Error" },
    { u"ExitExportToSrv", u"Exit Export to Service" },
    { u"Export", u"Export" },
    { u"ExportError", u"Export Error" },
    { u"To", u"To" },
    { u"Successful", u"Successful" },
    { u"StartSrvAfterExport", u"Export Finished. Travesko Service is stopped, start Service?" },
    { u"StartingSrvAfterExport", u"Export Finished. Starting Service.." },
    { u"SrvStoppedAfterExport", u"Export Finished. Service stopped." },
    { u"SrvNone", u"Service TraveskoSrv.exe does not exist" },
    { u"SrvDirNone", u"Export to Travesko Service Directory does not exist" },
    { u"InputDir", u"Input Directory" },
    { u"OutputDir", u"Output Directory" },
    { u"InputSubDir", u"Input SubDirectory" },
    { u"FileName", u"File Name" },
    { u"FileNameWE", u"File Name without Extention" },
    { u"OutputFileName", u"Output File Name" },
    { u"SystemDate", u"System Date" },
    { u"FileDate", u"File Date" },
    { u"FileExt", u"File Extension" },
    { u"Adjustible", u"Adjustible" },
    { u"FileCrc", u"File Checksum" },
    { u"BeginEndPos", u"begin pos. - End pos." },
    { u"OutputIsInput", u"Output Destination is the same as Input. Are you sure?" },
    { u"MP3 ID3V2, Title", u"MP3 ID3V2, Title" },
    { u"MP3 ID3V2, Album", u"MP3 ID3V2, Album" },
    { u"MP3 ID3V2, Lead Artist", u"MP3 ID3V2, Lead Artist" },
    { u"MP3 ID3V2, Composer", u"MP3 ID3V2, Composer" },
    { u"MP3 ID3V2, Genre", u"MP3 ID3V2, Genre" },
    { u"MP3 ID3V2, Year", u"MP3 ID3V2, Year" },
    { u"MP3 ID3V2, Track", u"MP3 ID3V2, Track" },
    { u"WaitUntilCmdFinished", u"Option 'Wait until Command has finished' must be enabled" },
    { u"OneShot", u"One Shot" },
    { u"EachSecond", u"Each Second" },
    { u"EachMinute", u"Each Minute" },
    { u"EachHour", u"Each Hour" },
    { u"EachDay", u"Each Day" },
    { u"EachMonth", u"Each Month" },
    { u"EachYear", u"Each Year" },
    { u"NoItemSelected", u"No Item Selected" },
    { u"DisableRuleFirst", u"Disable Moving Rule First" },
    { u"DisableDesRuleFirst", u"Disable Destination Moving Rule First" },
    { u"RestartAfterCopyTo", u"You need to restart Travesko now" },
    { u"tabCommon", u" Common Options & Settings, these are common for all Moving Rules" },
    { u"tabRule", u" Moving Rule Options & Settings, these are unique for each Moving Rule" },
    { u"tabServer", u" Server Options & Settings" },
    { u"tabApplication", u" Application Options & Settings" },
    { u"DisableStabilizeFiles", u" Please disable 'Stabilize File' when using this option" },
    // Our own: the places of the setup pages and dialogs that come later.
    { kNotYetAvailableText, u"not yet available" },
    { kHeldNoScanText, u"is held: no scan starts until it is released" },
    { kAlreadyScanningText, u"is scanning already" },
    { kHeldNotStartedText, u"Held, not started:" },
    { kReleasedText, u"Released:" },
    { kScanAtNextCycleText, u"scans start at the next cycle" },
    { kScanWhenScanningOnText, u"scans start once scanning is switched on" },
    { u"ScanOffServiceRuns", u"Scanning is off: the service %1 runs already" },
    { u"RuleLockedHint", u"Disable the rule first to change its options" },
    { u"NoSourceFolder", u"No source folder: choose one on the Source page" },
    { u"SourceFolderMissing", u"Source folder %1 does not exist" },
    { u"NoDestination", u"No destination: add one on the Destination page" },
    { u"FolderMissingAsk", u"The folder %1 does not exist. Take it all the same?" },
    { u"RuleInfoCaption", u" Moving Rule Info - %1" },
    { u"CopySettingsFrom", u" Copy Settings From '%1 ' To" },
    { u"SelectedRuleStatus", u" Selected Moving Rule : '%1', RuleId : %2" },
    { u"HttpRuleCaption", u" - Rule : %1" },
    { u"SelectedHostStatus", u" Selected Host : '%1', RuleId : %2" },
    { u"RegExSyntaxLink", u"Regular expressions:" },
    { u"ProxyTypeNone", u"None" },
};

} // namespace

void registerBuiltInTexts(TextRegistry &registry)
{
    for (const BuiltInText &text : kBuiltInTexts)
        registry.registerText(QString::fromUtf16(text.name), QString::fromUtf16(text.english));
}

bool isTranslatableProperty(const QString &name)
{
    for (const char *property : kTranslatableProperties) {
        if (name == QLatin1String(property))
            return true;
    }
    // A column caption: "headerText" and the column, a few digits.
    const QLatin1String header(kHeaderTextProperty);
    if (!name.startsWith(header))
        return false;
    const QStringView column = QStringView(name).mid(header.size());
    return !column.isEmpty() && column.size() <= 3
        && std::all_of(column.begin(), column.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; });
}

namespace {

Error languageError(const QString &path, const QString &reason, const QString &detail = {})
{
    return makeError(ErrorCode::InvalidArgument, QStringLiteral("Language file %1: %2").arg(path, reason), detail);
}

// Reads the <form> element the reader stands on.
void readForm(QXmlStreamReader &xml, LanguageFile &file, QString &reason)
{
    const QString form = xml.attributes().value(QLatin1String("name")).toString();
    if (form.isEmpty()) {
        reason = QStringLiteral("a form without a name in line %1").arg(xml.lineNumber());
        return;
    }
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("property")) {
            xml.skipCurrentElement();
            continue;
        }
        const qint64 line = xml.lineNumber();
        const QString component = xml.attributes().value(QLatin1String("component")).toString();
        const QString property = xml.attributes().value(QLatin1String("name")).toString();
        const QString text = xml.readElementText();
        if (component.isEmpty() || !isTranslatableProperty(property)) {
            reason = QStringLiteral("property \"%1\" of component \"%2\" in line %3 carries no text")
                         .arg(property, component)
                         .arg(line);
            return;
        }
        file.components.append({ form, component, property, text });
    }
}

void readTexts(QXmlStreamReader &xml, LanguageFile &file, QString &reason)
{
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("text")) {
            xml.skipCurrentElement();
            continue;
        }
        const qint64 line = xml.lineNumber();
        const QString name = xml.attributes().value(QLatin1String("name")).toString();
        const QString text = xml.readElementText();
        if (name.isEmpty()) {
            reason = QStringLiteral("a text without a name in line %1").arg(line);
            return;
        }
        file.texts.append({ name, text });
    }
}

} // namespace

Result<LanguageFile> loadLanguageFile(const QString &path)
{
    QFile device(path);
    if (!device.open(QIODevice::ReadOnly))
        return makeError(
            ErrorCode::NotFound, QStringLiteral("Language file %1: cannot be opened").arg(path), device.errorString());
    if (device.size() > kMaxLanguageFileBytes)
        return languageError(path, QStringLiteral("larger than %1 bytes").arg(kMaxLanguageFileBytes));

    LanguageFile file;
    file.path = path;
    QXmlStreamReader xml(&device);
    QString reason;
    bool sawRoot = false;
    while (reason.isEmpty() && !xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::DTD) {
            reason = QStringLiteral("a document type declaration is not allowed");
            break;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() != QLatin1String("language")) {
            reason = QStringLiteral("the root element is not <language>");
            break;
        }
        sawRoot = true;
        file.caption = xml.attributes().value(QLatin1String("caption")).toString();
        while (reason.isEmpty() && xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("form"))
                readForm(xml, file, reason);
            else if (xml.name() == QLatin1String("texts"))
                readTexts(xml, file, reason);
            else
                xml.skipCurrentElement();
        }
    }
    if (reason.isEmpty() && xml.hasError())
        reason = QStringLiteral("not well-formed XML in line %1").arg(xml.lineNumber());
    if (reason.isEmpty() && !sawRoot)
        reason = QStringLiteral("no <language> element");
    if (!reason.isEmpty())
        return languageError(path, reason, xml.errorString());
    return file;
}

int applyLanguageTexts(const LanguageFile &file, TextRegistry &registry)
{
    registry.resetToEnglish();
    int applied = 0;
    for (const auto &[name, text] : file.texts) {
        if (registry.setText(name, text))
            ++applied;
    }
    return applied;
}

QString findLanguageFile(const QString &caption, const QStringList &folders)
{
    const QString fileName = caption + QStringLiteral(".xml");
    for (const QString &folder : folders) {
        if (folder.isEmpty())
            continue;
        QString path = QDir(folder).filePath(fileName);
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

QString installedDataDir() { return QStringLiteral(TRAVESKO_DATA_DIR); }

QStringList languageFolders(const QString &programDir) { return { programDir, installedDataDir() }; }

} // namespace travesko::desktop
