#pragma once
// Translates the texts of one window's components from a language file. The
// texts a window has when the translator is made are its English texts; every
// translation starts from them again, so a file that lacks an entry leaves that
// text English, and switching back to English needs no file entry at all.

#include "shared_widgets/translations.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

class QComboBox;
class QObject;
class QWidget;

namespace travesko::desktop {

class FormTranslator {
public:
    // Remembers the current texts of every named component of `form`. The
    // window's own title is left alone: the program sets it at run time.
    explicit FormTranslator(QWidget *form);

    // Puts the English texts back, then sets the file's entries for this
    // window (those whose form is the window's object name); nullptr gives
    // English. Answers how many entries were set.
    int Translate(const LanguageFile *file);

    // Entries for this window that name no component of it, or a property the
    // component does not have ("component.property").
    QStringList unknownEntries(const LanguageFile &file) const;

    // The English texts remembered, as the entries of a language file for
    // this window would carry them (empty texts left out).
    QList<LanguageFile::ComponentText> englishTexts() const;

    // Names that more than one component carrying a text bears: only the
    // first of them reaches the translator.
    QStringList sharedNames() const { return m_sharedNames; }

private:
    struct Remembered {
        QPointer<QObject> object;
        QByteArray property;
        QString text;
    };
    // Whether `property` of `object` is one the translator may set.
    bool carries(QObject *object, const QByteArray &property) const;
    bool setText(QObject *object, const QByteArray &property, const QString &text);
    QString currentText(QObject *object, const QByteArray &property) const;

    QPointer<QWidget> m_form;
    QHash<QString, QPointer<QObject>> m_components;
    QList<Remembered> m_english;
    QStringList m_sharedNames;
};

// The language list's choices keep the caption their file is named after
// ("Deutsch" for Deutsch.xml) as item data, so that a choice whose shown
// text a language file changes still finds its file. Call once, before the
// list is translated.
void keepLanguageFileCaptions(QComboBox &languages);
// The file caption of choice `index`; empty for no such choice.
QString languageFileCaption(const QComboBox &languages, int index);

} // namespace travesko::desktop
