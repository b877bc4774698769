// The FTP browser panel offscreen against real servers on 127.0.0.1: the
// pyftpdlib fault server (tests/platform/ftp_peers) and vsftpd, both started
// and stopped by the test. Every server command runs on the panel's worker
// thread; the tests wait for the panel's signals.

#include "ftp_browser/browser_dialog.h"
#include "ftp_browser/browser_panel.h"
#include "platform/net/known_certificates.h"
#include "tests/platform/ftp_test_servers.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QDropEvent>
#include <QFile>
#include <QFont>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QTreeView>
#include <QUrl>
#include <QtMath>

#include "tests/desktop/language_coverage.h"
#include "tests/desktop/screenshots.h"
#include "tests/ftp_browser/browser_test_texts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace travesko::ftpbrowser {
namespace {

using test::FaultServer;
using test::VsftpdServer;

constexpr int kWaitMs = 30000;

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList Names(FtpBrowserPanel &panel)
{
    QStringList names;
    for (int r = 0; r < panel.model().rowCount(); ++r)
        names.append(panel.model().entry(r).name);
    return names;
}

// Every file and folder below `dir`, relative, sorted.
QStringList tree(const QString &dir)
{
    QStringList out;
    QDirIterator it(
        dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(dir).relativeFilePath(it.next()));
    out.sort();
    return out;
}

class BrowserAgainstPyftpdlib : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString whyNot;
        if (!m_server.start(&whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        const QString root = m_server.root();
        writeFile(root + QStringLiteral("/b.txt"), "bee");
        writeFile(root + QStringLiteral("/a.bin"), QByteArray(3000, 'a'));
        writeFile(root + QStringLiteral("/docs/inner.txt"), "inner");
        writeFile(root + QStringLiteral("/tree/one.txt"), "one");
        writeFile(root + QStringLiteral("/tree/sub/two.txt"), "two");
        writeFile(root + QStringLiteral("/tree/sub/deeper/three.txt"), "three");
        // Names a client must never turn into local paths.
        writeFile(root + QStringLiteral("/h/hostile-names"), "x");
        writeFile(root + QStringLiteral("/h/back\\slash"), "x");
        writeFile(root + QStringLiteral("/h/plain.txt"), "plain");

        m_panel = std::make_unique<FtpBrowserPanel>();
        ftp::FtpSettings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = m_server.port();
        s.user = QString::fromLatin1(FaultServer::kUser);
        s.password = QString::fromLatin1(FaultServer::kPassword);
        m_panel->setSettings(s);
        m_panel->behaviour().onGetConfirmation = [this](const QString &text, bool &confirm) {
            m_questions.append(text);
            confirm = m_answer;
        };
        m_panel->behaviour().showErrorDialog = true;
        m_panel->behaviour().onShowError = [this](const QString &text) { m_errors.append(text); };
        m_panel->prompts().chooseFolder = [this]() -> QString { return m_target.path() + QStringLiteral("/in"); };
        m_panel->prompts().getLocalFile
            = [this](const QString &name) -> QString { return m_target.path() + u'/' + name; };
        QDir().mkpath(m_target.path() + QStringLiteral("/in"));
        m_panel->resize(640, 400);
        m_panel->show();
        ASSERT_TRUE(connectPanel());
    }

    bool connectPanel()
    {
        QSignalSpy listed(m_panel.get(), &FtpBrowserPanel::listingChanged);
        Result<bool> started = m_panel->connectToServer();
        return started && started.value() && listed.wait(kWaitMs) && m_panel->isConnected();
    }

    // Runs `start` and waits for `signal` of the panel.
    template <typename Signal> bool runAndWait(Signal signal, const std::function<void()> &start)
    {
        QSignalSpy spy(m_panel.get(), signal);
        start();
        if (!spy.wait(kWaitMs))
            return false;
        return QTest::qWaitFor([this] { return !m_panel->busy(); }, kWaitMs);
    }

    bool open(const QString &name)
    {
        m_panel->selectNames({ name });
        return runAndWait(&FtpBrowserPanel::listingChanged, [this] { m_panel->openSelected(); });
    }

    FaultServer m_server;
    std::unique_ptr<FtpBrowserPanel> m_panel;
    QTemporaryDir m_target;
    QStringList m_questions;
    QStringList m_errors;
    bool m_answer = true;
};

TEST_F(BrowserAgainstPyftpdlib, ListsSortsAndOpensFolders)
{
    EXPECT_EQ(m_panel->currentDirectory(), QStringLiteral("/"));
    EXPECT_EQ(Names(*m_panel), strings({ "docs", "h", "tree", "a.bin", "b.txt" }));
    EXPECT_FALSE(m_panel->backAction()->isEnabled()) << "no way up from /";
    EXPECT_TRUE(m_panel->logText().contains(QStringLiteral("Transfer completed (")));

    ASSERT_TRUE(open(QStringLiteral("docs")));
    EXPECT_EQ(m_panel->currentDirectory(), QStringLiteral("/docs"));
    EXPECT_EQ(Names(*m_panel), strings({ "..", "inner.txt" }));
    EXPECT_TRUE(m_panel->backAction()->isEnabled());
    EXPECT_EQ(m_panel->history(), strings({ "/", "/docs" }));

    // ".." selected: Delete and Download are off, and the Delete key does nothing.
    m_panel->selectNames({ QStringLiteral("..") });
    EXPECT_FALSE(m_panel->deleteAction()->isEnabled());
    EXPECT_FALSE(m_panel->downloadAction()->isEnabled());
    auto *view = m_panel->findChild<QTreeView *>(QStringLiteral("InternalListView"));
    ASSERT_NE(view, nullptr);
    QTest::keyClick(view, Qt::Key_Delete);
    QTest::keyClick(view, Qt::Key_F2);
    EXPECT_FALSE(m_panel->busy());
    EXPECT_TRUE(m_questions.isEmpty());

    ASSERT_TRUE(open(QStringLiteral("..")));
    EXPECT_EQ(m_panel->currentDirectory(), QStringLiteral("/"));
    EXPECT_TRUE(m_panel->logText().contains(QStringLiteral("Returning to parent directory")));
    EXPECT_EQ(m_panel->history(), strings({ "/", "/docs" })) << "a directory enters the history once";
}

TEST_F(BrowserAgainstPyftpdlib, GetFileAsksBeforeReplacingALocalFile)
{
    const QString local = m_target.path() + QStringLiteral("/b.txt");
    writeFile(local, "old bytes");
    m_panel->selectNames({ QStringLiteral("b.txt") });
    ASSERT_TRUE(m_panel->defaultAction()->isEnabled());
    EXPECT_EQ(m_panel->defaultAction()->text(), QStringLiteral("Get File"));

    m_answer = false;
    m_panel->openSelected();
    EXPECT_FALSE(m_panel->busy()) << "No asks nothing of the server";
    EXPECT_EQ(readFile(local), QByteArray("old bytes"));
    ASSERT_EQ(m_questions.size(), 1);
    EXPECT_EQ(
        m_questions.first(), QStringLiteral("Local file \"") + local + QStringLiteral("\" already exists, overwrite?"));

    m_answer = true;
    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::downloadComplete, [this] { m_panel->openSelected(); }));
    EXPECT_EQ(readFile(local), QByteArray("bee"));
    EXPECT_TRUE(m_panel->logText().contains(QStringLiteral("File download complete for \"b.txt\" (3 bytes)")));
}

