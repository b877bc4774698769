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

    QString DisplayName() const override { return m_rule.DisplayName(); }
    bool VidaDi2Debug() const override { return m_rule.Settings()->VidaDi2Debug; }

    bool EnaVidaDi() const override { return m_rule.EnaVidaDi(); }
    bool DisableScanTime() const override { return m_rule.Settings()->DisableScanTime; }
    bool UseMRScanTime() const override { return m_rule.Settings()->UseMRScanTime; }
    bool RuleWindowOpen() const override { return m_rule.RuleWindowOpen(); }
    void StartSourceThread() override { m_rule.StartSourceThread(); }

    Status SetScanning(RuleScanning how) override
    {
        // The scheduled events have no pause of their own yet: paused, they
        // are stopped as when scanning is switched off.
        return m_rule.SetScanning(how == RuleScanning::On);
    }
    void ForceScanAtStart() override { m_rule.ForceScanAtStart(); }

    bool SourceThreadRunning() const override { return m_rule.SourceThreadRunning(); }
    bool SourceThreadTerminated() const override { return m_rule.SourceThreadTerminated(); }
    void TerminateSourceThread() override { m_rule.TerminateSourceThread(); }
    bool DestinationThreadRunning() const override { return m_rule.DestinationThreadRunning(); }
    bool DestinationThreadTerminated() const override { return m_rule.DestinationThreadTerminated(); }
    void TerminateDestinationThread() override { m_rule.TerminateDestinationThread(); }

    bool SaveRTLog() const override { return m_rule.Settings()->SaveRTLog; }
    void SaveRunTimeLog(const QString &step) override
    {
        const auto settings = m_rule.Settings();
        const auto globals = m_globals.values();
        travesko::SaveRunTimeLog(Trace { step, settings->VidaDi2Debug }, settings->RegExFileId, m_rule.LogList(),
            globals->SettingsDir, globals->BaseName);
    }

    void LogResult(const QString &text) override { m_rule.LogStep(LineLevel::Result, text); }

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
