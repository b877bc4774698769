#pragma once
// The level of a line in a rule's log. A line is logged when its level is at
// most the rule's "LogLevel" setting; the numbers are stored in that setting
// and shown in the log options, so they keep their values.

namespace travesko {

enum class LineLevel : int {
    Always = 0, // the web page's remote requests
    Result = 1, // results and errors
    Thread = 2, // steps of the threads and of connections
    LockedFile = 3,
    DestMemory = 5,
    ChangeNotify = 8,
    Step = 10, // every step
};

// Whether a rule whose "LogLevel" setting is `setting` logs a line at `level`.
constexpr bool logsAt(LineLevel level, int setting) { return static_cast<int>(level) <= setting; }

} // namespace travesko