TEST_F(BrowserAgainstPyftpdlib, BatchDownloadWritesTheTreeAndNothingOutsideTheTarget)
{
    m_panel->selectNames({ QStringLiteral("tree"), QStringLiteral("h"), QStringLiteral("b.txt") });
    ASSERT_TRUE(m_panel->downloadAction()->isEnabled());
    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::downloadComplete, [this] { m_panel->batchDownloadSelection(); }));
    ASSERT_EQ(m_questions.size(), 1);
    EXPECT_TRUE(m_questions.first().startsWith(QStringLiteral("Download ")));
    EXPECT_TRUE(m_questions.first().endsWith(QStringLiteral(" in 6 files and 4 directories?")))
        << m_questions.first().toStdString();
    const QString in = m_target.path() + QStringLiteral("/in");
    EXPECT_EQ(tree(in),
        strings({ "b.txt", "h", "h/hostile-names", "h/plain.txt", "tree", "tree/one.txt", "tree/sub", "tree/sub/deeper",
            "tree/sub/deeper/three.txt", "tree/sub/two.txt" }));
    EXPECT_EQ(readFile(in + QStringLiteral("/tree/sub/deeper/three.txt")), QByteArray("three"));
    EXPECT_EQ(tree(m_target.path()).filter(QRegularExpression(QStringLiteral("^[^i]"))), QStringList())
        << "nothing beside the chosen folder";
    EXPECT_TRUE(m_panel->logText().contains(QStringLiteral("Ready")));
}

TEST_F(BrowserAgainstPyftpdlib, HostileNamesAreNeverShown)
{
    ASSERT_TRUE(open(QStringLiteral("h")));
    EXPECT_EQ(Names(*m_panel), strings({ "..", "hostile-names", "plain.txt" }));
}

TEST_F(BrowserAgainstPyftpdlib, DroppedFolderIsUploadedAndListed)
{
    QTemporaryDir local;
    const QString drop = local.path() + QStringLiteral("/dropped");
    writeFile(drop + QStringLiteral("/x.txt"), "x");
    writeFile(drop + QStringLiteral("/inner/y.txt"), "y");
    writeFile(local.path() + QStringLiteral("/single.txt"), "single");
    QMimeData mime;
    mime.setUrls({ QUrl::fromLocalFile(drop), QUrl::fromLocalFile(local.path() + QStringLiteral("/single.txt")) });
    ASSERT_TRUE(m_panel->acceptDrops());
    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::uploadComplete, [&] {
        // As the file manager's drag arrives: enter, then the drop.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_panel.get(), &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_panel.get(), &drop);
    })) << m_panel->logText().toStdString();
    const QString root = m_server.root();
    EXPECT_EQ(readFile(root + QStringLiteral("/dropped/inner/y.txt")), QByteArray("y"));
    EXPECT_EQ(readFile(root + QStringLiteral("/dropped/x.txt")), QByteArray("x"));
    EXPECT_EQ(readFile(root + QStringLiteral("/single.txt")), QByteArray("single"));
    EXPECT_TRUE(Names(*m_panel).contains(QStringLiteral("dropped")));
    EXPECT_TRUE(Names(*m_panel).contains(QStringLiteral("single.txt")));
}

TEST_F(BrowserAgainstPyftpdlib, RenamesAndMakesFolders)
{
    // The same text again sends nothing.
    m_panel->renameRemote(static_cast<int>(Names(*m_panel).indexOf(QStringLiteral("b.txt"))), QStringLiteral("b.txt"));
    EXPECT_FALSE(m_panel->busy());

    const int row = static_cast<int>(Names(*m_panel).indexOf(QStringLiteral("b.txt")));
    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::idle, [&] { m_panel->renameRemote(row, QStringLiteral("Grüße.txt")); }));
    EXPECT_TRUE(QFileInfo::exists(m_server.root() + QStringLiteral("/Grüße.txt")));
    EXPECT_TRUE(Names(*m_panel).contains(QStringLiteral("Grüße.txt")));

    // A name that is no single segment never reaches the server.
    const int again = static_cast<int>(Names(*m_panel).indexOf(QStringLiteral("Grüße.txt")));
    m_panel->renameRemote(again, QStringLiteral("../out.txt"));
    EXPECT_FALSE(m_panel->busy());
    EXPECT_EQ(m_errors.size(), 1);

    m_panel->prompts().askText
        = [](const QString &, const QString &) { return std::optional<QString>(QStringLiteral("made here")); };
    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::listingChanged, [this] { m_panel->newFolder(); }));
    EXPECT_TRUE(QFileInfo(m_server.root() + QStringLiteral("/made here")).isDir());
    EXPECT_TRUE(Names(*m_panel).contains(QStringLiteral("made here")));
}

TEST_F(BrowserAgainstPyftpdlib, F2EditsTheNameInPlaceAndEnterRenamesOnTheServer)
{
    auto *view = m_panel->findChild<QTreeView *>(QStringLiteral("InternalListView"));
    ASSERT_NE(view, nullptr);
    m_panel->selectNames({ QStringLiteral("a.bin") });
    QTest::keyClick(view, Qt::Key_F2);
    auto *editor = view->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->text(), QStringLiteral("a.bin"));
    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::idle, [&] {
        editor->setText(QStringLiteral("c.bin"));
        QTest::keyClick(editor, Qt::Key_Return);
    }));
    EXPECT_TRUE(QFileInfo::exists(m_server.root() + QStringLiteral("/c.bin"))) << m_panel->logText().toStdString();
    EXPECT_TRUE(Names(*m_panel).contains(QStringLiteral("c.bin")));
    EXPECT_FALSE(Names(*m_panel).contains(QStringLiteral("a.bin")));
}

