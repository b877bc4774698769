/*
 * Keeps named program texts with their English defaults and current translations, supplies the
 * built-in names, and reads XML language files that replace them. registerBuiltInTexts fills a
 * TextRegistry once. loadLanguageFile parses and checks a file into a LanguageFile without
 * touching any registry. applyLanguageTexts then puts the registry back to English and copies the
 * file's named texts over it. Component texts are only collected and checked here, and
 * findLanguageFile with languageFolders locates "<caption>.xml" beside the program or in the
 * installed data folder.
 */
#include "shared_widgets/translations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <algorithm>

#ifndef TRAVESKO_DATA_DIR
// Used only when the build supplies no data folder; installedDataDir, and with it languageFolders,
// then point here.
#define TRAVESKO_DATA_DIR "/usr/local/share/travesko"
#endif

namespace travesko::desktop {

// A new name gets its English text as both default and current text and joins m_order. A repeated
// name changes nothing, so the first registration wins and Names() lists each name once.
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
    // Answers the registered default even after setText, since only current is ever overwritten.
    return it == m_entries.cend() ? name : it->english;
}

bool TextRegistry::setText(const QString &name, const QString &text)
{
    const auto it = m_entries.find(name);
    if (it == m_entries.end())
        return false;
    // Only current changes, so resetToEnglish can always restore the registered text; setText
    // never adds an entry, so the name must already exist.
    it->current = text;
    return true;
}

void TextRegistry::resetToEnglish()
{
    // Walks every entry regardless of m_order, leaving the names and their order untouched.
    for (Entry &entry : m_entries)
        entry.current = entry.english;
}

namespace {

// Pairs of UTF-16 literals that stay unconverted until registration; QString::fromUtf16 reads each
// one up to its terminating null.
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
    { u"FolderDoesNotExist", u"The folder \"%1\" does not exist." },
    { u"NotAFolder", u"\"%1\" is not a folder." },
    { u"RenameTableNotOpen", u"The rename table is not open." },
    { u"RenameTableNoSuchRow", u"The rename table cannot be changed (not open, or no such row)." },
    { u"RenameTableOptionsNotOpen", u"The rename table cannot be changed (not open)." },
    { u"RegExSettingsHint", u"RegEx Settings: " },
    { u"ScriptAddCodeHere", u"// ... add your code here" },
    { u"ReplParam", u" Replacement Parameters" },
    { u"BodyParameters", u" Body Parameters" },
    { u"SubjectParameters", u" Subject Parameters" },
    { u"InvalidDirChars", u"A directory name cannot contain any of the following characters : * ? \" < > |" },
    { u"UnhidePasswordRequest",
        u">> Unhide Password Request <<\n\nThis will DELETE the current Ftp Password. \n\nAre you sure?" },
    { u"TestMailSending", u"Sending the test mail ..." },
    { u"TestMailSent", u"The server accepted the test mail." },
    { u"TestMailFailed",
        u"The test mail was not sent: the server could not be reached or refused it (the debug trace has the "
        u"details)." },
    { u"TestMailAbandoned", u"Stopped waiting for the test mail." },
    { u"SelectSound", u"Select sound" },
    { u"ScheduleTestRun", u" Run" },
    { u"ScheduleTestStop", u"Stop" },
};

