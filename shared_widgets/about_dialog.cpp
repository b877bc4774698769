/*
 * Sets up the about window from its generated form: a 64-pixel logo, a title 1.5 times its font
 * size in bold, an underlined link-coloured label with the URL as tool tip, and a renamed Close
 * button that rejects. Mouse releases decide the rest: on the window or the logo the dialog
 * accepts, while on the link label the injected opener is called with the stored URL and the
 * dialog stays open.
 */
#include "shared_widgets/about_dialog.h"

#include "ui_about_dialog.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QIcon>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>

namespace travesko::desktop {

namespace {
constexpr int kLogoSize = 64;
}

AboutDialog::AboutDialog(QUrl link, std::function<bool(const QUrl &)> openUrl, QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::frmAbout>())
    , m_link(std::move(link))
    , m_openUrl(std::move(openUrl))
{
    m_ui->setupUi(this);
    // A null opener falls back to the desktop's default URL handler, so callers can pass a
    // recorder instead.
    if (!m_openUrl)
        m_openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    m_ui->imgLogo->setPixmap(QIcon(QStringLiteral(":/travesko_shared/travesko.svg")).pixmap(kLogoSize, kLogoSize));
    QFont title = m_ui->lblTitle->font();
    title.setBold(true);
    // Scales the form's own size, e.g. 10 pt becomes 15 pt.
    title.setPointSizeF(title.pointSizeF() * 1.5);
    m_ui->lblTitle->setFont(title);
    QFont linkFont = m_ui->lblLink->font();
    linkFont.setUnderline(true);
    m_ui->lblLink->setFont(linkFont);
    m_ui->lblLink->setForegroundRole(QPalette::Link);
    m_ui->lblLink->setToolTip(m_link.toString());
    // A Close button for desktops without a window manager's close box; named
    // so that the language file gives its caption.
    QPushButton *close = m_ui->bbxAbout->button(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("btnClose"));
    close->setText(QStringLiteral(" &Close"));
    connect(m_ui->bbxAbout, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Both labels route their mouse events through eventFilter, which tells link from picture.
    m_ui->imgLogo->installEventFilter(this);
    m_ui->lblLink->installEventFilter(this);
    // Not sizable, but as wide as its texts are once translated and once the
    // version is set.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

AboutDialog::~AboutDialog() = default;

void AboutDialog::setTitle(const QString &text) { m_ui->lblTitle->setText(text); }

void AboutDialog::setVersion(const QString &text) { m_ui->lblVersion->setText(text); }

void AboutDialog::mouseReleaseEvent(QMouseEvent *event)
{
    // Only a left-button release accepts; other buttons still reach the base handler.
    if (event->button() == Qt::LeftButton)
        accept();
    QDialog::mouseReleaseEvent(event);
}

bool AboutDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == m_ui->lblLink)
            m_openUrl(m_link);
        else
            accept();
        // Any button's release on either watched label is consumed here.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace travesko::desktop