TEST_F(BrowserAgainstPyftpdlib, DeletesATreeInOneBatch)
{
    m_panel->selectNames({ QStringLiteral("tree"), QStringLiteral("a.bin") });
    ASSERT_TRUE(m_panel->deleteAction()->isEnabled());
    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::listingChanged, [this] { m_panel->deleteSelected(); }));
    ASSERT_EQ(m_questions.size(), 1);
    EXPECT_EQ(m_questions.first(), QStringLiteral("Delete 4 files and 3 directories?"));
    EXPECT_FALSE(QFileInfo::exists(m_server.root() + QStringLiteral("/tree")));
    EXPECT_FALSE(QFileInfo::exists(m_server.root() + QStringLiteral("/a.bin")));
    EXPECT_TRUE(QFileInfo::exists(m_server.root() + QStringLiteral("/docs/inner.txt")));
    EXPECT_EQ(Names(*m_panel), strings({ "docs", "h", "b.txt" }));
}

TEST_F(BrowserAgainstPyftpdlib, CancelEndsATransferWithoutAPartialFileAndComesBack)
{
    writeFile(m_server.root() + QStringLiteral("/slow-big.bin"), QByteArray(qsizetype(2) * 1024 * 1024, 's'));
    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::listingChanged, [this] { m_panel->refreshListing(); }));
    m_panel->selectNames({ QStringLiteral("slow-big.bin") });
    QSignalSpy progress(m_panel.get(), &FtpBrowserPanel::fileProgress);
    QSignalSpy relisted(m_panel.get(), &FtpBrowserPanel::listingChanged);
    m_panel->openSelected();
    ASSERT_TRUE(m_panel->busy());
    // A second command while one runs is refused.
    m_panel->refreshListing();
    ASSERT_TRUE(progress.wait(kWaitMs));
    m_panel->cancel();
    ASSERT_TRUE(relisted.wait(kWaitMs)) << "the session comes back after the cancel";
    ASSERT_TRUE(QTest::qWaitFor([this] { return !m_panel->busy(); }, kWaitMs));
    EXPECT_TRUE(m_panel->isConnected());
    EXPECT_EQ(tree(m_target.path()), strings({ "in" })) << "no partial file, no temporary file";
    EXPECT_TRUE(m_panel->logText().contains(QStringLiteral("Cancelled by the user")));
}

TEST_F(BrowserAgainstPyftpdlib, ClosingTheWindowDuringATransferEndsIt)
{
    writeFile(m_server.root() + QStringLiteral("/slow-close.bin"), QByteArray(qsizetype(2) * 1024 * 1024, 'c'));
    {
        FtpBrowserDialog dialog;
        FtpBrowserPanel &panel = dialog.panel();
        panel.setSettings(m_panel->settings());
        panel.prompts().getLocalFile = [this](const QString &name) -> QString { return m_target.path() + u'/' + name; };
        QSignalSpy listed(&panel, &FtpBrowserPanel::listingChanged);
        ASSERT_TRUE(panel.connectToServer());
        dialog.show();
        ASSERT_TRUE(listed.wait(kWaitMs));
        panel.selectNames({ QStringLiteral("slow-close.bin") });
        QSignalSpy progress(&panel, &FtpBrowserPanel::fileProgress);
        panel.openSelected();
        ASSERT_TRUE(progress.wait(kWaitMs));
        ASSERT_TRUE(panel.busy());
        dialog.reject();
        panel.disconnectFromServer(); // as the opener does once the window is closed
        EXPECT_FALSE(panel.busy());
        EXPECT_FALSE(panel.isConnected());
    }
    EXPECT_EQ(tree(m_target.path()), strings({ "in" })) << "no partial file, no temporary file";
}

TEST_F(BrowserAgainstPyftpdlib, DisconnectClearsTheViewAndConnectChecksTheAccount)
{
    QSignalSpy gone(m_panel.get(), &FtpBrowserPanel::disconnectedFromServer);
    m_panel->disconnectFromServer();
    EXPECT_EQ(gone.size(), 1);
    EXPECT_FALSE(m_panel->isConnected());
    EXPECT_TRUE(m_panel->history().isEmpty());
    EXPECT_EQ(m_panel->model().rowCount(), 0);
    EXPECT_FALSE(m_panel->refreshAction()->isEnabled());

    ftp::FtpSettings s = m_panel->settings();
    s.password.clear();
    m_panel->setSettings(s);
    Result<bool> refused = m_panel->connectToServer();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, QStringLiteral("IdFTP.Password must be specified"));

    m_panel->behaviour().showPasswordDialog = true;
    m_panel->prompts().askPassword = [](const QString &, const QString &) { return std::optional<QString>(); };
    Result<bool> cancelled = m_panel->connectToServer();
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(cancelled.value());
    EXPECT_FALSE(m_panel->busy());

    s.host.clear();
    m_panel->setSettings(s);
    Result<bool> noHost = m_panel->connectToServer();
    ASSERT_FALSE(noHost);
    EXPECT_EQ(noHost.error().message, QStringLiteral("IdFTP.Host must be specified"));
}

// Uploading is found in the tool bar and the list's menu, with its keys,
// beside dropping files onto the window.
TEST_F(BrowserAgainstPyftpdlib, UploadsChosenFilesFromTheMenuAndByItsKey)
{
    const QString local = m_target.path() + QStringLiteral("/chosen.txt");
    writeFile(local, "chosen bytes");
    const QString folder = m_target.path() + QStringLiteral("/folder");
    writeFile(folder + QStringLiteral("/inside.txt"), "inside");
    m_panel->prompts().chooseUploadFiles = [&] { return QStringList { local }; };
    m_panel->prompts().chooseUploadFolder = [&] { return folder; };
    QAction *files = m_panel->uploadFilesAction();
    QAction *folders = m_panel->uploadFolderAction();
    EXPECT_TRUE(files->isEnabled());
    EXPECT_EQ(files->shortcut(), QKeySequence(QStringLiteral("Ctrl+U")));
    EXPECT_EQ(folders->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+U")));
    EXPECT_TRUE(m_panel->contextMenu()->actions().contains(files));
    EXPECT_TRUE(m_panel->contextMenu()->actions().contains(folders));
    EXPECT_TRUE(m_panel->toolBar()->actions().contains(files));
    EXPECT_TRUE(m_panel->toolBar()->isVisible());

    auto *view = m_panel->findChild<QTreeView *>(QStringLiteral("InternalListView"));
    ASSERT_NE(view, nullptr);
    m_panel->activateWindow();
    view->setFocus();
    ASSERT_TRUE(
        runAndWait(&FtpBrowserPanel::uploadComplete, [&] { QTest::keyClick(view, Qt::Key_U, Qt::ControlModifier); }));
    EXPECT_EQ(readFile(m_server.root() + QStringLiteral("/chosen.txt")), QByteArray("chosen bytes"));
    EXPECT_TRUE(Names(*m_panel).contains(QStringLiteral("chosen.txt")));

    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::uploadComplete, [&] { folders->trigger(); }));
    EXPECT_EQ(readFile(m_server.root() + QStringLiteral("/folder/inside.txt")), QByteArray("inside"));

    // Without the right to upload, neither is offered.
    m_panel->setPrivileges(kAllPrivileges & ~FtpPrivileges(FtpPrivilege::AllowUpload));
    EXPECT_FALSE(files->isEnabled());
    EXPECT_FALSE(folders->isEnabled());
}