// The FTP browser's log lines and messages: it passes each through its text
// lookup by the English text, which the program fills from these.
constexpr BuiltInText kFtpBrowserTexts[] = {
    { u"VisualFtpSkippingVisited", u"Skipping %s (folder already visited)" },
    { u"VisualFtpCreateDirFailed", u"Failed to create directory " },
    { u"VisualFtpCreateDir", u"Create directory " },
    { u"VisualFtpGetFailed", u"Failed to get %s" },
    { u"VisualFtpReady", u"Ready" },
    { u"VisualFtpCreateDirs", u"Create %s directories" },
    { u"VisualFtpStartUpload", u"Start upload of %0:s files" },
    { u"VisualFtpPut", u"Put %s" },
    { u"VisualFtpPutFailed", u"Failed to put %s" },
    { u"VisualFtpDelete", u"Delete " },
    { u"VisualFtpNotDeleted", u" not deleted" },
    { u"VisualFtpNotDeletedAborted", u" not deleted, aborted" },
    { u"VisualFtpDeleted", u" deleted" },
    { u"VisualFtpSizeInBytes", u"%0:s bytes" },
    { u"VisualFtpToParent", u"Returning to parent directory" },
    { u"VisualFtpSetDir", u"Setting working directory to %0:s" },
    { u"VisualFtpIgnoringName", u"Ignoring the listed name %s" },
    { u"VisualFtpIgnoringLine", u"Ignoring the listed line (%s)" },
    { u"VisualFtpAborting", u"Trying to abort current transfer..." },
    { u"VisualFtpReadyDot", u"Ready." },
    { u"VisualFtpCouldNotOpen", u"Could not open %s" },
    { u"VisualFtpGet", u"Get %s" },
    { u"VisualFtpSkipping", u"Skipping " },
    { u"VisualFtpFileExists", u" (file already exists)" },
    { u"VisualFtpCouldNotCreate", u"Could not create %s" },
    { u"VisualFtpVerifying", u"Verifying transfer integrity ..." },
    { u"VisualFtpVerified", u"Transfer integrity verification successful!" },
    { u"VisualFtpVerifyFailed", u"Transfer integrity verification FAILED!" },
    { u"VisualFtpConnectionLost", u"Connection lost" },
    { u"VisualFtpConnecting", u"Connecting to %0:s as %1:s" },
    { u"VisualFtpCancelled", u"Cancelled by the user" },
    { u"VisualFtpNoHost", u"IdFTP.Host must be specified" },
    { u"VisualFtpNoUser", u"IdFTP.Username must be specified" },
    { u"VisualFtpNoPassword", u"IdFTP.Password must be specified" },
    { u"VisualFtpConnected", u"User %0:s connected to %1:s" },
    { u"VisualFtpTransferType", u"Transfer type set to %0:s" },
    { u"VisualFtpUtf8", u"UTF-8 is supported by server and client" },
    { u"VisualFtpNoUtf8", u"UTF-8 is not supported by server and client" },
    { u"VisualFtpVerifySupported", u"Server supports transfer integrity verification." },
    { u"VisualFtpVerifyUnsupported", u"Server does not support transfer integrity verification!" },
    { u"VisualFtpCertificateTrusted", u"Certificate of %0:s trusted by the operator (SHA-256 %1:s)" },
    { u"VisualFtpDisconnecting", u"Disconnecting from %0:s" },
    { u"VisualFtpDisconnected", u"User %0:s disconnected from %1:s" },
    { u"VisualFtpTransferring", u"Transferring data for %0:s" },
    { u"VisualFtpTransferCompleted", u"Transfer completed (%0:s bytes in %1:s files and %2:s directories)" },
    { u"VisualFtpDownloadComplete", u"File download complete for " },
    { u"VisualFtpBytes", u" bytes)" },
    { u"VisualFtpProgress", u"%0:s%1:s at %2:s KB/sec. (remaining time: %3:s)" },
};

} // namespace

// The general table is registered before the FTP browser's, so Names() lists them in that order. A
// name appearing in both tables keeps the general table's English text, because registerText
// refuses repeats.
void registerBuiltInTexts(TextRegistry &registry)
{
    for (const BuiltInText &text : kBuiltInTexts)
        registry.registerText(QString::fromUtf16(text.name), QString::fromUtf16(text.english));
    for (const BuiltInText &text : kFtpBrowserTexts)
        registry.registerText(QString::fromUtf16(text.name), QString::fromUtf16(text.english));
}

