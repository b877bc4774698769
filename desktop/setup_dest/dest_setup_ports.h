#pragma once
// What the destination page and the FTP client options need from outside,
// free of widgets: the selected rule (its settings, its live parts), the
// settings writer and the dialogs and message boxes. The widgets forward
// their signals to the logic classes, which act through these.

#include "common/mail/mail_addresses.h"
#include "desktop/setup/setup_services.h"
#include "engine/rule/rule_settings.h"
#include "engine/rule/rule_settings_table.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace travesko::desktop::setup_dest {

// Keys are written through the setup pages' frame: setup::SettingsWriter
// (the program's writer keeps the file in memory and saves it once per turn
// of the event loop) and setup::writeRuleKey (a key in the key table's
// stored form), both in desktop/setup/setup_services.h.

class IRuleAccess;

// A control's value as the fill sets it: a check box's state, a combo's or a
// radio group's index, a spin box's value or a text.
using ControlValue = std::variant<bool, int, QString>;
using ControlValues = QList<std::pair<QString, ControlValue>>;
// The member of the rule key `key` of `section` (asserted to exist).
ControlValue ruleKeyValue(engine::RuleSection section, QStringView key, const engine::RuleSettings &settings);

// Sets the member of the rule key `key` of `section` to `value` (the member
// must have the value's type) and writes the key.
void storeRuleKey(
    IRuleAccess &rule, setup::SettingsWriter &writer, engine::RuleSection section, QStringView key, bool value);
void storeRuleKey(
    IRuleAccess &rule, setup::SettingsWriter &writer, engine::RuleSection section, QStringView key, int value);
void storeRuleKey(IRuleAccess &rule, setup::SettingsWriter &writer, engine::RuleSection section, QStringView key,
    const QString &value);

// A sub-directory setup with one more option: joined with "\" unless the
// setup is blank.
QString joinSubDirOption(const QString &current, const QString &option);

// The selected rule as the page sees it.
class IRuleAccess {
public:
    virtual ~IRuleAccess() = default;
    virtual QString frameName() const = 0;
    virtual std::shared_ptr<const engine::RuleSettings> settings() const = 0;
    virtual void update(const std::function<void(engine::RuleSettings &)> &change) = 0;
    // Set while the page is being filled from the rule: no handler writes.
    virtual bool reading() const = 0;
    // The rule's worker threads have both ended and the rule is disabled:
    // only then may the page change what they use.
    virtual bool editable() const = 0;

    // Live parts of the rule.
    virtual void resetBalancingPosition() = 0; // LBId := 0
    virtual void rebuildFolderMasks() = 0;
    virtual void setDestMemoryInsertCount(int count) = 0;
    virtual bool openDestinationMemory() = 0;
    virtual void closeDestinationMemory() = 0;
    virtual bool destinationMemoryOpen() const = 0;
    virtual void clearDestinationMemory() = 0;
    virtual void compactDestinationMemory() = 0;
    virtual bool openFolderRenames() = 0;
    virtual void closeFolderRenames() = 0;
    // The "[PS]" destination's script, to the script store.
    virtual Status writeOutputScript(const QStringList &lines) = 0;
};

// What the FTP entry dialog is handed for its connection test and what it
// gives back.
struct FtpEntry {
    bool sftp = false;
    QString user;
    QString password; // plain
    QString host;
    int port = 21;
    QString directory;
    bool hidePassword = false;
};

struct MaskDialogResult {
    bool saved = false;
    QString mask;
    QString checkName;
};

struct ProxyFields {
    int type = 0;
    QString host;
    int port = 0;
    QString user;
    QString password;
    bool operator==(const ProxyFields &) const = default;
};

// Dialogs, message boxes and the shell. Each dialog answers nothing when it
// was cancelled.
class IUiServices {
public:
    virtual ~IUiServices() = default;
    virtual void information(const QString &text) = 0;
    virtual void error(const QString &text) = 0;
    // The named text in the user's language, or `english`.
    virtual QString text(QStringView name, const QString &english) const = 0;
    virtual bool warningYesNo(const QString &text) = 0;
    virtual void setHelpContext(int context) = 0;
    virtual void openFolder(const QString &path) = 0;
    virtual void openFtpBrowser(const QString &location, bool destinationSide) = 0;

    virtual std::optional<QStringList> pickFolders(const QString &start, bool several) = 0;
    virtual std::optional<FtpEntry> editFtpEntry(const FtpEntry &start, bool update) = 0;
    virtual std::optional<SmtpLocation> editMailEntry(const std::optional<SmtpLocation> &start) = 0;
    virtual std::optional<QStringList> editOutputScript(const QStringList &lines) = 0;
    virtual std::optional<QString> pickSubDirOption(const QString &current) = 0;
    virtual MaskDialogResult editDirMask(
        const QString &caption, const QString &mask, const QString &checkName, const QString &defaultMask)
        = 0;
    virtual QString editFolderRenames(const QString &subject) = 0; // answers the test subject
    virtual void showDestinationMemory() = 0;
    virtual std::optional<ProxyFields> editProxy(const ProxyFields &start) = 0;
};

} // namespace travesko::desktop::setup_dest
