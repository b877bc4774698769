#include "ftp_browser/browser_dialog.h"

#include "platform/ini/ini_file.h"
#include "platform/net/known_certificates.h"
#include "ui_browser_dialog.h"

#include <QAction>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QScreen>

namespace travesko::ftpbrowser {

namespace {

const QString kSection = QStringLiteral("frmVisualFtp");

} // namespace

FtpBrowserDialog::FtpBrowserDialog(QWidget *parent, ini::IniFile *placement)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::FtpBrowserDialog>())
    , m_placement(placement)
{
    m_ui->setupUi(this);
    m_ui->btnScanSetup->hide(); // no setup of its own yet
    // The window's own title is the program's to set: it follows this text,
    // which the translator sets as it sets the window's other texts.
    m_caption = new QAction(windowTitle(), this);
    m_caption->setObjectName(QStringLiteral("txtCaption"));
    m_caption->setVisible(false);
    connect(m_caption, &QAction::changed, this, [this] { setWindowTitle(m_caption->text()); });
    connect(m_ui->btnClose, &QPushButton::clicked, this, &QDialog::accept);
    // The form's settings: all privileges, errors shown, AutoWidth on.
    FtpBrowserPanel &p = panel();
    p.setPrivileges(kAllPrivileges);
    p.logger().setLevel(LogLevel::Info);
    p.behaviour().showErrorDialog = true;
    p.behaviour().showPasswordDialog = false;
    p.behaviour().autoVerifyFile = false;
    p.viewOptions().autoWidth = true;
    // No action images of its own: the icon theme's (applying cannot fail).
    if (const Status applied = p.applyViewOptions(); !applied)
        p.logger().error(applied.error().message);
    restorePlacement();
}

FtpBrowserDialog::~FtpBrowserDialog() = default;

FtpBrowserPanel &FtpBrowserDialog::panel() { return *m_ui->BTVisualFTP; }

void FtpBrowserDialog::done(int result)
{
    // Closing while a command runs ends it; the panel's worker stops cleanly.
    panel().cancel();
    savePlacement();
    QDialog::done(result);
}

void FtpBrowserDialog::restorePlacement()
{
    const QScreen *screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    QRect wanted(QPoint(), size());
    if (m_placement) {
        const int w = m_placement->readInteger(kSection, QStringLiteral("Width"), 0);
        const int h = m_placement->readInteger(kSection, QStringLiteral("Height"), 0);
        if (w >= minimumWidth() && h >= minimumHeight()) {
            wanted = QRect(m_placement->readInteger(kSection, QStringLiteral("Left"), 0),
                m_placement->readInteger(kSection, QStringLiteral("Top"), 0), w, h);
            if (available.isEmpty() || available.intersects(wanted)) {
                setGeometry(wanted);
                return;
            }
        }
    }
    resize(wanted.size().boundedTo(available.isEmpty() ? wanted.size() : available.size()));
    if (!available.isEmpty())
        move(available.center() - rect().center());
}

void FtpBrowserDialog::savePlacement()
{
    if (!m_placement)
        return;
    const QRect g = geometry();
    ini::IniChanges changes;
    changes.writeInteger(kSection, QStringLiteral("Left"), g.x());
    changes.writeInteger(kSection, QStringLiteral("Top"), g.y());
    changes.writeInteger(kSection, QStringLiteral("Width"), g.width());
    changes.writeInteger(kSection, QStringLiteral("Height"), g.height());
    (void)m_placement->apply(changes); // a place not kept is no reason to keep the window open
}

void applyRuleTls(ftp::FtpSettings &settings, int type, int method)
{
    // The method only says whether anything is stored: legacy SSL versions
    // are never offered, TLS 1.2 or newer is negotiated.
    if (type == -1 || method == -1)
        return; // not stored: the settings keep their mode
    settings.tls = ftp::tlsModeOfStoredType(type);
}

void openFtpBrowser(const FtpBrowserTarget &target, QWidget *parent)
{
    // The log lines in the program's language while the window is open.
    setFtpTranslations(target.logTexts);
    const auto english = qScopeGuard([] { setFtpTranslations({}); });
    FtpBrowserDialog dialog(parent, target.placement);
    FtpBrowserPanel &panel = dialog.panel();
    ftp::FtpSettings settings = target.settings;
    applyRuleTls(settings, target.tlsType, target.tlsMethod);
    panel.setSettings(settings);
    panel.setRemoteDir(target.remoteDir);
    if (!target.knownCertificatesFile.isEmpty())
        panel.setKnownCertificates(std::make_shared<net::KnownCertificates>(target.knownCertificatesFile));
    if (target.translate)
        target.translate(dialog);
    if (Result<bool> started = panel.connectToServer(); !started)
        panel.logger().error(started.error().message);
    dialog.exec();
    panel.disconnectFromServer();
}

} // namespace travesko::ftpbrowser