// Builds a fresh list on each call straight from the table, independent of any registry, so it
// carries the English texts rather than a loaded translation.
QList<QPair<QString, QString>> ftpBrowserTexts()
{
    QList<QPair<QString, QString>> texts;
    for (const BuiltInText &text : kFtpBrowserTexts)
        texts.append({ QString::fromUtf16(text.name), QString::fromUtf16(text.english) });
    return texts;
}

bool isTranslatableProperty(const QString &name)
{
    // Exact names come first: "text" or "windowTitle" match, but "Text" or "textX" do not, since
    // the comparison is case-sensitive and covers the whole name.
    for (const char *property : kTranslatableProperties) {
        if (name == QLatin1String(property))
            return true;
    }
    // A column caption or a combo box's choice: the prefix and a few digits.
    for (const QLatin1String prefix : { QLatin1String(kHeaderTextProperty), QLatin1String(kItemTextProperty) }) {
        // Neither prefix starts the other, so at most one can match, and the first that does
        // decides the answer.
        if (!name.startsWith(prefix))
            continue;
        const QStringView index = QStringView(name).mid(prefix.size());
        // The index must be one to three ASCII digits. "headerText0" and "itemText123" pass;
        // "itemText" (no index), "itemText1234" (four digits) and a name ending in a non-ASCII
        // digit fail, because isDigit alone would accept the last.
        return !index.isEmpty() && index.size() <= 3
            && std::all_of(index.begin(), index.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; });
    }
    return false;
}

namespace {

// Every parse failure is reported as InvalidArgument with the path in the message; only a file
// that cannot be opened gets a different code in loadLanguageFile.
Error languageError(const QString &path, const QString &reason, const QString &detail = {})
{
    return makeError(ErrorCode::InvalidArgument, QStringLiteral("Language file %1: %2").arg(path, reason), detail);
}

// Reads the <form> element the reader stands on.
void readForm(QXmlStreamReader &xml, LanguageFile &file, QString &reason)
{
    // Reads the name before descending; an empty or absent name aborts the whole file through
    // reason before any of the form's properties are read.
    const QString form = xml.attributes().value(QLatin1String("name")).toString();
    if (form.isEmpty()) {
        reason = QStringLiteral("a form without a name in line %1").arg(xml.lineNumber());
        return;
    }
    // readNextStartElement stops at the form's end tag, so each pass handles one direct child.
    // Unknown children are skipped whole, including their descendants.
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("property")) {
            xml.skipCurrentElement();
            continue;
        }
        // Taken before readElementText, which advances to the end tag, so the error names the line
        // where the property starts.
        const qint64 line = xml.lineNumber();
        const QString component = xml.attributes().value(QLatin1String("component")).toString();
        const QString property = xml.attributes().value(QLatin1String("name")).toString();
        // Reads character data only; a property holding child elements makes the reader raise an
        // error, which loadLanguageFile reports as not well-formed XML.
        const QString text = xml.readElementText();
        // An empty text is accepted, but a missing component or a property outside the allowed
        // set, such as name="font", fails the whole file.
        if (component.isEmpty() || !isTranslatableProperty(property)) {
            reason = QStringLiteral("property \"%1\" of component \"%2\" in line %3 carries no text")
                         .arg(property, component)
                         .arg(line);
            return;
        }
        // Entries keep file order and duplicates are not merged; nothing here applies them to any
        // window.
        file.components.append({ form, component, property, text });
    }
}

void readTexts(QXmlStreamReader &xml, LanguageFile &file, QString &reason)
{
    // Same walk as readForm: only <text> children count, and anything else is skipped with its
    // contents.
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("text")) {
            xml.skipCurrentElement();
            continue;
        }
        const qint64 line = xml.lineNumber();
        const QString name = xml.attributes().value(QLatin1String("name")).toString();
        const QString text = xml.readElementText();
        // An empty text is kept as a translation to an empty string; only the name is required.
        if (name.isEmpty()) {
            reason = QStringLiteral("a text without a name in line %1").arg(line);
            return;
        }
        // A name given twice is stored twice; applyLanguageTexts then sets it twice, so the later
        // text wins.
        file.texts.append({ name, text });
    }
}

} // namespace

