#pragma once
// The rule side of the main window as plain functions, free of widgets so they
// can be tested on their own: a rule's status number and list image, the icon
// legend, the rows of the rule list ("name;image"), the short-name and log
// filter rules and the progress clamp.

#include "engine/rule/rule_status.h"

#include <QList>
#include <QString>

#include <array>

namespace travesko::desktop {

// A time window as the status display sees it: no schedule text at all (blank
// after trimming), or a schedule that CheckTimeSchedule finds open or closed now.
enum class TimeWindow { Blank, Open, Closed };

// Everything the status of one rule depends on.
struct RuleStatusInput {
    bool enabled = false; // EnaVidaDi
    bool running = false; // its source thread runs
    bool terminating = false; // ... and has been asked to terminate
    bool held = false; // HoldVidaDi
    bool scanningOn = false; // the program's scanning switch
    TimeWindow ruleWindow = TimeWindow::Blank;
    TimeWindow commonWindow = TimeWindow::Blank;
    bool error = false; // MRError, the information status
};

using engine::kRuleStatusCount;
using engine::RuleStatus;

// The image numbers a rule-list row carries after its ";".
enum RuleListImage : int {
    kImageIdle = 3,
    kImageDisabled = 4,
    kImageRunning = 5,
    kImageNotScanning = 21,
    kImageOutsideWindow = 22,
    kImageHeld = 28,
    kImageError = 33,
};
inline constexpr std::array<int, 7> kRuleListImages
    = { kImageIdle, kImageDisabled, kImageRunning, kImageNotScanning, kImageOutsideWindow, kImageHeld, kImageError };

// The first case that applies: disabled 0; running 4, or 5 once asked to
// terminate; held 6; scanning off 1; outside the rule's own window (which is
// closed whenever the common window is) or, for a rule without a window,
// outside the common window 2; otherwise 3, or 7 with the error flag.
RuleStatus ruleStatusOf(const RuleStatusInput &input);

// The same cases for the list image: 4, 5 (also while terminating), 28, 21,
// 22, then 3, or 33 with the error flag.
int ruleListImageOf(const RuleStatusInput &input);

// One entry of the icon legend menu.
struct LegendEntry {
    int image;
    QString caption; // a menu caption: "&&" stands for one "&"
};
// "Icon Legend:" and the seven entries in menu order.
QString legendTitle();
QList<LegendEntry> ruleIconLegend();

// Rows of the rule list: the display name, ";" and the image number.
QString rowName(const QString &row); // up to the first ";" (the whole text without one)
QString RowImage(const QString &row); // after the first ";" (empty without one)
QString RowText(const QString &name, int image);
// The row with its image replaced: the text up to and including the first ";"
// followed by the image (a row without ";" gets one).
QString rowWithImage(const QString &row, int image);

inline constexpr int kMaxShortNameLength = 100;
// The short name as the edit keeps it: every ";" (the row separator) becomes
// ",", and the text is cut to 100 characters.
QString normaliseShortName(const QString &text);

// A log filter as stored: trimmed; when not empty lower-cased, every leading
// ";" removed and a ";" appended unless it ends with one.
// "  Error;;Warn " -> "error;;warn;", ";;abc" -> "abc;", ";;;" -> ";".
QString normaliseLogFilter(const QString &filter);

// A progress counter as shown: below 0 is 0, above 100 is 100.
int clampProgress(qint64 value);

// The states of the rule list's pop-up menu for the focused rule.
struct RuleMenuInput {
    int selectedCount = 0;
    bool held = false;
    bool error = false; // MRError
    bool errorCheck = false; // MRErrorChk
    bool enabled = false; // EnaVidaDi
};
struct RuleMenuState {
    bool holdChecked = false;
    bool releaseChecked = false;
    bool copyToEnabled = false;
    bool resetInfoEnabled = false;
    bool infoCheckChecked = false;
    bool infoCheckEnabled = false;
    bool operator==(const RuleMenuState &) const = default;
};
RuleMenuState ruleMenuStateOf(const RuleMenuInput &input);

// The five choices of "Maximum Lines".
inline constexpr std::array<int, 5> kMaxLinesChoices = { 100, 200, 300, 400, 500 };

} // namespace travesko::desktop