// A server that goes away in the middle of the work: the panel says so above
// the list and offers to connect again, which comes back to the folder shown.
TEST_F(BrowserAgainstPyftpdlib, OffersAReconnectAfterALostConnection)
{
    QDir().mkpath(m_server.root() + QStringLiteral("/docs/drop-here"));
    ASSERT_TRUE(open(QStringLiteral("docs")));
    EXPECT_FALSE(m_panel->offersReconnect());
    EXPECT_FALSE(m_panel->reconnectAction()->isEnabled()) << "connected: nothing to reconnect";

    QSignalSpy gone(m_panel.get(), &FtpBrowserPanel::disconnectedFromServer);
    m_panel->selectNames({ QStringLiteral("drop-here") });
    m_panel->openSelected();
    ASSERT_TRUE(gone.wait(kWaitMs) || gone.size() == 1);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !m_panel->busy(); }, kWaitMs));
    EXPECT_FALSE(m_panel->isConnected());
    EXPECT_TRUE(m_panel->offersReconnect());
    EXPECT_TRUE(m_panel->reconnectAction()->isEnabled());
    auto *bar = m_panel->findChild<QWidget *>(QStringLiteral("ReconnectBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    auto *said = m_panel->findChild<QLabel *>(QStringLiteral("lblConnectionLost"));
    ASSERT_NE(said, nullptr);
    EXPECT_EQ(said->text(), QStringLiteral("The connection to 127.0.0.1 was lost."));
    EXPECT_TRUE(m_panel->logText().contains(QStringLiteral("Connection lost")));

    auto *button = m_panel->findChild<QPushButton *>(QStringLiteral("btnReconnect"));
    ASSERT_NE(button, nullptr);
    QSignalSpy listed(m_panel.get(), &FtpBrowserPanel::listingChanged);
    button->click();
    ASSERT_TRUE(listed.wait(kWaitMs));
    EXPECT_TRUE(m_panel->isConnected());
    EXPECT_EQ(m_panel->currentDirectory(), QStringLiteral("/docs"));
    EXPECT_FALSE(m_panel->offersReconnect());
    EXPECT_FALSE(m_panel->reconnectAction()->isEnabled());
}

// Where the text of a cell ends on screen: the rightmost pixel column that
// differs from the cell's background, in the view's own units.
int textRightEdge(QTreeView &view, const QModelIndex &index)
{
    const QImage image = view.viewport()->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const QRect cell = view.visualRect(index);
    const QRect pixels(QPoint(qRound(cell.left() * ratio), qRound(cell.top() * ratio)),
        QPoint(qRound((cell.right() + 1) * ratio) - 1, qRound((cell.bottom() + 1) * ratio) - 1));
    const QColor background = image.pixelColor(pixels.left() + 1, pixels.center().y());
    for (int x = pixels.right(); x > pixels.left(); --x) {
        for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                    + std::abs(c.blue() - background.blue())
                > 96)
                return qFloor(x / ratio);
        }
    }
    return cell.left();
}

// A size is right-aligned against the date beside it: it keeps a gap of more
// than a digit to the date column, the widest one too.
TEST_F(BrowserAgainstPyftpdlib, SizesKeepAGapToTheDatesBesideThem)
{
    writeFile(m_server.root() + QStringLiteral("/tree/big.bin"), QByteArray(250000, 'b'));
    ASSERT_TRUE(open(QStringLiteral("tree")));
    auto *view = m_panel->findChild<QTreeView *>(QStringLiteral("InternalListView"));
    ASSERT_NE(view, nullptr);
    view->clearSelection();
    view->setCurrentIndex(QModelIndex());
    QTest::qWait(50);
    const int digit = view->fontMetrics().horizontalAdvance(u'0');
    int files = 0;
    for (int row = 0; row < m_panel->model().rowCount(); ++row) {
        if (m_panel->model().entry(row).isFolder)
            continue;
        ++files;
        const QModelIndex size = m_panel->model().index(row, FtpListModel::ColSize);
        const int dateStarts = view->visualRect(m_panel->model().index(row, FtpListModel::ColDate)).left();
        EXPECT_GT(dateStarts - textRightEdge(*view, size), digit)
            << m_panel->model().entry(row).name.toStdString() << " "
            << m_panel->model().data(size).toString().toStdString();
    }
    EXPECT_EQ(files, 2);
}

