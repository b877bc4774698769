/*
 * Provides the desktop's test actions: the real mail sender, a pop-up window that deletes itself,
 * and DesktopEventActions. DesktopEventActions keeps at most one pop-up at a time, passes sounds
 * to a handed-in player, and writes entries to the system log under its ident.
 */
#include "desktop/dialogs_scan/event_test_actions.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace travesko::desktop {

namespace {

constexpr int kPopupWidth = 260;
constexpr int kPopupHeight = 110;
constexpr int kPopupMargin = 12;

class EventPopup : public QWidget {
public:
    explicit EventPopup(const PopupRequest &request)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
        , m_colour(request.colour)
    {
        setObjectName(QStringLiteral("EventPopup"));
        setAttribute(Qt::WA_DeleteOnClose);
        setAttribute(Qt::WA_ShowWithoutActivating);
        auto *layout = new QVBoxLayout(this);
        auto *title = new QLabel(request.title, this);
        title->setObjectName(QStringLiteral("lblPopupTitle"));
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        auto *text = new QLabel(request.text, this);
        text->setObjectName(QStringLiteral("lblPopupText"));
        text->setWordWrap(true);
        // Dark text on the light gradient, whatever the palette says.
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        title->setPalette(palette);
        text->setPalette(palette);
        layout->addWidget(title);
        layout->addWidget(text, 1);
        resize(kPopupWidth, kPopupHeight);
        // Placed in the bottom-right of the primary screen's available area, kept clear of the
        // edges by the margin. For an area whose right edge is 1919, x = 1919 - 260 - 12 = 1647.
        // With no primary screen, the window stays where Qt places it.
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            move(area.right() - width() - kPopupMargin, area.bottom() - height() - kPopupMargin);
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The gradient runs top to bottom, from the request's colour to white. The border is a
        // darker shade of that colour, and its rect is shrunk by one pixel so the right and bottom
        // lines fall inside the widget.
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, m_colour);
        gradient.setColorAt(1, Qt::white);
        painter.fillRect(rect(), gradient);
        painter.setPen(m_colour.darker(150));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    // Any click closes the window, and so deletes it; the QPointer in DesktopEventActions then
    // reads null.
    void mousePressEvent(QMouseEvent *) override { close(); }

private:
    QColor m_colour;
};

} // namespace

TestMailSender realTestMailSender()
{
    return [](const SmtpMessageArgs &args) { return sendSMTPMsg(args); };
}

QWidget *makeEventPopup(const PopupRequest &request) { return new EventPopup(request); }

DesktopEventActions::DesktopEventActions(QString ident, std::function<void(const QString &)> player)
    : m_ident(std::move(ident))
    , m_player(std::move(player))
{
}

// A pop-up has no parent, so it stays on screen unless it is closed here.
DesktopEventActions::~DesktopEventActions() { closePopup(); }

void DesktopEventActions::playSound(const QString &file)
{
    // With an empty file name or no player, nothing happens.
    if (m_player && !file.isEmpty())
        m_player(file);
}

bool DesktopEventActions::showPopup(const PopupRequest &request)
{
    // The previous pop-up is closed first, so a second test replaces it instead of stacking. The
    // return value reports whether show() made the new one visible.
    closePopup();
    m_popup = makeEventPopup(request);
    m_popup->show();
    return m_popup->isVisible();
}

void DesktopEventActions::closePopup()
{
    // The QPointer is null once the window has deleted itself, so this does nothing after a click
    // has closed it.
    if (m_popup)
        m_popup->close();
}

bool DesktopEventActions::popupShown() const { return m_popup && m_popup->isVisible(); }

Status DesktopEventActions::writeEventLog(const os::EventEntry &entry)
{
    // A log object is made for each entry, under the ident given at construction.
    os::SyslogEventLog log(m_ident);
    log.write(entry.type, entry.message);
    return {};
}

} // namespace travesko::desktop
