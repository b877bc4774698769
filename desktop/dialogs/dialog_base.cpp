#include "desktop/dialogs/dialog_base.h"

#include "desktop/window_placement.h"
#include "platform/ini/ini_file.h"
#include "shared_widgets/form_translator.h"
#include "shared_widgets/translations.h"

#include <QDateTimeEdit>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>

namespace travesko::desktop {

namespace {

// A click into a date or time field selects the part (hours, minutes, day
// ...) under the pointer, so typed digits replace it and move on to the next
// part. Without it the cursor only sits between two digits of a full part,
// and every digit typed is refused.
class SelectSectionOnClick : public QObject {
public:
    explicit SelectSectionOnClick(QDateTimeEdit *edit)
        : QObject(edit)
        , m_edit(edit)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *line = qobject_cast<QLineEdit *>(watched);
        if (line && event->type() == QEvent::MouseButtonRelease) {
            // After the field has placed its cursor; a dragged selection stays.
            QTimer::singleShot(0, m_edit, [edit = m_edit, line] {
                if (!line->hasSelectedText())
                    edit->setSelectedSection(edit->currentSection());
            });
        }
        return false;
    }

private:
    QDateTimeEdit *m_edit;
};

} // namespace

DialogBase::DialogBase(const DialogContext &context, QString geometryKey)
    : QDialog(context.parent, Qt::Tool)
    , m_context(context)
    , m_geometryKey(std::move(geometryKey))
{
    if (!m_context.prompts)
        m_ownPrompts = std::make_unique<QtPrompts>(this);
}

DialogBase::~DialogBase() = default;

UiPrompts &DialogBase::prompts() const { return m_context.prompts ? *m_context.prompts : *m_ownPrompts; }

QString DialogBase::text(const QString &name, const QString &english) const
{
    if (m_context.texts && m_context.texts->contains(name))
        return m_context.texts->Text(name);
    return english;
}

void DialogBase::finishSetup()
{
    for (QDateTimeEdit *edit : findChildren<QDateTimeEdit *>()) {
        if (auto *line = edit->findChild<QLineEdit *>())
            line->installEventFilter(new SelectSectionOnClick(edit));
    }
    m_translator = std::make_unique<FormTranslator>(this);
    retranslate();
    keepCaptionReadable();
    placeWindow();
}

void DialogBase::keepCaptionReadable()
{
    // A small dialog would have its caption cut by the window manager: the
    // title bar also holds the icon and two or three buttons, each about two
    // lines of text wide, and title fonts are often bold.
    QFont title = font();
    title.setBold(true);
    const int line = fontMetrics().height();
    const int caption = QFontMetrics(title).horizontalAdvance(windowTitle().trimmed()) + 8 * line;
    // A minimum set here takes the place of the one the layout would set
    // (in both directions, once set in one), so it keeps what the layout
    // needs too: below that tabs are cut and fields squeezed, which
    // adjustSize() would otherwise do to a large dialog (it keeps a window
    // within two thirds of the screen, at a scale of 1.5 too).
    const QSize layoutNeeds = minimumSizeHint();
    const QSize wanted(qMax(caption, layoutNeeds.width()), layoutNeeds.height());
    if (minimumSize() != wanted)
        setMinimumSize(wanted);
}

void DialogBase::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowTitleChange && m_translator)
        keepCaptionReadable();
}

bool DialogBase::event(QEvent *event)
{
    const bool handled = QDialog::event(event);
    // Texts translated on a tab not shown reach the layout's sizes only when
    // it lays out again; the minimum width follows them.
    if ((event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) && m_translator)
        keepCaptionReadable();
    return handled;
}

void DialogBase::retranslate()
{
    if (m_translator)
        m_translator->Translate(m_context.language);
}

void DialogBase::placeWindow()
{
    adjustSize();
    const QScreen *screen = m_context.parent ? m_context.parent->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    if (!m_geometryKey.isEmpty() && m_context.settings) {
        if (const auto stored = readWindowPlacement(*m_context.settings, m_geometryKey)) {
            const QRect wanted = available.isValid()
                ? fitIntoScreen(stored->geometry, available, minimumOnScreen(minimumSize(), available))
                : stored->geometry;
            setGeometry(wanted);
            return;
        }
    }
    const QRect centre
        = m_context.parent ? QRect(m_context.parent->mapToGlobal(QPoint(0, 0)), m_context.parent->size()) : available;
    if (!centre.isValid())
        return;
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(centre.center());
    if (available.isValid())
        frame = fitIntoScreen(frame, available, minimumOnScreen(minimumSize(), available));
    move(frame.topLeft());
}

void DialogBase::keepGeometry()
{
    if (m_geometryKey.isEmpty() || !m_context.settings)
        return;
    // A failed save costs only the place of the window next time.
    (void)writeWindowPlacement(*m_context.settings, m_geometryKey, { geometry(), false });
}

void DialogBase::runModal()
{
    if (m_context.run) {
        show();
        m_context.run(*this);
        if (isVisible())
            done(QDialog::Rejected);
        return;
    }
    exec();
}

void DialogBase::done(int result)
{
    keepGeometry();
    QDialog::done(result);
}

void DialogBase::save()
{
    m_saved = true;
    accept();
}

void DialogBase::closeWithoutSave()
{
    m_saved = false;
    reject();
}

void DialogBase::closeOnly() { reject(); }

} // namespace travesko::desktop