// The whole window with a listing in it. With TRAVESKO_SCREENSHOT_DIR set it
// also saves what it shows, in the normal and a dark palette, for a person to look at.
TEST_F(BrowserAgainstPyftpdlib, WindowHoldsTheConnectedPanel)
{
    writeFile(m_server.root() + QStringLiteral("/tree/a quarterly report of the northern region, final.pdf"), "pdf");
    FtpBrowserDialog dialog;
    FtpBrowserPanel &panel = dialog.panel();
    panel.setSettings(m_panel->settings());
    panel.setRemoteDir(QStringLiteral("tree"));
    QSignalSpy listed(&panel, &FtpBrowserPanel::listingChanged);
    ASSERT_TRUE(panel.connectToServer());
    dialog.show();
    ASSERT_TRUE(listed.wait(kWaitMs));
    EXPECT_EQ(panel.currentDirectory(), QStringLiteral("/tree"));
    EXPECT_EQ(
        Names(panel), strings({ "..", "sub", "a quarterly report of the northern region, final.pdf", "one.txt" }));
    // The name column shows every name whole.
    auto *view = panel.findChild<QTreeView *>(QStringLiteral("InternalListView"));
    ASSERT_NE(view, nullptr);
    for (int row = 0; row < panel.model().rowCount(); ++row)
        EXPECT_GE(view->columnWidth(FtpListModel::ColName),
            view->sizeHintForIndex(panel.model().index(row, FtpListModel::ColName)).width())
            << panel.model().entry(row).name.toStdString();
    const QString dir = qEnvironmentVariable("TRAVESKO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    panel.selectNames({ QStringLiteral("one.txt") });
    QTest::qWait(200);
    dialog.grab().save(dir + QStringLiteral("/browser-light.png"));
    for (const auto &[style, name] :
        { std::pair { ViewStyle::LargeIcons, "large" }, std::pair { ViewStyle::List, "list" } }) {
        panel.setViewStyle(style);
        QTest::qWait(100);
        dialog.grab().save(dir + QStringLiteral("/browser-") + QLatin1String(name) + QStringLiteral(".png"));
    }
    panel.setViewStyle(ViewStyle::Details);
    const QPalette dark = travesko::desktop::darkScreenshotPalette();
    QApplication::setPalette(dark);
    QTest::qWait(200);
    dialog.grab().save(dir + QStringLiteral("/browser-dark.png"));
    panel.contextMenu()->popup(dialog.mapToGlobal(QPoint(100, 100)));
    QTest::qWait(200);
    panel.contextMenu()->grab().save(dir + QStringLiteral("/browser-menu.png"));
    panel.contextMenu()->hide();
    QApplication::setPalette(QPalette());
}

// Pictures for a look by eye, made when TRAVESKO_SCREENSHOT_DIR names a
// folder (the build tree's screenshots/ folder, by the ctest entries
// FtpBrowser.Screenshots.1x and .1_5x, which set QT_SCALE_FACTOR): the window
// with a listing, its menu, the reconnect offer and its dialogs, in the
// style's palette and a dark one, in English and in German.
TEST_F(BrowserAgainstPyftpdlib, Screenshots)
{
    const QString dir = qEnvironmentVariable("TRAVESKO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "TRAVESKO_SCREENSHOT_DIR not set";
    ASSERT_TRUE(QDir().mkpath(dir));
    writeFile(m_server.root() + QStringLiteral("/tree/a quarterly report of the northern region, final.pdf"),
        QByteArray(250000, 'p'));
    writeFile(m_server.root() + QStringLiteral("/tree/photo 2026-12-15 08.14.30.jpg"), QByteArray(90000, 'j'));
    QDir().mkpath(m_server.root() + QStringLiteral("/tree/drop-away"));
    using namespace travesko::desktop;
    const QPalette light = QApplication::palette();
    const QPalette dark = travesko::desktop::darkScreenshotPalette();
    for (const char *palette : { "light", "dark" }) {
        QApplication::setPalette(QByteArray(palette) == "dark" ? dark : light);
        for (const char *language : { "English", "Deutsch" }) {
            const QString tag
                = QStringLiteral("-%1-%2").arg(QLatin1String(palette), QString::fromLatin1(language).left(2).toLower());
            const auto save = [&](QWidget &widget, const char *name) {
                QTest::qWait(150);
                EXPECT_TRUE(widget.grab().save(QDir(dir).filePath(QLatin1String(name) + tag + QStringLiteral(".png"))));
            };
            const LanguageFile file
                = language_test::shippedLanguage(QStringLiteral(TRAVESKO_LANGUAGES_DIR), QString::fromLatin1(language));
            // The log lines in the language, as the program sets them when it
            // opens the browser.
            TextRegistry texts;
            registerBuiltInTexts(texts);
            applyLanguageTexts(file, texts);
            QHash<QString, QString> logTexts;
            for (const auto &[name, english] : ftpBrowserTexts())
                logTexts.insert(english, texts.Text(name));
            setFtpTranslations(logTexts);
            const auto english = qScopeGuard([] { setFtpTranslations({}); });
            FtpBrowserDialog dialog;
            FtpBrowserPanel &panel = dialog.panel();
            FormTranslator(&dialog).Translate(&file);
            panel.setSettings(m_panel->settings());
            panel.setRemoteDir(QStringLiteral("tree"));
            QSignalSpy listed(&panel, &FtpBrowserPanel::listingChanged);
            ASSERT_TRUE(panel.connectToServer());
            dialog.show();
            ASSERT_TRUE(listed.wait(kWaitMs));
            panel.selectNames({ QStringLiteral("one.txt") });
            save(dialog, "browser");
            // A window 800 pixels wide on the screen, whatever the scale.
            const QSize opened = dialog.size();
            dialog.resize(qRound(800 / dialog.devicePixelRatioF()), opened.height());
            save(dialog, "browser-800px");
            dialog.resize(opened);
            panel.contextMenu()->popup(dialog.mapToGlobal(QPoint(120, 140)));
            save(*panel.contextMenu(), "browser-menu");
            panel.contextMenu()->hide();
            QMessageBox question(QMessageBox::Question, panel.behaviour().confirmCaption,
                formatText(panel.text("txtConfirmDelete"), { QStringLiteral("3"), QStringLiteral("1") }),
                QMessageBox::Yes | QMessageBox::No, &dialog);
            question.show();
            save(question, "browser-question");
            question.hide();
            // The server goes away under a folder: the offer to connect again.
            QSignalSpy gone(&panel, &FtpBrowserPanel::disconnectedFromServer);
            panel.selectNames({ QStringLiteral("drop-away") });
            panel.behaviour().showErrorDialog = false;
            panel.openSelected();
            ASSERT_TRUE(gone.wait(kWaitMs) || gone.size() == 1);
            ASSERT_TRUE(QTest::qWaitFor([&] { return panel.offersReconnect(); }, kWaitMs));
            save(dialog, "browser-lost");
            dialog.close();
        }
    }
    QApplication::setPalette(light);
}

ftp::FtpSettings anonymousOn(const VsftpdServer &server)
{
    ftp::FtpSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = server.port();
    s.user = QStringLiteral("anonymous");
    s.password = QStringLiteral("guest@");
    return s;
}

TEST(BrowserAgainstVsftpd, ListsAndFetchesFromAServerWithoutUtf8)
{
    VsftpdServer server;
    server.setUtf8(false);
    QString whyNot;
    if (!server.start(VsftpdServer::Tls::None, &whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    writeFile(server.root() + QStringLiteral("/pub/folder/file.txt"), "vs");
    // A name in Latin-1 bytes, as an 8-bit server keeps it.
    const QByteArray latin1Name = QFile::encodeName(server.root()) + "/pub/caf\xe9.txt";
    {
        const int fd = ::open(latin1Name.constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "latin", 5), 5);
        ::close(fd);
    }
    FtpBrowserPanel panel;
    panel.setSettings(anonymousOn(server));
    panel.setRemoteDir(QStringLiteral("pub"));
    QSignalSpy listed(&panel, &FtpBrowserPanel::listingChanged);
    ASSERT_TRUE(panel.connectToServer());
    ASSERT_TRUE(listed.wait(kWaitMs)) << panel.logText().toStdString();
    EXPECT_TRUE(panel.currentDirectory().endsWith(QStringLiteral("/pub"))) << panel.currentDirectory().toStdString();
    EXPECT_EQ(Names(panel), strings({ "..", "folder", "café.txt" }));
    EXPECT_TRUE(panel.logText().contains(QStringLiteral("UTF-8 is not supported by server and client")));

    // The listed name goes back to RETR and RNFR as the bytes listed.
    QTemporaryDir local;
    panel.prompts().getLocalFile = [&](const QString &name) -> QString { return local.path() + u'/' + name; };
    panel.selectNames({ QStringLiteral("café.txt") });
    QSignalSpy fetched(&panel, &FtpBrowserPanel::downloadComplete);
    panel.openSelected();
    ASSERT_TRUE(fetched.wait(kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.busy(); }, kWaitMs));
    EXPECT_EQ(readFile(local.path() + QStringLiteral("/café.txt")), QByteArray("latin"));
    QSignalSpy renamed(&panel, &FtpBrowserPanel::idle);
    panel.renameRemote(static_cast<int>(Names(panel).indexOf(QStringLiteral("café.txt"))), QStringLiteral("tea.txt"));
    ASSERT_TRUE(renamed.wait(kWaitMs));
    EXPECT_TRUE(QFileInfo::exists(server.root() + QStringLiteral("/pub/tea.txt"))) << panel.logText().toStdString();
    EXPECT_NE(::access(latin1Name.constData(), F_OK), 0);

    QTemporaryDir target;
    panel.prompts().chooseFolder = [&] { return target.path(); };
    panel.behaviour().onGetConfirmation = [](const QString &, bool &confirm) { confirm = true; };
    panel.selectNames({ QStringLiteral("folder") });
    QSignalSpy done(&panel, &FtpBrowserPanel::downloadComplete);
    panel.batchDownloadSelection();
    ASSERT_TRUE(done.wait(kWaitMs)) << panel.logText().toStdString();
    EXPECT_EQ(readFile(target.path() + QStringLiteral("/folder/file.txt")), QByteArray("vs"));
}

TEST(BrowserAgainstVsftpd, AsksBeforeTrustingACertificateThatDoesNotVerify)
{
    VsftpdServer server;
    QString whyNot;
    if (!server.start(VsftpdServer::Tls::Explicit, &whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    for (const bool trust : { false, true }) {
        FtpBrowserPanel panel;
        ftp::FtpSettings s = anonymousOn(server);
        s.tls = ftp::TlsMode::Explicit;
        panel.setSettings(s);
        QStringList questions;
        panel.behaviour().onGetConfirmation = [&](const QString &text, bool &confirm) {
            questions.append(text);
            confirm = trust;
        };
        QSignalSpy listed(&panel, &FtpBrowserPanel::listingChanged);
        ASSERT_TRUE(panel.connectToServer());
        if (trust) {
            ASSERT_TRUE(listed.wait(kWaitMs)) << panel.logText().toStdString();
            EXPECT_TRUE(panel.isConnected());
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.busy(); }, kWaitMs));
            EXPECT_FALSE(panel.isConnected());
            EXPECT_TRUE(panel.logText().contains(QStringLiteral("Could not connect to 127.0.0.1")));
        }
        ASSERT_EQ(questions.size(), 1) << trust;
        EXPECT_TRUE(questions.first().contains(QStringLiteral("SHA-256 fingerprint: ")));
    }
}

// proftpd (fetched by deps/fetch-ftp-servers.sh; skipped without it):
// explicit TLS required with session reuse on every data connection, MLSD
// listings, every transfer checked against the server's checksum (XSHA1 of
// mod_digest), a UTF-8 name renamed, a dropped file uploaded and a folder
// tree deleted.
TEST(BrowserAgainstProftpd, TlsMlsdVerifiedTransfersRenameAndDelete)
{
    test::ProftpdServer server;
    QString whyNot;
    if (!server.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    const QString home = server.home();
    QByteArray binary;
    for (int i = 0; i < 200000; ++i)
        binary += char((i * 7919) >> 3);
    writeFile(home + QStringLiteral("/top.bin"), binary);
    writeFile(home + QStringLiteral("/docs/straße.txt"), "strasse");
    writeFile(home + QStringLiteral("/docs/sub/deep.txt"), "deep");
    writeFile(home + QStringLiteral("/docs/sub/deeper/deepest.txt"), "deepest");

    QTemporaryDir pins;
    QTemporaryDir local;
    FtpBrowserPanel panel;
    ftp::FtpSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = server.port();
    s.user = QString::fromLatin1(test::ProftpdServer::kUser);
    s.password = QString::fromLatin1(test::ProftpdServer::kPassword);
    s.tls = ftp::TlsMode::Required;
    panel.setSettings(s);
    panel.setKnownCertificates(
        std::make_shared<net::KnownCertificates>(pins.filePath(QStringLiteral("KnownCertificates.txt"))));
    panel.behaviour().autoVerifyFile = true;
    QStringList questions;
    panel.behaviour().onGetConfirmation = [&](const QString &text, bool &confirm) {
        questions.append(text);
        confirm = true;
    };
    panel.prompts().getLocalFile = [&](const QString &name) -> QString { return local.path() + u'/' + name; };
    const auto runAndWait = [&](auto signal, const std::function<void()> &start) {
        QSignalSpy spy(&panel, signal);
        start();
        return spy.wait(kWaitMs) && QTest::qWaitFor([&] { return !panel.busy(); }, kWaitMs);
    };
    const auto log = [&] { return panel.logText().toStdString() + "\n" + server.logs().toStdString(); };

    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::listingChanged, [&] { ASSERT_TRUE(panel.connectToServer()); })) << log();
    ASSERT_TRUE(panel.isConnected()) << log();
    EXPECT_EQ(questions.size(), 1); // the self-made certificate, trusted once
    EXPECT_EQ(Names(panel), strings({ "docs", "top.bin" }));
    EXPECT_TRUE(panel.logText().contains(QStringLiteral("UTF-8 is supported by server and client")));
    EXPECT_TRUE(panel.logText().contains(QStringLiteral("Server supports transfer integrity verification.")));

    panel.selectNames({ QStringLiteral("top.bin") });
    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::downloadComplete, [&] { panel.openSelected(); })) << log();
    EXPECT_EQ(readFile(local.path() + QStringLiteral("/top.bin")), binary);
    EXPECT_TRUE(panel.logText().contains(QStringLiteral("Transfer integrity verification successful!"))) << log();

    panel.selectNames({ QStringLiteral("docs") });
    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::listingChanged, [&] { panel.openSelected(); })) << log();
    EXPECT_EQ(Names(panel), strings({ "..", "sub", "straße.txt" }));
    const int row = static_cast<int>(Names(panel).indexOf(QStringLiteral("straße.txt")));
    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::idle, [&] { panel.renameRemote(row, QStringLiteral("Größe.txt")); }));
    EXPECT_EQ(readFile(home + QStringLiteral("/docs/Größe.txt")), QByteArray("strasse")) << log();
    EXPECT_TRUE(Names(panel).contains(QStringLiteral("Größe.txt")));

    writeFile(local.path() + QStringLiteral("/dropped.bin"), binary.left(70001));
    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::uploadComplete, [&] {
        panel.uploadFiles({ local.path() + QStringLiteral("/dropped.bin") });
    })) << log();
    EXPECT_EQ(readFile(home + QStringLiteral("/docs/dropped.bin")), binary.left(70001));
    EXPECT_TRUE(Names(panel).contains(QStringLiteral("dropped.bin")));

    panel.selectNames({ QStringLiteral("sub") });
    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::listingChanged, [&] { panel.deleteSelected(); })) << log();
    EXPECT_EQ(questions.last(), QStringLiteral("Delete 2 files and 2 directories?"));
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/docs/sub"))) << log();
    EXPECT_EQ(Names(panel), strings({ "..", "dropped.bin", "Größe.txt" }));
    EXPECT_FALSE(panel.logText().contains(QStringLiteral("FAILED"))) << log();
}

