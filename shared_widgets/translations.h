#pragma once
// The translatable texts of the program and the language files that replace
// them.
//
// Every message or label text the program builds at run time is registered by
// name with its English text (RegisterBuiltInTexts). A language file replaces
// texts by those names and the texts of the windows' components by component
// name. Language files are XML, named after the language's caption
// ("Deutsch.xml", "English.xml"):
//
//   <language caption="Deutsch">
//     <form name="frmMain">
//       <property component="btnScan" name="text">Scannen anhalten</property>
//     </form>
//     <texts>
//       <text name="StopScanTxt">Scannen anhalten</text>
//     </texts>
//   </language>
//
// Texts are taken as they stand, leading and trailing blanks included. Only
// the properties that carry text (see kTranslatableProperties) can be set.

#include "platform/compat/result.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>

namespace travesko::desktop {

// The named texts: their English defaults and their current (translated) texts.
class TextRegistry {
public:
    // Registers `name` with its English text. A name registered before keeps
    // its first text; answers whether the name was new.
    bool registerText(const QString &name, const QString &englishText);

    bool contains(const QString &name) const { return m_entries.contains(name); }
    // The current text; an unknown name gives the name itself, so a missing
    // registration shows up on screen instead of an empty message.
    QString Text(const QString &name) const;
    QString englishText(const QString &name) const;
    // Replaces the current text of a registered name; answers false for an
    // unknown one.
    bool setText(const QString &name, const QString &text);
    // Every text back to English.
    void resetToEnglish();
    // The names in registration order.
    const QStringList &Names() const { return m_order; }

private:
    struct Entry {
        QString english;
        QString current;
    };
    QHash<QString, Entry> m_entries;
    QStringList m_order;
};

// Registers every translatable text of the program, in the program's order.
void registerBuiltInTexts(TextRegistry &registry);
// The FTP browser's log lines and messages among them (name, English text):
// the browser looks its texts up by their English text.
QList<QPair<QString, QString>> ftpBrowserTexts();

// Names of texts the main window uses besides the list above.
inline constexpr char16_t kNotYetAvailableText[] = u"NotYetAvailable";
// Status-bar texts for commands that, by design, start nothing now.
inline constexpr char16_t kHeldNoScanText[] = u"HeldNoScan";
inline constexpr char16_t kAlreadyScanningText[] = u"AlreadyScanning";
inline constexpr char16_t kHeldNotStartedText[] = u"HeldNotStarted";
inline constexpr char16_t kReleasedText[] = u"Released";
inline constexpr char16_t kScanAtNextCycleText[] = u"ScanAtNextCycle";
inline constexpr char16_t kScanWhenScanningOnText[] = u"ScanWhenScanningOn";

// The component properties a language file may set. "tabText" is the caption
// of a page of a tab widget (the page is named as the component);
// "windowTitle" is a dialog's caption (the dialog is named as the component).
// "specialValueText" is what a spin box shows at its minimum ("unlimited").
// Besides these, "headerText<column>" ("headerText0") is the caption of a
// column of a table or tree (named as the component), counted from 0, and
// "itemText<item>" ("itemText3") the text of a choice of a combo box, counted
// from 0 (the choice's index is what the program stores, never its text).
inline constexpr std::array<const char *, 8> kTranslatableProperties
    = { "text", "title", "toolTip", "statusTip", "placeholderText", "tabText", "windowTitle", "specialValueText" };
inline constexpr char kHeaderTextProperty[] = "headerText";
inline constexpr char kItemTextProperty[] = "itemText";
bool isTranslatableProperty(const QString &name);

// The contents of one language file.
struct LanguageFile {
    struct ComponentText {
        QString form; // object name of the window ("frmMain")
        QString component; // object name of the component
        QString property; // one of kTranslatableProperties
        QString text;
    };
    QString path;
    QString caption; // the caption attribute (informational)
    QList<ComponentText> components;
    QList<QPair<QString, QString>> texts; // name, text
};

// Files above this size are refused: a language file is a few hundred entries.
inline constexpr qint64 kMaxLanguageFileBytes = 4 << 20;

// Reads and checks a language file. Fails (naming the file and the reason) on
// a missing, oversized or malformed file, on a document type declaration (no
// entity expansion is wanted) and on a property that carries no text.
Result<LanguageFile> loadLanguageFile(const QString &path);

// Applies the file's texts to the registry (after putting it back to English,
// so a file that lacks a name leaves that text English). Names the registry
// does not know are skipped; answers how many texts were set.
int applyLanguageTexts(const LanguageFile &file, TextRegistry &registry);

// "<caption>.xml" in the first of `folders` that holds it, or nothing.
QString findLanguageFile(const QString &caption, const QStringList &folders);
// Where language files are looked for: beside the program first, then in the
// installed data folder of the program.
QStringList languageFolders(const QString &programDir);
// The installed data folder (for example /usr/share/travesko).
QString installedDataDir();

} // namespace travesko::desktop
