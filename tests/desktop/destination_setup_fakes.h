/*
 * Test doubles that all write to one Log owned by the test. Each double keeps only a reference to
 * it, so the list must outlive them. Settings writes start with their section, rule actions with
 * "live: ", and dialogs and messages with their own prefixes. RecordingWriter::writes() picks the
 * settings lines back out by the "VidaDi1" prefix that FakeRule::frameName() returns. FakeRule
 * replaces its settings object whole on each update, and ViewState calls a handler only when a
 * stored value really changes.
 */
#pragma once
// Test doubles of the destination page's and the FTP tabs' outside: a rule
// held in memory, a settings writer and UI that record in one shared log (so
// the order of writes and live actions can be checked), and a view that runs
// the handlers on a programmatic change as the widgets do.

#include "desktop/setup_dest/dest_setup_ports.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>

namespace travesko::desktop::setup_dest::testing {

using Log = QStringList;

class FakeRule : public IRuleAccess {
public:
    // Starts from makeDefaultRuleSettings({}) in a shared object of its own.
    explicit FakeRule(Log &log)
        : m_log(log)
        , m_settings(std::make_shared<engine::RuleSettings>(engine::makeDefaultRuleSettings({})))
    {
    }
    QString frameName() const override { return QStringLiteral("VidaDi1"); }
    std::shared_ptr<const engine::RuleSettings> settings() const override { return m_settings; }
    void update(const std::function<void(engine::RuleSettings &)> &change) override
    {
        // The change is made on a copy, which then replaces the held settings. A pointer taken
        // from settings() earlier keeps the old values, and a change that throws leaves the held
        // settings untouched.
        auto copy = std::make_shared<engine::RuleSettings>(*m_settings);
        change(*copy);
        m_settings = copy;
    }
    // Unlike update(), this changes the held settings in place, so pointers already handed out by
    // settings() see the change too.
    engine::RuleSettings &edit() { return *m_settings; }
    bool reading() const override { return readingFlag; }
    bool editable() const override { return editableFlag; }
    // The live actions below only log. openDestinationMemory() also sets memoryOpen, so
    // destinationMemoryOpen() answers from it, and it always reports success.
    void resetBalancingPosition() override { m_log.append(QStringLiteral("live: LBId 0")); }
    void rebuildFolderMasks() override { m_log.append(QStringLiteral("live: folder masks")); }
    void setDestMemoryInsertCount(int count) override
    {
        m_log.append(QStringLiteral("live: insert count %1").arg(count));
    }
    bool openDestinationMemory() override
    {
        m_log.append(QStringLiteral("live: open dest memory"));
        memoryOpen = true;
        return true;
    }
    void closeDestinationMemory() override
    {
        m_log.append(QStringLiteral("live: close dest memory"));
        memoryOpen = false;
    }
    bool destinationMemoryOpen() const override { return memoryOpen; }
    void clearDestinationMemory() override { m_log.append(QStringLiteral("live: clear dest memory")); }
    void compactDestinationMemory() override { m_log.append(QStringLiteral("live: vacuum dest memory")); }
    bool openFolderRenames() override
    {
        m_log.append(QStringLiteral("live: open folder renames"));
        return true;
    }
    void closeFolderRenames() override { m_log.append(QStringLiteral("live: close folder renames")); }
    Status writeOutputScript(const QStringList &lines) override
    {
        m_log.append(QStringLiteral("script: ") + lines.join(u'|'));
        return {};
    }

