#pragma once
// The widget-free parts of the scan setup and of the weekly time-window
// dialog: the values the scan setup shows and how they go back into a rule's
// settings, and the time-window entries with their stored text.

#include "engine/rule/rule_settings.h"

#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>

namespace travesko::desktop {

// ---- Scan setup

inline constexpr int kNormalPriorityIndex = 3; // "Normal" of the priority list
inline constexpr int kMaxScanSeconds = 3600;

struct ScanSetupValues {
    bool disableScanTime = false;
    bool useRuleScanTime = false;
    int scanSeconds = 0; // shown in seconds, stored in milliseconds
    int priorityIndex = kNormalPriorityIndex; // 0 "Idle" .. 6 "TimeCritical"
    bool useScheduledEvents = false;
    bool useChangeNotify = false;
    bool changeNotifyForceScan = false;
    bool changeFileName = false;
    bool changeDirName = false;
    bool changeSize = false;
    bool changeLastWrite = false;
    bool changeAttributes = false;
    bool changeSecurity = false;

    bool operator==(const ScanSetupValues &) const = default;
};

QStringList threadPriorityNames(); // "Idle" .. "TimeCritical"
// A stored priority outside 0 to 6 counts as "Normal".
int priorityIndexOf(int stored);

ScanSetupValues scanSetupFromSettings(const engine::RuleSettings &settings);
// Seconds to milliseconds, the priority clamped; the two exclusive scan-time
// switches never both set (the rule's own time wins, as in the dialog).
void applyScanSetup(const ScanSetupValues &values, engine::RuleSettings &settings);

// ---- Weekly time windows

// The week as the day box lists it.
QStringList timeWindowDays(); // "Sunday" .. "Saturday"

// "Until" must be later than "From".
bool untilAfterFrom(const QTime &from, const QTime &until);

// The entry a window makes: ["!"] day " " from " " until, times written
// HH:mm:ss with ':' whatever the locale, so the scan gate can read them;
// nothing without a day or when "Until" is not later than "From".
std::optional<QString> timeWindowEntry(const QString &day, bool invert, const QTime &from, const QTime &until);

// Appends `entry` unless the list holds the same text; true when appended.
bool addTimeWindow(QStringList &list, const QString &entry);
// Moves row `row` by `delta` places, not past the ends; the row's new index.
int moveTimeWindow(QStringList &list, int row, int delta);

// The stored text: entries split at ';' only, the quote character '|'
// removed, empty entries left out (a stored text with or without quotes
// reads alike).
QStringList splitTimeScheduleText(const QString &text);
// Each entry quoted with '|', joined with ';'.
QString joinTimeScheduleText(const QStringList &entries);

} // namespace travesko::desktop
