#pragma once
// The parts of one rule as its runtime reaches them: each by itself, so the
// runtime and the scan it runs depend on the parts they use and never on the
// rule that holds them. The rule makes this once, before its runtime.

#include <QtGlobal>

QT_BEGIN_NAMESPACE
class QObject;
QT_END_NAMESPACE

namespace travesko::engine {

class Rule;
class RuleLogger;
class RuleRemotes;
class RuleServices;
class RuleSettingsSnapshot;
class RuleStores;
struct RuleEnvironment;
struct RuleRunState;

struct RuleParts {
    // Whom the services act for; nothing is reached through it.
    Rule &rule;
    // The rule as a Qt object: the timers' parent, the thread it lives on.
    QObject &object;
    const RuleEnvironment &environment;
    RuleSettingsSnapshot &settings;
    RuleLogger &log;
    RuleStores &stores;
    RuleRemotes &remotes;
    RuleServices &services;
    RuleRunState &state;
};

} // namespace travesko::engine
