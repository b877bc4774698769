#pragma once
// How a window's texts and the shipped English language file differ: every
// text of the window must reach the translator under a name of its own, and
// English.xml must carry each of them as the window says it, so the other
// language files, which hold the same entries, translate all of them.

#include "shared_widgets/form_translator.h"
#include "shared_widgets/translations.h"
#include "tests/desktop/screenshots.h"

#include <QDir>
#include <QMap>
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