// With the rules' pin store given, a certificate the operator trusted is
// pinned there: the next window (or a rule's client) connects without a
// question, and a store that pins another certificate refuses it unasked.
TEST(BrowserAgainstVsftpd, TrustedCertificateStaysTrustedInThePinStore)
{
    VsftpdServer server;
    QString whyNot;
    if (!server.start(VsftpdServer::Tls::Explicit, &whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    QTemporaryDir folder;
    const QString storeFile = folder.filePath(QStringLiteral("KnownCertificates.txt"));
    const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(server.port());
    const struct {
        const char *what;
        bool answer;
        int questions;
        bool connected;
    } steps[] = {
        { "first window: asked, trusted", true, 1, true },
        { "next window: pinned, not asked", false, 0, true },
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        FtpBrowserPanel panel;
        ftp::FtpSettings s = anonymousOn(server);
        s.tls = ftp::TlsMode::Explicit;
        panel.setSettings(s);
        panel.setKnownCertificates(std::make_shared<net::KnownCertificates>(storeFile));
        int questions = 0;
        panel.behaviour().onGetConfirmation = [&](const QString &, bool &confirm) {
            ++questions;
            confirm = step.answer;
        };
        QSignalSpy listed(&panel, &FtpBrowserPanel::listingChanged);
        ASSERT_TRUE(panel.connectToServer());
        ASSERT_TRUE(listed.wait(kWaitMs)) << panel.logText().toStdString();
        EXPECT_EQ(panel.isConnected(), step.connected);
        EXPECT_EQ(questions, step.questions);
    }
    const Result<std::optional<QByteArray>> pinned = net::KnownCertificates(storeFile).lookup(endpoint);
    ASSERT_TRUE(pinned && pinned.value());
    EXPECT_EQ(pinned.value()->size(), 64);

    // Another certificate pinned for the server: refused, no question.
    QTemporaryDir otherFolder;
    const QString otherFile = otherFolder.filePath(QStringLiteral("KnownCertificates.txt"));
    ASSERT_TRUE(net::KnownCertificates(otherFile).pinIfAbsent(endpoint, QByteArray(64, 'a')));
    FtpBrowserPanel panel;
    ftp::FtpSettings s = anonymousOn(server);
    s.tls = ftp::TlsMode::Explicit;
    panel.setSettings(s);
    panel.setKnownCertificates(std::make_shared<net::KnownCertificates>(otherFile));
    int questions = 0;
    panel.behaviour().onGetConfirmation = [&](const QString &, bool &confirm) {
        ++questions;
        confirm = true;
    };
    ASSERT_TRUE(panel.connectToServer());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.busy(); }, kWaitMs));
    EXPECT_FALSE(panel.isConnected());
    EXPECT_EQ(questions, 0);
    EXPECT_TRUE(panel.logText().contains(QStringLiteral("Could not connect to 127.0.0.1")));
}

