#pragma once
// How start-up gets its rules: a factory creates them, and one load session
// loads them from their settings sections in one pass. A rule is what the
// hosts see of it (engine/rule/host_rule.h): the engine's rule itself, or a test's.

#include "engine/rule/host_rule.h"
#include "platform/compat/result.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace travesko {

class GlobalSettings;

namespace ini {
class IniFile;
class ScriptStore;
} // namespace ini

// One LoadRules pass: it knows every rule number the settings hold, so a rule
// without a number, or with one an earlier rule took, gets a free one.
class RuleLoadSession {
public:
    virtual ~RuleLoadSession() = default;

    // ReadDMVidaDi of `rule` from the sections of 1-based position `id`
    // ("FrameVidaDi" + id + "Common" ...). Sets `saveWanted` when it changed
    // the settings (a new rule number) and never clears it. A failure names
    // the rule and the reason; start-up then leaves the rule out.
    virtual Status load(HostRule &rule, int id, bool &saveWanted) = 0;
    // [Options] RegExLastId after the loads.
    virtual int regExLastId() const = 0;
    // Lines for the exception log (a duplicate rule number given a new one).
    virtual QStringList Notes() const { return {}; }
};

class RuleFactory {
public:
    virtual ~RuleFactory() = default;

    // CreateRules: the rule of list position `position`, not loaded yet. Called
    // after the global settings are published.
    virtual std::unique_ptr<HostRule> Create(int position) = 0;
    // Starts LoadRules on the settings (in memory) and the script store, from
    // [Options] RegExLastId as read.
    virtual std::unique_ptr<RuleLoadSession> beginLoad(
        ini::IniFile &settings, ini::ScriptStore &scripts, GlobalSettings &globals, int regExLastId)
        = 0;
};

} // namespace travesko
