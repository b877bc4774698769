#pragma once
// The HTTP server's setup dialog (frmHttpServerSetup) and the opener the
// application's menu calls. Apply and Default put a template page into the
// live templates at once (running servers use it on their next page); the
// opener puts the remembered templates back when the dialog is not saved.

#include "common/system/global_settings.h"

#include <QDialog>

#include <functional>

#include <memory>

namespace Ui {
class frmHttpServerSetup;
}

namespace travesko {

// The selected rule's web-page settings.
struct HttpRuleSetup {
    QString username;
    QString password; // a secret
    bool enaExecute = false;
    bool enaHold = false;
    bool enaClearLog = false;
    bool enaClearLogs = false;
    bool hidden = false;
};

class HttpServerSetupDialog : public QDialog {
    Q_OBJECT
public:
    // `exeFileName` and `baseName` pick the default BODY TOP part.
    HttpServerSetupDialog(GlobalSettings &globals, QString exeFileName, QString baseName, QWidget *parent = nullptr);
    ~HttpServerSetupDialog() override;

    void load(const HttpValues &values, const HttpRuleSetup &rule);
    HttpValues store(HttpValues base) const;
    HttpRuleSetup storeRule() const;
    void enableSetup(bool enable);

    bool SaveHttpServerSetup = false;
    bool ReInitHttpServer = false;

    Ui::frmHttpServerSetup *ui() const { return m_ui.get(); }

private:
    void pageChanged(int page);
    void apply();
    void setDefault();

    std::unique_ptr<Ui::frmHttpServerSetup> m_ui;
    GlobalSettings &m_globals;
    QString m_exeFileName;
    QString m_baseName;
};

struct HttpSetupOutcome {
    bool saved = false; // the host writes [Http] and the rule's Http section
    bool reInitServer = false; // ... and re-inits, creates or frees the server
    HttpValues values;
    HttpRuleSetup rule;
};

// Fills the dialog for the selected rule, shows it modally; on Save publishes
// the values and the templates (an empty HEAD or BODY TOP becomes the
// default), otherwise undoes Apply and Default. `prepare` (the host's
// translation) sees the dialog before the rule's name joins its caption,
// through `ruleCaption` (" - Rule : %1" unless the host gives its language's).
HttpSetupOutcome openHttpServerSetup(QWidget *parent, GlobalSettings &globals, const HttpRuleSetup &rule,
    const QString &ruleDisplayName, const QString &exeFileName, const QString &baseName,
    const std::function<void(QDialog &)> &prepare = {}, const QString &ruleCaption = {});

} // namespace travesko
