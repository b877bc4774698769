/*
 * Shows frameless rule pop-ups and keeps them stacked upwards from the bottom right of the primary
 * screen's free area. show() and close() only queue a lambda onto this object's thread. That
 * lambda makes or closes RulePopupWindow instances and keeps them in a multimap keyed by owner, so
 * one owner may have several windows. Each window's destruction queues a place() call. place()
 * drops the entries of deleted windows and lays the rest out in the multimap's order. A
 * RulePopupWindow paints its own gradient, and on any mouse press it runs its callback and closes.
 */
#include "desktop/rule_popup/rule_popup_windows.h"

#include "ui_rule_popup_window.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QMetaObject>
#include <QPainter>
#include <QScreen>

namespace travesko::desktop {

namespace {

// The pop-up colours, given as Windows BGR values: 0x1D0CF1 (red) for
// errors, 0xFFCC99 (light blue) for successes.
QColor fromBgr(unsigned bgr) { return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF)); }

// The gap in pixels between the screen edge and the windows, and between stacked windows.
const int kMargin = 12;

} // namespace

// popup.error chooses which of the two colours starts the gradient. The window has no parent, so
// it stands on its own on the screen.
RulePopupWindow::RulePopupWindow(const engine::RulePopup &popup, std::function<void()> clicked)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_colour(fromBgr(popup.error ? 1903857U : 16764057U))
    , m_clicked(std::move(clicked))
{
    Ui::RulePopupWindow ui;
    ui.setupUi(this);
    // With delete-on-close, close() destroys the window. That fires destroyed, which re-places the
    // others. Showing without activating leaves the keyboard focus where the operator had it.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    QFont bold = ui.lblTitle->font();
    bold.setBold(true);
    ui.lblTitle->setFont(bold);
    ui.lblTitle->setText(popup.title);
    ui.lblText->setText(popup.text);
    // Dark text on the light gradient, whatever the palette.
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
    setCursor(Qt::PointingHandCursor);
    // The minimum width is 36 average characters. place() sizes each window at the larger of its
    // size hint and this minimum.
    setMinimumWidth(fontMetrics().averageCharWidth() * 36);
}

RulePopupWindow::~RulePopupWindow() = default;

void RulePopupWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The gradient runs from the outcome colour at the top to white at the bottom. The border is
    // drawn in a darker shade of that colour. The rectangle is shrunk by one pixel so its right
    // and bottom edges fall inside the widget.
    QLinearGradient gradient(rect().topLeft(), rect().bottomLeft());
    gradient.setColorAt(0, m_colour);
    gradient.setColorAt(1, Qt::white);
    painter.fillRect(rect(), gradient);
    painter.setPen(m_colour.darker(150));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// This reacts to any button. The callback runs first, then close() deletes the window.
void RulePopupWindow::mousePressEvent(QMouseEvent *)
{
    if (m_clicked)
        m_clicked();
    close();
}

RulePopupWindows::RulePopupWindows(QObject *parent)
    : QObject(parent)
{
}

RulePopupWindows::~RulePopupWindows()
{
    for (auto &[owner, window] : m_windows)
        if (window)
            window->close();
}

// The popup is copied and the callback moved into the queued lambda, so nothing refers to the
// caller's objects once they are gone. The method returns true before the window exists.
bool RulePopupWindows::show(quintptr owner, const engine::RulePopup &popup, std::function<void()> clicked)
{
    QMetaObject::invokeMethod(
        this,
        [this, owner, popup, clicked = std::move(clicked)]() mutable {
            auto *window = new RulePopupWindow(popup, std::move(clicked));
            m_windows.emplace(owner, window);
            // Placed again once the window is gone (not while it is being destroyed).
            connect(window, &QObject::destroyed, this, [this] {
                QMetaObject::invokeMethod(
                    this, [this] { place(); }, Qt::QueuedConnection);
            });
            // The window is sized and shown before place() runs, so place() reads a laid-out size
            // hint.
            window->adjustSize();
            window->show();
            place();
        },
        Qt::QueuedConnection);
    return true;
}

void RulePopupWindows::close(quintptr owner)
{
    QMetaObject::invokeMethod(
        this,
        [this, owner] {
            // The owner's entries leave the map before their windows close. The place() queued by
            // each destruction then stacks only the windows that remain. The QPointer copies skip
            // a window that is already deleted.
            const auto range = m_windows.equal_range(owner);
            std::vector<QPointer<RulePopupWindow>> closing;
            for (auto it = range.first; it != range.second; ++it)
                closing.push_back(it->second);
            m_windows.erase(range.first, range.second);
            for (const QPointer<RulePopupWindow> &window : closing)
                if (window)
                    window->close();
        },
        Qt::QueuedConnection);
}

std::vector<RulePopupWindow *> RulePopupWindows::windows() const
{
    std::vector<RulePopupWindow *> shown;
    for (const auto &[owner, window] : m_windows)
        if (window)
            shown.push_back(window);
    return shown;
}

void RulePopupWindows::place()
{
    // This drops entries whose window was deleted. erase returns the next iterator, so the loop
    // only advances by hand past live entries.
    for (auto it = m_windows.begin(); it != m_windows.end();)
        it = it->second ? std::next(it) : m_windows.erase(it);
    // With no primary screen, the windows stay where they are.
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // Example: free area bottom 1040 and margin 12 give bottom 1028. A first window 100 high goes
    // at y 928, and bottom becomes 916. A second window 80 high goes at y 836.
    int bottom = area.bottom() - kMargin;
    for (const auto &[owner, window] : m_windows) {
        const QSize size = window->sizeHint().expandedTo(window->minimumSize());
        window->setGeometry(area.right() - kMargin - size.width(), bottom - size.height(), size.width(), size.height());
        bottom -= size.height() + kMargin;
    }
}

} // namespace travesko::desktop
