/*
 * Converts between a rule's stored settings and the scan setup's ScanSetupValues, and keeps the
 * weekly time-window list and its stored text. scanSetupFromSettings and applyScanSetup are the
 * two directions of one mapping: seconds shown, milliseconds stored, and the priority held to the
 * seven names. The time-window helpers build one entry from a day and two times, keep the list
 * free of duplicates, move rows within bounds, and split or join the quoted, delimited text.
 */
#include "desktop/dialogs_scan/scan_setup_values.h"

namespace travesko::desktop {

namespace {

constexpr int kMsPerSecond = 1000;
// The quote is stripped on reading and added on writing, so an entry holding '|' or ';' does not
// come back the same after a save and load.
constexpr QChar kQuote = u'|';
constexpr QChar kDelimiter = u';';
const QString kTimeFormat = QStringLiteral("HH:mm:ss");

} // namespace

QStringList threadPriorityNames()
{
    return { QStringLiteral("Idle"), QStringLiteral("Lowest"), QStringLiteral("Lower"), QStringLiteral("Normal"),
        QStringLiteral("Higher"), QStringLiteral("Highest"), QStringLiteral("TimeCritical") };
}

int priorityIndexOf(int stored)
{
    // Values 0 to 6 pass through; anything else, e.g. -1 or 7, becomes kNormalPriorityIndex.
    return stored >= 0 && stored < threadPriorityNames().size() ? stored : kNormalPriorityIndex;
}

ScanSetupValues scanSetupFromSettings(const engine::RuleSettings &s)
{
    ScanSetupValues v;
    v.disableScanTime = s.DisableScanTime;
    v.useRuleScanTime = s.UseMRScanTime;
    // Integer division drops the sub-second part before the clamp, e.g. 1500 ms shows as 1 s and
    // 5,000,000 ms as 3600 s.
    v.scanSeconds = std::clamp(s.MRScanTime / kMsPerSecond, 0, kMaxScanSeconds);
    v.priorityIndex = priorityIndexOf(s.VidaDi2TP);
    v.useScheduledEvents = s.UseMRScheduledEvents;
    v.useChangeNotify = s.UseMRChangeNotify;
    v.changeNotifyForceScan = s.ChangeNotifyForceScan;
    v.changeFileName = s.ChangeNotifyFileName;
    v.changeDirName = s.ChangeNotifyDirName;
    v.changeSize = s.ChangeNotifySize;
    v.changeLastWrite = s.ChangeNotifyLastWrite;
    v.changeAttributes = s.ChangeNotifyAttributes;
    v.changeSecurity = s.ChangeNotifySecurity;
    return v;
}

void applyScanSetup(const ScanSetupValues &v, engine::RuleSettings &s)
{
    s.UseMRScanTime = v.useRuleScanTime;
    s.DisableScanTime = v.disableScanTime && !v.useRuleScanTime;
    // E.g. 90 s stores 90000 ms; a negative value stores 0.
    s.MRScanTime = std::clamp(v.scanSeconds, 0, kMaxScanSeconds) * kMsPerSecond;
    s.VidaDi2TP = priorityIndexOf(v.priorityIndex);
    s.UseMRScheduledEvents = v.useScheduledEvents;
    s.UseMRChangeNotify = v.useChangeNotify;
    s.ChangeNotifyForceScan = v.changeNotifyForceScan;
    s.ChangeNotifyFileName = v.changeFileName;
    s.ChangeNotifyDirName = v.changeDirName;
    s.ChangeNotifySize = v.changeSize;
    s.ChangeNotifyLastWrite = v.changeLastWrite;
    s.ChangeNotifyAttributes = v.changeAttributes;
    s.ChangeNotifySecurity = v.changeSecurity;
}

QStringList timeWindowDays()
{
    return { QStringLiteral("Sunday"), QStringLiteral("Monday"), QStringLiteral("Tuesday"), QStringLiteral("Wednesday"),
        QStringLiteral("Thursday"), QStringLiteral("Friday"), QStringLiteral("Saturday") };
}

// Equal times fail, and so does a window crossing midnight, e.g. 22:00 to 02:00, because until is
// compared on the same clock.
bool untilAfterFrom(const QTime &from, const QTime &until) { return from.isValid() && until.isValid() && until > from; }

std::optional<QString> timeWindowEntry(const QString &day, bool invert, const QTime &from, const QTime &until)
{
    const QString trimmed = day.trimmed();
    if (trimmed.isEmpty() || !untilAfterFrom(from, until))
        return std::nullopt;
    // E.g. day " Monday ", invert on, 08:00 to 17:30 gives "!Monday 08:00:00 17:30:00".
    return (invert ? QStringLiteral("!") : QString()) + trimmed + u' ' + from.toString(kTimeFormat) + u' '
        + until.toString(kTimeFormat);
}

bool addTimeWindow(QStringList &list, const QString &entry)
{
    // Matching is by exact text, so the same day and times with and without '!' are two separate
    // entries.
    if (list.contains(entry))
        return false;
    list.append(entry);
    return true;
}

int moveTimeWindow(QStringList &list, int row, int delta)
{
    if (row < 0 || row >= list.size())
        return row;
    // The target is clamped to the list, e.g. row 0 with delta -1 stays at 0. A row outside the
    // list is returned unchanged.
    const int to = std::clamp(row + delta, 0, static_cast<int>(list.size()) - 1);
    list.move(row, to);
    return to;
}

QStringList splitTimeScheduleText(const QString &text)
{
    QStringList entries;
    for (const QString &part : text.split(kDelimiter)) {
        QString entry = part;
        // Quotes are removed wherever they appear, not only at the ends, e.g. "|Mon 08:00:00
        // 17:00:00|; ;x" gives two entries.
        entry.remove(kQuote);
        entry = entry.trimmed();
        if (!entry.isEmpty())
            entries.append(entry);
    }
    return entries;
}

QString joinTimeScheduleText(const QStringList &entries)
{
    QStringList quoted;
    quoted.reserve(entries.size());
    for (const QString &entry : entries)
        quoted.append(kQuote + entry + kQuote);
    return quoted.join(kDelimiter);
}

} // namespace travesko::desktop