// The action images replace the actions' pictures in their order; fewer
// than seven are refused and change nothing; none give the theme's back.
TEST(BrowserForm, ActionImagesGiveTheActionsTheirPictures)
{
    FtpBrowserPanel panel;
    panel.setObjectName(QStringLiteral("BTVisualFTP"));
    const auto image = [](int i) {
        QPixmap pixmap(16, 16);
        pixmap.fill(QColor::fromHsv(i * 40, 255, 255));
        return QIcon(pixmap);
    };
    const QList<QAction *> actions { panel.defaultAction(), panel.downloadAction(), panel.deleteAction(),
        panel.renameAction(), panel.makeDirAction(), panel.refreshAction(), panel.backAction() };
    const auto colours = [&] {
        QStringList out;
        for (QAction *a : actions)
            out << (a->icon().isNull() ? QStringLiteral("-")
                                       : a->icon().pixmap(16, 16).toImage().pixelColor(8, 8).name());
        return out;
    };
    const QStringList theme = colours();

    for (int i = 0; i < 6; ++i)
        panel.viewOptions().actionImages.append(image(i));
    const Status refused = panel.applyViewOptions();
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().message, QStringLiteral("BTVisualFTP: FtpOptionsView.ActionImages needs at least 7 images."));
    EXPECT_EQ(colours(), theme);

    panel.viewOptions().actionImages.append(image(6));
    panel.viewOptions().actionImages.append(image(7)); // more than seven: the rest unused
    ASSERT_TRUE(panel.applyViewOptions());
    QStringList expected;
    for (int i = 0; i < 7; ++i)
        expected << QColor::fromHsv(i * 40, 255, 255).name();
    EXPECT_EQ(colours(), expected);

    panel.viewOptions().actionImages.clear();
    ASSERT_TRUE(panel.applyViewOptions());
    EXPECT_EQ(colours(), theme);
}

