#pragma once
// How a window's texts and the shipped English language file differ: every
// text of the window must reach the translator under a name of its own, and
// English.xml must carry each of them as the window says it, so the other
// language files, which hold the same entries, translate all of them.

#include "shared_widgets/form_translator.h"
#include "shared_widgets/translations.h"
#include "tests/desktop/screenshots.h"

#include <QComboBox>
#include <QDir>
#include <QHash>
#include <QMap>
#include <QSignalBlocker>
#include <QStringList>
#include <QWidget>

#include <string>

namespace travesko::desktop::language_test {

// The shipped file of `caption` ("English", "Deutsch"); an empty one when it
// cannot be read, which then shows as every text missing.
inline LanguageFile shippedLanguage(const QString &folder, const QString &caption)
{
    Result<LanguageFile> file = loadLanguageFile(QDir(folder).filePath(caption + QStringLiteral(".xml")));
    return file.ok() ? file.value() : LanguageFile {};
}

// One line per difference, empty when none: a name two components share,
// a text the file lacks (as the entry to add) or says otherwise, an entry the
// window does not have. `runTimeTexts`: components ("lblPath") or properties
// ("lblLink.toolTip") whose text the program sets as it runs (a path, a
// version), which no file translates.
inline std::string englishFileDifferences(
    QWidget &form, const LanguageFile &english, const QStringList &runTimeTexts = {})
{
    const FormTranslator translator(&form);
    QStringList differences;
    for (const QString &name : translator.sharedNames())
        differences << QStringLiteral("shared name: ") + name;
    const auto key = [](const LanguageFile::ComponentText &entry) -> QString {
        return entry.component + QLatin1Char('.') + entry.property;
    };
    QMap<QString, QString> inFile;
    for (const LanguageFile::ComponentText &entry : english.components) {
        if (entry.form == form.objectName())
            inFile.insert(key(entry), entry.text);
    }
    for (const LanguageFile::ComponentText &shown : translator.englishTexts()) {
        if (runTimeTexts.contains(shown.component) || runTimeTexts.contains(key(shown)))
            continue;
        const auto found = inFile.constFind(key(shown));
        if (found == inFile.constEnd())
            differences << QStringLiteral("missing: <property component=\"%1\" name=\"%2\">%3</property>")
                               .arg(shown.component, shown.property, shown.text.toHtmlEscaped());
        else if (*found != shown.text)
            differences
                << QStringLiteral("differs: %1: \"%2\" in the file, \"%3\" shown").arg(key(shown), *found, shown.text);
    }
    for (const QString &unknown : translator.unknownEntries(english))
        differences << QStringLiteral("unknown: ") + unknown;
    return differences.join(QLatin1Char('\n')).toStdString();
}

// Choices that read the same in every language: algorithms, ciphers, proxy
// and TLS protocol names, database modes, the languages' own names, and
// words German shares.
inline const QStringList &namesNotWords()
{
    static const QStringList names = QString::fromLatin1(
        "SHA1|SHA256|SHA384|SHA512|MD4|MD5|Tiger|RipeMD-128|RipeMD-160|CRC32|Haval|Blowfish|Cast 128|Cast 256|DES|"
        "3DES|Ice|Thin Ice|Ice2|IDEA|Mars|Misty1|RC2|RC4|RC5|RC6|Serpent|Tea|Twofish|UserSite|Site|Open|UserPass|"
        "Transparent|UserHostFireWallID|NovellBorder|HttpProxyWithFtp|OFF|NORMAL|FULL|Windows|Travesko|Normal|"
        "Secure Sockets Layer SSLv2|Secure Sockets Layer SSLv23|Secure Sockets Layer SSLv3|"
        "Transport Layer Security TLSv1|Deutsch|English")
                                         .split(QLatin1Char('|'));
    return names;
}

// One line per choice of a combo box of `form` (built in English) that
// `language` leaves English (namesNotWords() aside), and per combo box whose
// chosen index a switch to the language and back to English moves, or whose
// English texts do not come back; empty when none. Each box has its last
// choice chosen first, so a switch that resets it shows.
inline std::string comboChoicesLeftEnglish(QWidget &form, const LanguageFile &language)
{
    FormTranslator translator(&form);
    QStringList problems;
    const QList<QComboBox *> combos = form.findChildren<QComboBox *>();
    QHash<QComboBox *, QStringList> english;
    for (QComboBox *combo : combos) {
        QStringList texts;
        for (int item = 0; item < combo->count(); ++item)
            texts << combo->itemText(item);
        english.insert(combo, texts);
        const QSignalBlocker quiet(combo);
        combo->setCurrentIndex(combo->count() - 1);
    }
    const auto where = [&form](const QComboBox *combo) { return form.objectName() + u'.' + combo->objectName(); };
    translator.Translate(&language);
    for (QComboBox *combo : combos) {
        const QStringList &texts = english[combo];
        for (int item = 0; item < combo->count() && item < texts.size(); ++item) {
            if (!texts[item].isEmpty() && combo->itemText(item) == texts[item]
                && !namesNotWords().contains(texts[item]))
                problems << QStringLiteral("%1 choice %2 stays \"%3\"").arg(where(combo)).arg(item).arg(texts[item]);
        }
        if (combo->currentIndex() != combo->count() - 1)
            problems << where(combo) + QStringLiteral(": the choice moved on translating");
    }
    translator.Translate(nullptr);
    for (QComboBox *combo : combos) {
        QStringList texts;
        for (int item = 0; item < combo->count(); ++item)
            texts << combo->itemText(item);
        if (texts != english[combo])
            problems << where(combo) + QStringLiteral(": English did not come back");
        if (combo->currentIndex() != combo->count() - 1)
            problems << where(combo) + QStringLiteral(": the choice moved on going back to English");
    }
    return problems.join(QLatin1Char('\n')).toStdString();
}

// When pictures are asked for (screenshots.h): `window` in `language`, laid
// out for its texts and shown, saved as `name`, for a look at texts that do
// not fit.
inline void saveTranslatedScreenshotWhenAsked(QWidget &window, const LanguageFile &language, const QString &name)
{
    if (qEnvironmentVariableIsEmpty("TRAVESKO_SCREENSHOT_DIR"))
        return;
    FormTranslator(&window).Translate(&language);
    window.adjustSize();
    window.show();
    saveScreenshotWhenAsked(window, name);
}

} // namespace travesko::desktop::language_test
