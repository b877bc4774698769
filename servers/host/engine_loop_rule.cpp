#include "servers/host/engine_loop_rule.h"

#include "common/runtime_log.h"
#include "engine/rule.h"

namespace travesko {

namespace {

class EngineLoopRule : public LoopRule {
public:
    EngineLoopRule(engine::Rule &rule, const GlobalSettings &globals)
        : m_rule(rule)
        , m_globals(globals)
    {
    }

    QString DisplayName() const override { return m_rule.settings().displayName(); }
    bool VidaDi2Debug() const override { return m_rule.settings().current()->VidaDi2Debug; }

    bool EnaVidaDi() const override { return m_rule.settings().enabled(); }
    bool DisableScanTime() const override { return m_rule.settings().current()->DisableScanTime; }
    bool UseMRScanTime() const override { return m_rule.settings().current()->UseMRScanTime; }
    bool RuleWindowOpen() const override { return m_rule.runtime().ruleWindowOpen(); }
    void StartSourceThread() override { m_rule.runtime().startSource(); }

    Status SetScanning(RuleScanning how) override
    {
        // The scheduled events have no pause of their own yet: paused, they
        // are stopped as when scanning is switched off.
        return m_rule.runtime().setScanning(how == RuleScanning::On);
    }
    void ForceScanAtStart() override { m_rule.runtime().forceScanAtStart(); }

    bool SourceThreadRunning() const override { return m_rule.runtime().sourceRunning(); }
    bool SourceThreadTerminated() const override { return m_rule.runtime().sourceStopAsked(); }
    void TerminateSourceThread() override { m_rule.runtime().stopSource(); }
    bool DestinationThreadRunning() const override { return m_rule.runtime().destinationRunning(); }
    bool DestinationThreadTerminated() const override { return m_rule.runtime().destinationStopAsked(); }
    void TerminateDestinationThread() override { m_rule.runtime().stopDestination(); }

    bool SaveRTLog() const override { return m_rule.settings().current()->SaveRTLog; }
    void SaveRunTimeLog(const QString &step) override
    {
        const auto settings = m_rule.settings().current();
        const auto globals = m_globals.values();
        travesko::SaveRunTimeLog(Trace { step, settings->VidaDi2Debug }, settings->RegExFileId,
            m_rule.log().runTimeLog(), globals->SettingsDir, globals->BaseName);
    }

    void LogResult(const QString &text) override { m_rule.log().step(LineLevel::Result, text); }

private:
    engine::Rule &m_rule;
    const GlobalSettings &m_globals;
};

} // namespace

std::unique_ptr<LoopRule> MakeEngineLoopRule(engine::Rule &rule, const GlobalSettings &globals)
{
    return std::make_unique<EngineLoopRule>(rule, globals);
}

} // namespace travesko
