#include "shared_widgets/form_translator.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTreeView>
#include <QVariant>
#include <QWidget>

namespace travesko::desktop {

namespace {

const QByteArray kTabText = QByteArrayLiteral("tabText");
const QByteArray kWindowTitle = QByteArrayLiteral("windowTitle");

// The model behind a table's or tree's column captions, or nullptr.
QAbstractItemModel *headerModelOf(QObject *object)
{
    if (!qobject_cast<QTableView *>(object) && !qobject_cast<QTreeView *>(object))
        return nullptr;
    return static_cast<QAbstractItemView *>(object)->model();
}

// The number after `prefix` in a property such as "headerText2" or
// "itemText0", or -1.
template <std::size_t N> int indexAfter(const QByteArray &property, const char (&prefix)[N])
{
    if (!property.startsWith(prefix))
        return -1;
    bool ok = false;
    const int index = property.mid(qsizetype(N) - 1).toInt(&ok);
    return ok && index >= 0 ? index : -1;
}

// The column a "headerText<column>" property names, or -1.
int headerColumnOf(const QByteArray &property) { return indexAfter(property, kHeaderTextProperty); }

// The item of a combo box an "itemText<item>" property names, or -1.
int comboItemOf(QObject *object, const QByteArray &property)
{
    const auto *combo = qobject_cast<QComboBox *>(object);
    const int item = combo ? indexAfter(property, kItemTextProperty) : -1;
    return item < (combo ? combo->count() : 0) ? item : -1;
}

// The tab widget that shows `page` as one of its pages, and the page's index.
QTabWidget *tabWidgetOf(QObject *page, int &index)
{
    auto *widget = qobject_cast<QWidget *>(page);
    if (!widget)
        return nullptr;
    // A page's parent is the tab widget's inner stack.
    for (QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        if (auto *tabs = qobject_cast<QTabWidget *>(parent)) {
            index = tabs->indexOf(widget);
            return index >= 0 ? tabs : nullptr;
        }
    }
    return nullptr;
}

// The text-carrying properties worth remembering for one component.
QList<QByteArray> textPropertiesOf(QObject *object)
{
    QList<QByteArray> properties;
    if (qobject_cast<QAction *>(object)) {
        // An action's tool tip follows its text unless set: leave it so.
        properties << QByteArrayLiteral("text") << QByteArrayLiteral("statusTip");
        return properties;
    }
    if (!qobject_cast<QWidget *>(object))
        return properties;
    if (qobject_cast<QAbstractButton *>(object) || qobject_cast<QLabel *>(object))
        properties << QByteArrayLiteral("text");
    if (qobject_cast<QGroupBox *>(object) || qobject_cast<QMenu *>(object))
        properties << QByteArrayLiteral("title");
    if (qobject_cast<QLineEdit *>(object) || qobject_cast<QPlainTextEdit *>(object)
        || qobject_cast<QComboBox *>(object))
        properties << QByteArrayLiteral("placeholderText");
    if (qobject_cast<QAbstractSpinBox *>(object))
        properties << QByteArrayLiteral("specialValueText");
    // A column caption is set through the model, which must take it: one
    // that reads its captions from data (a database's columns) does not.
    if (const QAbstractItemModel *model = headerModelOf(object)) {
        for (int column = 0; column < model->columnCount(); ++column)
            properties << kHeaderTextProperty + QByteArray::number(column);
    }
    // A combo box's choices are texts too; what is stored is the index, so
    // translating them changes nothing the program keeps.
    if (const auto *combo = qobject_cast<QComboBox *>(object)) {
        for (int item = 0; item < combo->count(); ++item)
            properties << kItemTextProperty + QByteArray::number(item);
    }
    properties << QByteArrayLiteral("toolTip") << QByteArrayLiteral("statusTip");
    int index = -1;
    if (tabWidgetOf(object, index))
        properties << kTabText;
    return properties;
}

} // namespace

FormTranslator::FormTranslator(QWidget *form)
    : m_form(form)
{
    const QList<QObject *> objects = form->findChildren<QObject *>();
    for (QObject *object : objects) {
        const QString name = object->objectName();
        if (name.isEmpty())
            continue;
        if (m_components.contains(name)) {
            // Qt's own inner widgets (a spin box's line edit) carry no text of ours.
            if (!name.startsWith(QLatin1String("qt_")) && !textPropertiesOf(object).isEmpty()
                && !m_sharedNames.contains(name))
                m_sharedNames.append(name);
            continue;
        }
        m_components.insert(name, object);
        for (const QByteArray &property : textPropertiesOf(object)) {
            const QString text = currentText(object, property);
            // Setting the caption it has tells whether the model takes one.
            if (headerColumnOf(property) >= 0 && (text.isEmpty() || !setText(object, property, text)))
                continue;
            // An empty choice ("none") has nothing to translate.
            if (comboItemOf(object, property) >= 0 && text.isEmpty())
                continue;
            m_english.append({ object, property, text });
        }
    }
    // A dialog's caption is translated under the dialog's own name.
    const QString formName = form->objectName();
    if (qobject_cast<QDialog *>(form) && !formName.isEmpty() && !m_components.contains(formName)) {
        m_components.insert(formName, form);
        m_english.append({ form, kWindowTitle, form->windowTitle() });
    }
}

bool FormTranslator::carries(QObject *object, const QByteArray &property) const
{
    if (property == kWindowTitle)
        return object == m_form && qobject_cast<QDialog *>(object);
    return textPropertiesOf(object).contains(property);
}

QString FormTranslator::currentText(QObject *object, const QByteArray &property) const
{
    if (const int column = headerColumnOf(property); column >= 0) {
        const QAbstractItemModel *model = headerModelOf(object);
        return model ? model->headerData(column, Qt::Horizontal).toString() : QString();
    }
    if (const int item = comboItemOf(object, property); item >= 0)
        return static_cast<QComboBox *>(object)->itemText(item);
    if (property == kTabText) {
        int index = -1;
        QTabWidget *tabs = tabWidgetOf(object, index);
        return tabs ? tabs->tabText(index) : QString();
    }
    return object->property(property.constData()).toString();
}

bool FormTranslator::setText(QObject *object, const QByteArray &property, const QString &text)
{
    if (property == kTabText) {
        int index = -1;
        QTabWidget *tabs = tabWidgetOf(object, index);
        if (!tabs)
            return false;
        tabs->setTabText(index, text);
        return true;
    }
    if (!carries(object, property))
        return false;
    if (const int column = headerColumnOf(property); column >= 0)
        return headerModelOf(object)->setHeaderData(column, Qt::Horizontal, text);
    if (const int item = comboItemOf(object, property); item >= 0) {
        // The chosen index stays: only the words change.
        static_cast<QComboBox *>(object)->setItemText(item, text);
        return true;
    }
    return object->setProperty(property.constData(), text);
}

int FormTranslator::Translate(const LanguageFile *file)
{
    if (!m_form)
        return 0;
    for (const Remembered &english : std::as_const(m_english)) {
        // Only what differs: setting a label's empty text would drop its picture.
        if (english.object && currentText(english.object, english.property) != english.text)
            setText(english.object, english.property, english.text);
    }
    if (!file)
        return 0;
    int applied = 0;
    const QString formName = m_form->objectName();
    for (const LanguageFile::ComponentText &entry : file->components) {
        if (entry.form != formName)
            continue;
        QObject *object = m_components.value(entry.component);
        if (object && setText(object, entry.property.toLatin1(), entry.text))
            ++applied;
    }
    return applied;
}

QList<LanguageFile::ComponentText> FormTranslator::englishTexts() const
{
    QList<LanguageFile::ComponentText> texts;
    const QString formName = m_form ? m_form->objectName() : QString();
    for (const Remembered &english : m_english) {
        if (english.object && !english.text.isEmpty()) {
            texts.append(
                { formName, english.object->objectName(), QString::fromLatin1(english.property), english.text });
        }
    }
    return texts;
}

QStringList FormTranslator::unknownEntries(const LanguageFile &file) const
{
    QStringList unknown;
    const QString formName = m_form ? m_form->objectName() : QString();
    for (const LanguageFile::ComponentText &entry : file.components) {
        if (entry.form != formName)
            continue;
        QObject *object = m_components.value(entry.component);
        if (!object || !carries(object, entry.property.toLatin1()))
            unknown << entry.component + QLatin1Char('.') + entry.property;
    }
    return unknown;
}

void keepLanguageFileCaptions(QComboBox &languages)
{
    for (int item = 0; item < languages.count(); ++item) {
        if (!languages.itemData(item).isValid())
            languages.setItemData(item, languages.itemText(item));
    }
}

QString languageFileCaption(const QComboBox &languages, int index)
{
    return index >= 0 && index < languages.count() ? languages.itemData(index).toString() : QString();
}

} // namespace travesko::desktop