TEST(BrowserForm, RuleTlsTypesMapOntoTheClientsModes)
{
    const struct {
        int type;
        int method;
        ftp::TlsMode before;
        ftp::TlsMode after;
    } cases[] = {
        { 2, 3, ftp::TlsMode::None, ftp::TlsMode::Explicit },
        { 0, 1, ftp::TlsMode::Explicit, ftp::TlsMode::None },
        { -1, 2, ftp::TlsMode::Implicit, ftp::TlsMode::Implicit },
        { 2, -1, ftp::TlsMode::None, ftp::TlsMode::None },
        { 1, 0, ftp::TlsMode::None, ftp::TlsMode::Implicit },
        { 3, 0, ftp::TlsMode::None, ftp::TlsMode::Required },
        { 7, 3, ftp::TlsMode::Explicit, ftp::TlsMode::None },
    };
    for (const auto &c : cases) {
        ftp::FtpSettings s;
        s.tls = c.before;
        applyRuleTls(s, c.type, c.method);
        EXPECT_EQ(s.tls, c.after) << c.type << "," << c.method;
    }
}

TEST(BrowserForm, OpensDisconnectedWhenTheAccountIsIncomplete)
{
    FtpBrowserDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral(" VisualFTP"));
    EXPECT_GE(dialog.minimumWidth(), 440);
    EXPECT_NE(dialog.findChild<QWidget *>(QStringLiteral("btnClose")), nullptr);
    FtpBrowserPanel &panel = dialog.panel();
    Result<bool> started = panel.connectToServer();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, QStringLiteral("IdFTP.Host must be specified"));
    EXPECT_FALSE(panel.isConnected());
}

} // namespace
} // namespace travesko::ftpbrowser

namespace travesko::ftpbrowser {
namespace {

// Every text of the window reaches the translator under a name of its own
// and English.xml says it as the window does; in German the window, its
// menus, columns and questions speak German.
TEST(BrowserForm, EveryTextHasItsEntryInTheEnglishFileAndGermanIsShown)
{
    using namespace travesko::desktop;
    FtpBrowserDialog dialog;
    const LanguageFile english
        = language_test::shippedLanguage(QStringLiteral(TRAVESKO_LANGUAGES_DIR), QStringLiteral("English"));
    // The default action says "Open" or "Get File" by the selection (txtOpen, txtGetFile).
    EXPECT_EQ(language_test::englishFileDifferences(dialog, english, { QStringLiteral("DefaultAction.text") }),
        std::string());

    const LanguageFile german
        = language_test::shippedLanguage(QStringLiteral(TRAVESKO_LANGUAGES_DIR), QStringLiteral("Deutsch"));
    auto *view = dialog.findChild<QTreeView *>(QStringLiteral("InternalListView"));
    ASSERT_NE(view, nullptr);
    QFont large = view->header()->font();
    large.setPointSizeF(large.pointSizeF() * 2.5);
    view->header()->setFont(large);
    FormTranslator translator(&dialog);
    translator.Translate(&german);
    FtpBrowserPanel &panel = dialog.panel();
    EXPECT_EQ(panel.downloadAction()->text(), QStringLiteral("Herunterladen"));
    EXPECT_EQ(panel.uploadFilesAction()->text(), QStringLiteral("Dateien hochladen..."));
    EXPECT_EQ(panel.defaultAction()->text(), QStringLiteral("Datei holen"));
    EXPECT_EQ(panel.model().headerData(FtpListModel::ColSize, Qt::Horizontal).toString(), QStringLiteral("Größe"));
    EXPECT_EQ(panel.behaviour().confirmCaption, QStringLiteral("Bestätigen"));
    // No column cuts its German caption, also in a large font.
    for (const int column : { FtpListModel::ColName, FtpListModel::ColSize, FtpListModel::ColDate }) {
        EXPECT_GE(view->columnWidth(column), view->header()->sectionSizeHint(column))
            << panel.model().headerData(column, Qt::Horizontal).toString().toStdString();
    }
    EXPECT_EQ(panel.text("txtConfirmDelete"), QStringLiteral("%0:s Dateien und %1:s Ordner löschen?"));
    EXPECT_EQ(dialog.findChild<QPushButton *>(QStringLiteral("btnClose"))->text(), QStringLiteral(" S&chließen"));
    // English puts every text back.
    translator.Translate(nullptr);
    EXPECT_EQ(panel.defaultAction()->text(), QStringLiteral("Get File"));
    EXPECT_EQ(panel.model().headerData(FtpListModel::ColSize, Qt::Horizontal).toString(), QStringLiteral("Size"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral(" VisualFTP"));
}

// The browser's own log lines and messages come from the program's texts:
// in German every one of them reads German, and the browser says them so.
TEST(BrowserForm, LogLinesAndMessagesSpeakTheProgramsLanguage)
{
    using namespace travesko::desktop;
    const LanguageFile german
        = language_test::shippedLanguage(QStringLiteral(TRAVESKO_LANGUAGES_DIR), QStringLiteral("Deutsch"));
    TextRegistry texts;
    registerBuiltInTexts(texts);
    applyLanguageTexts(german, texts);
    QHash<QString, QString> shown;
    for (const auto &[name, english] : ftpBrowserTexts()) {
        EXPECT_NE(texts.Text(name), english) << name.toStdString();
        shown.insert(english, texts.Text(name));
    }
    ASSERT_FALSE(shown.isEmpty());

    setFtpTranslations(shown);
    {
        FtpBrowserDialog dialog;
        Result<bool> started = dialog.panel().connectToServer();
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message, QStringLiteral("IdFTP.Host muss angegeben werden"));
    }
    setFtpTranslations({});
    FtpBrowserDialog dialog;
    Result<bool> started = dialog.panel().connectToServer();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, QStringLiteral("IdFTP.Host must be specified"));
}

} // namespace
} // namespace travesko::ftpbrowser
