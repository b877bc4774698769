#pragma once
// What the web page needs of the rules, so the page can be built and tested
// without the engine: a snapshot of one rule's state, its run-time log and
// the four commands. The host's adapter (engine_http_rules.h) implements it
// over the rule list; every call may come from any server thread.

#include <QString>
#include <QStringList>

namespace travesko::httpsrv {

struct HttpRuleState {
    QString displayName;
    bool enabled = false; // EnaVidaDi
    bool held = false; // HoldVidaDi
    bool running = false; // the source thread runs
    bool terminating = false; // ... and was asked to stop
    QString httpUsername;
    QString httpPassword; // a secret
    bool enaExecute = false;
    bool enaHold = false;
    bool enaClearLog = false;
    bool enaClearLogs = false;
    bool hidden = false;
};

class HttpRules {
public:
    virtual ~HttpRules() = default;
    // Positions 0 .. count() - 1; the list never changes size while a server runs.
    virtual int count() const = 0;
    virtual HttpRuleState state(int index) const = 0;
    // The run-time log, newest line first, copied under its lock.
    virtual QStringList logLines(int index) const = 0;
    // Empties the run-time log and deletes its file.
    virtual void clearLog(int index) = 0;
    // Sets or clears the hold flag and stores it through the thread that owns
    // the settings file; holding also asks the source thread to stop.
    virtual void setHold(int index, bool hold) = 0;
    // Starts the source thread (nothing when held or busy).
    virtual void execute(int index) = 0;
    // One line at level 0 of the rule's log.
    virtual void log(int index, const QString &text) = 0;
};

} // namespace travesko::httpsrv