Result<LanguageFile> loadLanguageFile(const QString &path)
{
    QFile device(path);
    // A file that cannot be opened is NotFound, with the device's error string as detail, which
    // sets it apart from the InvalidArgument of every other failure.
    if (!device.open(QIODevice::ReadOnly))
        return makeError(
            ErrorCode::NotFound, QStringLiteral("Language file %1: cannot be opened").arg(path), device.errorString());
    // Checked before parsing: 4 << 20 is 4194304 bytes, so a file of 4194305 bytes is refused
    // without being read.
    if (device.size() > kMaxLanguageFileBytes)
        return languageError(path, QStringLiteral("larger than %1 bytes").arg(kMaxLanguageFileBytes));

    LanguageFile file;
    file.path = path;
    QXmlStreamReader xml(&device);
    QString reason;
    bool sawRoot = false;
    // QXmlStreamReader::atEnd also turns true once the reader has failed, so a malformed file ends
    // this loop and is caught after it.
    while (reason.isEmpty() && !xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        // Any document type declaration fails the file, even a bare <!DOCTYPE language>, so no
        // entity declarations are ever taken in.
        if (token == QXmlStreamReader::DTD) {
            reason = QStringLiteral("a document type declaration is not allowed");
            break;
        }
        // The XML declaration, comments, processing instructions and whitespace before the root
        // are passed over.
        if (token != QXmlStreamReader::StartElement)
            continue;
        // The first start element must be <language>; its descendants are consumed by the inner
        // loop below, not by this test.
        if (xml.name() != QLatin1String("language")) {
            reason = QStringLiteral("the root element is not <language>");
            break;
        }
        sawRoot = true;
        // An absent caption leaves it empty, and nothing checks it against the file name.
        file.caption = xml.attributes().value(QLatin1String("caption")).toString();
        // Stops as soon as readForm or readTexts sets reason, so the first problem found is the
        // one reported; children other than <form> and <texts> are skipped.
        while (reason.isEmpty() && xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("form"))
                readForm(xml, file, reason);
            else if (xml.name() == QLatin1String("texts"))
                readTexts(xml, file, reason);
            else
                xml.skipCurrentElement();
        }
    }
    // Parser errors are reported only when none of the checks above failed first, and they take
    // precedence over the missing-root message; the line is the reader's.
    if (reason.isEmpty() && xml.hasError())
        reason = QStringLiteral("not well-formed XML in line %1").arg(xml.lineNumber());
    if (reason.isEmpty() && !sawRoot)
        reason = QStringLiteral("no <language> element");
    if (!reason.isEmpty())
        return languageError(path, reason, xml.errorString());
    // Success hands back every component and text read, with path set to the path given.
    return file;
}

int applyLanguageTexts(const LanguageFile &file, TextRegistry &registry)
{
    // Resetting first means that a file loaded after another never keeps texts from the earlier
    // one that it does not name.
    registry.resetToEnglish();
    int applied = 0;
    // Example: texts (A, "x"), (Zz, "y"), (A, "z") with only A registered give 2 and leave A as
    // "z"; setText skips Zz.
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
        // An empty folder is skipped, because QDir with an empty path stands for the current
        // directory, which would make the lookup depend on where the program was started.
        if (folder.isEmpty())
            continue;
        QString path = QDir(folder).filePath(fileName);
        // Only a regular file counts, so a folder named like the language file is passed over and
        // the search goes on.
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

QString installedDataDir() { return QStringLiteral(TRAVESKO_DATA_DIR); }

// programDir comes first, so a file beside the program overrides an installed one of the same
// caption; an empty programDir is skipped by findLanguageFile.
QStringList languageFolders(const QString &programDir) { return { programDir, installedDataDir() }; }

} // namespace travesko::desktop