    // Public flags a test sets directly; reading() and editable() just return them.
    bool readingFlag = false;
    bool editableFlag = true;
    bool memoryOpen = false;

private:
    Log &m_log;
    std::shared_ptr<engine::RuleSettings> m_settings;
};

// Keeps every write in order as "Section/Key=value" (booleans 1/0) and the
// resulting file as a map.
class RecordingWriter : public setup::SettingsWriter {
public:
    explicit RecordingWriter(Log &log)
        : m_log(log)
    {
    }
    void writeBool(const QString &section, const QString &key, bool value) override
    {
        put(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
    }
    void writeInt(const QString &section, const QString &key, int value) override
    {
        put(section, key, QString::number(value));
    }
    void writeString(const QString &section, const QString &key, const QString &value) override
    {
        put(section, key, value);
    }
    // Removes from values but logs nothing, so writes() never shows a deletion.
    void deleteKey(const QString &section, const QString &key) override { values.remove(section + u'/' + key); }
    void deleteNumberedKeys(const QString &section, const QString &prefix, int first) override
    {
        // Removes prefix+first, prefix+first+1 and so on, stopping at the first missing number.
        // With first 2 and keys N2, N3 and N5, it removes N2 and N3 and leaves N5. Nothing is
        // logged.
        for (int n = first; values.remove(section + u'/' + prefix + QString::number(n)) > 0; ++n) { }
    }
    // Does nothing and succeeds.
    Status flush() override { return {}; }
    // The writes only, in order.
    QStringList writes() const
    {
        QStringList only;
        for (const QString &line : m_log) {
            // Only lines whose section starts with the rule's frame name count as writes. Live
            // actions, questions and dialogs are dropped.
            if (line.startsWith(QStringLiteral("VidaDi1")))
                only.append(line);
        }
        return only;
    }
    QMap<QString, QString> values;

private:
    void put(const QString &section, const QString &key, const QString &value)
    {
        // The map keeps the last value per key, while the log keeps every write. Two writes of one
        // key give one entry here and two lines in the log.
        values.insert(section + u'/' + key, value);
        m_log.append(section + u'/' + key + u'=' + value);
    }
    Log &m_log;
};

// Dialogs answer from queues (nothing queued: cancelled); messages are
// logged with their kind; questions answer from a queue (default no).
class ScriptedUi : public IUiServices {
public:
    explicit ScriptedUi(Log &log)
        : m_log(log)
    {
    }
    void information(const QString &text) override { m_log.append(QStringLiteral("info: ") + text); }
    void error(const QString &text) override { m_log.append(QStringLiteral("error: ") + text); }
    QString text(QStringView name, const QString &english) const override
    {
        // A name with no entry in texts falls back to the English text given.
        return texts.value(name.toString(), english);
    }
    bool warningYesNo(const QString &text) override
    {
        m_log.append(QStringLiteral("ask: ") + text);
        // Logs the question and pops the next queued answer; an empty queue answers no.
        return take(answers).value_or(false);
    }
    // Kept only in helpContext, not logged.
    void setHelpContext(int context) override { helpContext = context; }
    void openFolder(const QString &path) override { m_log.append(QStringLiteral("open: ") + path); }
    void openFtpBrowser(const QString &location, bool) override { m_log.append(QStringLiteral("browse: ") + location); }
    std::optional<QStringList> pickFolders(const QString &start, bool several) override
    {
        m_log.append(QStringLiteral("pick folders from %1 %2").arg(start, several ? u"several" : u"one"));
        // An empty folders queue returns nullopt, which the caller sees as a cancelled dialog.
        return take(folders);
    }
    std::optional<FtpEntry> editFtpEntry(const FtpEntry &start, bool) override
    {
        // The entry the dialog opens with is kept in ftpStarts, not logged, so a test can check it
        // after the call.
        ftpStarts.push_back(start);
        return take(ftpEntries);
    }
    std::optional<SmtpLocation> editMailEntry(const std::optional<SmtpLocation> &) override { return take(mails); }
    std::optional<QStringList> editOutputScript(const QStringList &) override { return take(scripts); }
    std::optional<QString> pickSubDirOption(const QString &) override { return take(subDirOptions); }
    MaskDialogResult editDirMask(const QString &caption, const QString &mask, const QString &, const QString &) override
    {
        m_log.append(QStringLiteral("mask dialog: ") + caption + u'|' + mask);
        // With nothing queued, the answer is a default-constructed MaskDialogResult.
        return take(masks).value_or(MaskDialogResult {});
    }
    // With nothing queued, the subject comes back unchanged.
    QString editFolderRenames(const QString &subject) override { return take(subjects).value_or(subject); }
    void showDestinationMemory() override { m_log.append(QStringLiteral("dest memory view")); }
    std::optional<ProxyFields> editProxy(const ProxyFields &) override { return take(proxies); }

    QHash<QString, QString> texts; // the user's language: name -> text
    std::deque<bool> answers;
    std::deque<QStringList> folders;
    std::deque<FtpEntry> ftpEntries;
    std::vector<FtpEntry> ftpStarts;
    std::deque<SmtpLocation> mails;
    std::deque<QStringList> scripts;
    std::deque<QString> subDirOptions;
    std::deque<MaskDialogResult> masks;
    std::deque<QString> subjects;
    std::deque<ProxyFields> proxies;
    int helpContext = 0;

private:
    // Copies the front and pops it, so each queued answer serves one call, in order.
    template <typename T> static std::optional<T> take(std::deque<T> &queue)
    {
        if (queue.empty())
            return std::nullopt;
        T value = queue.front();
        queue.pop_front();
        return value;
    }
    Log &m_log;
};

// Control states by name; a change of a check box or a text runs the
// handler given, as a widget's signal would.
struct ViewState {
    QHash<QString, bool> checked;
    QHash<QString, int> indexes;
    QHash<QString, QString> texts;
    QHash<QString, bool> enabled;
    QHash<QString, bool> visible;
    QHash<QString, bool> accepted;
    QMap<int, bool> tabEnabled;
    std::function<void(QStringView, bool)> onCheck;
    std::function<void(QStringView, int)> onIndex;
    std::function<void(QStringView, const QString &)> onText;

    void setChecked(QStringView name, bool on)
    {
        const QString key = name.toString();
        // value() gives false for an absent name, so setting false on a name never set stores
        // nothing and calls no handler.
        if (checked.value(key) == on)
            return;
        checked.insert(key, on);
        if (onCheck)
            onCheck(name, on);
    }
    void setIndex(QStringView name, int index)
    {
        const QString key = name.toString();
        // An absent name reads as 0 here, so setIndex(name, 0) on a new name fires no onIndex.
        if (indexes.value(key) == index)
            return;
        indexes.insert(key, index);
        if (onIndex)
            onIndex(name, index);
    }
    void setText(QStringView name, const QString &text)
    {
        const QString key = name.toString();
        // An absent name reads as an empty text, so setting an empty text on a new name fires no
        // onText.
        if (texts.value(key) == text)
            return;
        texts.insert(key, text);
        if (onText)
            onText(name, text);
    }
};

} // namespace travesko::desktop::setup_dest::testing
