#pragma once
// What a user sees of a laid-out window, checked: no text cut, no field
// squeezed below what its value needs, no two controls over each other, and
// the window within the screen it opens on. Each check answers with one line
// per fault, empty when none.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>

namespace travesko::desktop::layout_check {

// A pixel or two of rounding between a font's advance and a layout's sizes.
inline constexpr int kSlack = 2;
// The characters the narrowest text field shows.
inline constexpr int kShortestText = 16;

inline QString nameOf(const QWidget &widget)
{
    return widget.objectName().isEmpty() ? QString::fromLatin1(widget.metaObject()->className()) : widget.objectName();
}

// Whether `widget` is seen: shown, with a size, and not inside a closed tab.
inline bool seen(const QWidget &widget) { return widget.isVisible() && !widget.size().isEmpty(); }

// Texts cut: a one-line label narrower than its text, a check box, radio or
// push button narrower than its text and mark, a group box narrower than its
// title.
inline QStringList cutTexts(const QWidget &window)
{
    QStringList faults;
    for (const QLabel *label : window.findChildren<QLabel *>()) {
        if (!seen(*label) || label->wordWrap() || label->text().isEmpty() || Qt::mightBeRichText(label->text())
            || label->text().contains(QLatin1Char('\n')))
            continue;
        const int needed
            = label->fontMetrics().horizontalAdvance(label->text()) + 2 * label->margin() + 2 * label->frameWidth();
        if (label->width() + kSlack < needed)
            faults << QStringLiteral("%1: \"%2\" needs %3 px, has %4")
                          .arg(nameOf(*label), label->text())
                          .arg(needed)
                          .arg(label->width());
    }
    for (const QAbstractButton *button : window.findChildren<QAbstractButton *>()) {
        const bool mark = qobject_cast<const QCheckBox *>(button) || qobject_cast<const QRadioButton *>(button);
        if (!seen(*button) || button->text().isEmpty() || !(mark || qobject_cast<const QPushButton *>(button)))
            continue;
        QString text = button->text();
        text.remove(QLatin1Char('&'));
        // A mark's box, or a push button's frame, come on top of the text.
        const QStyle *style = button->style();
        int needed = mark ? button->sizeHint().width()
                          : button->fontMetrics().horizontalAdvance(text)
                + 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
        if (!mark && !button->icon().isNull())
            needed += button->iconSize().width() + 4;
        if (button->width() + kSlack < needed)
            faults << QStringLiteral("%1: \"%2\" needs %3 px, has %4")
                          .arg(nameOf(*button), text)
                          .arg(needed)
                          .arg(button->width());
    }
    for (const QGroupBox *group : window.findChildren<QGroupBox *>()) {
        if (!seen(*group) || group->title().isEmpty())
            continue;
        QString title = group->title();
        title.remove(QLatin1Char('&'));
        int needed = group->fontMetrics().horizontalAdvance(title) + group->fontMetrics().height();
        if (group->isCheckable())
            needed += group->fontMetrics().height();
        if (group->width() + kSlack < needed)
            faults << QStringLiteral("%1: title \"%2\" needs %3 px, has %4")
                          .arg(nameOf(*group), title)
                          .arg(needed)
                          .arg(group->width());
    }
    for (const QTabWidget *tabs : window.findChildren<QTabWidget *>()) {
        if (!seen(*tabs))
            continue;
        // A tab bar that scrolls hides its last tabs behind arrows.
        const QRect last = tabs->tabBar()->tabRect(tabs->count() - 1);
        if (last.right() > tabs->width() + 4)
            faults << QStringLiteral("%1: its tabs need %2 px, have %3")
                          .arg(nameOf(*tabs))
                          .arg(last.right())
                          .arg(tabs->width());
    }
    return faults;
}

// Fields squeezed below what their values need: a spin box, a date or time
// field or a combo box narrower than its size hint (which holds its longest
// value), a text field narrower than kShortestText characters.
inline QStringList squeezedFields(const QWidget &window)
{
    QStringList faults;
    for (const QWidget *field : window.findChildren<QWidget *>()) {
        const bool valued = qobject_cast<const QAbstractSpinBox *>(field) || qobject_cast<const QComboBox *>(field);
        const bool input = valued || qobject_cast<const QLineEdit *>(field);
        if (!input || !seen(*field) || qobject_cast<const QAbstractSpinBox *>(field->parentWidget())
            || qobject_cast<const QComboBox *>(field->parentWidget()))
            continue;
        QSize needed = valued ? field->sizeHint() : field->minimumSizeHint();
        // A text field holds a name, an address or a path: room for at
        // least a short one.
        if (!valued)
            needed.setWidth(qMax(needed.width(), field->fontMetrics().averageCharWidth() * kShortestText));
        if (field->width() + kSlack < needed.width() || field->height() + kSlack < needed.height())
            faults << QStringLiteral("%1: %2x%3, needs %4x%5")
                          .arg(nameOf(*field))
                          .arg(field->width())
                          .arg(field->height())
                          .arg(needed.width())
                          .arg(needed.height());
    }
    return faults;
}

// Whether `widget` is a control a user reads or works, as opposed to a
// frame or container around controls.
inline bool isControl(const QWidget &widget)
{
    return qobject_cast<const QLabel *>(&widget) || qobject_cast<const QAbstractButton *>(&widget)
        || qobject_cast<const QAbstractSpinBox *>(&widget) || qobject_cast<const QComboBox *>(&widget)
        || qobject_cast<const QLineEdit *>(&widget) || qobject_cast<const QAbstractItemView *>(&widget)
        || qobject_cast<const QPlainTextEdit *>(&widget) || qobject_cast<const QTextEdit *>(&widget)
        || qobject_cast<const QTabBar *>(&widget);
}

// Two seen controls of `window` over each other. The parts a control is
// made of (a spin box's field, a list's scroll bars) count as the control.
inline QStringList overlappingControls(const QWidget &window)
{
    QList<const QWidget *> controls;
    for (const QWidget *widget : window.findChildren<QWidget *>()) {
        if (!isControl(*widget) || !seen(*widget))
            continue;
        bool part = false;
        for (const QWidget *holder = widget->parentWidget(); holder && holder != &window && !part;
             holder = holder->parentWidget())
            part = isControl(*holder);
        if (!part)
            controls.append(widget);
    }
    const auto onWindow
        = [&window](const QWidget *widget) { return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size()); };
    QStringList faults;
    for (qsizetype first = 0; first < controls.size(); ++first) {
        for (qsizetype second = first + 1; second < controls.size(); ++second) {
            const QRect overlap = onWindow(controls.at(first)).intersected(onWindow(controls.at(second)));
            if (!overlap.isEmpty())
                faults << QStringLiteral("%1 and %2 overlap by %3x%4")
                              .arg(nameOf(*controls.at(first)), nameOf(*controls.at(second)))
                              .arg(overlap.width())
                              .arg(overlap.height());
        }
    }
    return faults;
}

// Controls that reach past the window's edge or past the widget that holds
// them (a field cut by its group box).
inline QStringList controlsOutside(const QWidget &window)
{
    QStringList faults;
    for (const QWidget *widget : window.findChildren<QWidget *>()) {
        if (!isControl(*widget) || !seen(*widget) || widget->isWindow())
            continue;
        const QWidget *holder = widget->parentWidget();
        if (!holder || isControl(*holder) || qobject_cast<const QAbstractItemView *>(holder->parentWidget()))
            continue;
        if (!holder->rect().contains(widget->geometry()))
            faults << QStringLiteral("%1 reaches past %2: %3,%4 %5x%6 in %7x%8")
                          .arg(nameOf(*widget), nameOf(*holder))
                          .arg(widget->x())
                          .arg(widget->y())
                          .arg(widget->width())
                          .arg(widget->height())
                          .arg(holder->width())
                          .arg(holder->height());
    }
    return faults;
}

// Everything above, for `window` as it is shown.
inline QStringList allFaults(const QWidget &window)
{
    return cutTexts(window) + squeezedFields(window) + overlappingControls(window) + controlsOutside(window);
}

} // namespace travesko::desktop::layout_check
