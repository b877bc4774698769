// The FTP browser panel offscreen against the pyftpdlib fault server
// (tests/platform/ftp_peers) on 127.0.0.1, started and stopped by the test:
// listing, transfers, renames, deletes, cancelling and lost connections, and
// the window's pictures. Every server command runs on the panel's worker
// thread; the tests wait for the panel's signals. The panel against vsftpd
// and proftpd is in test_ftp_browser_servers.cpp, the form on its own in
// test_ftp_browser_form.cpp.

#include "ftp_browser/browser_dialog.h"
#include "ftp_browser/browser_panel.h"
#include "tests/platform/ftp_test_servers.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPalette>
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
#include "tests/ftp_browser/browser_panel_support.h"
#include "tests/ftp_browser/browser_test_texts.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace travesko::ftpbrowser {
namespace {

using test::FaultServer;

// Every file and folder below `dir`, relative, sorted.
QStringList tree(const QString &dir)
{
    // Collects paths relative to dir, so comparisons read like "tree/sub/two.txt" whatever the
    // temporary folder is called.
    QStringList out;
    // Hidden and System are included so that a stray dot-file or temporary file left behind by a
    // transfer still shows up in the comparison; the subdirectories flag walks the whole tree, and
    // the entries "." and ".." are left out.
    QDirIterator it(
        dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(dir).relativeFilePath(it.next()));
    // The iterator's order depends on the file system, so the list is sorted to make it comparable
    // with a fixed expected list.
    out.sort();
    return out;
}

// Each test gets a freshly started fault server with the same small tree, one panel connected to
// its root, and a temporary local target folder that the panel's prompts point into.
class BrowserAgainstPyftpdlib : public ::testing::Test {
protected:
    // Runs before every test; a test only starts once the panel has connected and shown its first
    // listing of "/".
    void SetUp() override
    {
        QString whyNot;
        // A server that cannot start skips the test with its reason, rather than failing it.
        if (!m_server.start(&whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        const QString root = m_server.root();
        // Sizes are chosen to be checked later: "bee" is 3 bytes, which the download log line
        // reports, and a.bin is 3000 bytes.
        writeFile(root + QStringLiteral("/b.txt"), "bee");
        writeFile(root + QStringLiteral("/a.bin"), QByteArray(3000, 'a'));
        writeFile(root + QStringLiteral("/docs/inner.txt"), "inner");
        writeFile(root + QStringLiteral("/tree/one.txt"), "one");
        writeFile(root + QStringLiteral("/tree/sub/two.txt"), "two");
        writeFile(root + QStringLiteral("/tree/sub/deeper/three.txt"), "three");
        // Names a client must never turn into local paths.
        writeFile(root + QStringLiteral("/h/hostile-names"), "x");
        // The name holds a backslash. The tests expect it neither in the listing of /h nor in a
        // batch download, nor in that download's file count.
        writeFile(root + QStringLiteral("/h/back\\slash"), "x");
        writeFile(root + QStringLiteral("/h/plain.txt"), "plain");

        // The panel is created only after the server has started, because its settings need the
        // server's port.
        m_panel = std::make_unique<FtpBrowserPanel>();
        ftp::FtpSettings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = m_server.port();
        s.user = QString::fromLatin1(FaultServer::kUser);
        s.password = QString::fromLatin1(FaultServer::kPassword);
        m_panel->setSettings(s);
        // Every confirmation the panel asks for is recorded, and the answer is taken from
        // m_answer, so a test can answer No and then check the exact question text.
        m_panel->behaviour().onGetConfirmation = [this](const QString &text, bool &confirm) {
            m_questions.append(text);
            confirm = m_answer;
        };
        // Errors go through onShowError into m_errors rather than through a dialog, so a test can
        // count them.
        m_panel->behaviour().showErrorDialog = true;
        m_panel->behaviour().onShowError = [this](const QString &text) { m_errors.append(text); };
        // A batch download asks for a folder, and the answer is always the "in" subfolder of the
        // target, so a test can see whether anything was written beside it.
        m_panel->prompts().chooseFolder = [this]() -> QString { return m_target.path() + QStringLiteral("/in"); };
        // Get File asks for a local path; it maps the remote name straight into the target root,
        // which is where the replace test puts its existing b.txt.
        m_panel->prompts().getLocalFile
            = [this](const QString &name) -> QString { return m_target.path() + u'/' + name; };
        // The "in" folder is created in advance, so batch downloads and the cancel tests can
        // expect the target to hold exactly "in".
        QDir().mkpath(m_target.path() + QStringLiteral("/in"));
        m_panel->resize(640, 400);
        m_panel->show();
        ASSERT_TRUE(connectPanel());
    }

    // Returns true only if connectToServer returned a value, that value is true (false means the
    // start was declined, for example at the password prompt), a listing arrived in time, and the
    // panel reports being connected.
    bool connectPanel()
    {
        // The spy is attached before the connect call, so a listing emitted early is not missed.
        QSignalSpy listed(m_panel.get(), &FtpBrowserPanel::listingChanged);
        Result<bool> started = m_panel->connectToServer();
        return started && started.value() && listed.wait(kWaitMs) && m_panel->isConnected();
    }

    // Runs `start` and waits for `signal` of the panel.
    template <typename Signal> bool runAndWait(Signal signal, const std::function<void()> &start)
    {
        // The spy exists before start() runs, so a signal emitted inside start() itself is still
        // counted.
        QSignalSpy spy(m_panel.get(), signal);
        start();
        if (!spy.wait(kWaitMs))
            return false;
        return QTest::qWaitFor([this] { return !m_panel->busy(); }, kWaitMs);
    }

    // Selects one entry and opens it; for a folder (including "..") this waits for the new
    // listing.
    bool open(const QString &name)
    {
        m_panel->selectNames({ name });
        return runAndWait(&FtpBrowserPanel::listingChanged, [this] { m_panel->openSelected(); });
    }

    // Started in SetUp; its root() is the real folder on disk that the server serves, which the
    // tests read and write directly.
    FaultServer m_server;
    std::unique_ptr<FtpBrowserPanel> m_panel;
    // Local side of downloads and uploads; removed with the fixture.
    QTemporaryDir m_target;
    QStringList m_questions;
    QStringList m_errors;
    // Starts as true so batch deletes and downloads go ahead without each test setting it.
    bool m_answer = true;
};

// Checks the initial listing, entering and leaving a folder, and that ".." cannot be deleted or
// renamed.
TEST_F(BrowserAgainstPyftpdlib, ListsSortsAndOpensFolders)
{
    EXPECT_EQ(m_panel->currentDirectory(), QStringLiteral("/"));
    // Folders come before files, and each group is alphabetical: docs, h, tree, then a.bin, b.txt.
    EXPECT_EQ(Names(*m_panel), strings({ "docs", "h", "tree", "a.bin", "b.txt" }));
    EXPECT_FALSE(m_panel->backAction()->isEnabled()) << "no way up from /";
    EXPECT_TRUE(m_panel->logText().contains(QStringLiteral("Transfer completed (")));

    ASSERT_TRUE(open(QStringLiteral("docs")));
    EXPECT_EQ(m_panel->currentDirectory(), QStringLiteral("/docs"));
    // Inside a subfolder ".." heads the list; the root listing above has none.
    EXPECT_EQ(Names(*m_panel), strings({ "..", "inner.txt" }));
    EXPECT_TRUE(m_panel->backAction()->isEnabled());
    EXPECT_EQ(m_panel->history(), strings({ "/", "/docs" }));

    // ".." selected: Delete and Download are off, and the Delete key does nothing.
    m_panel->selectNames({ QStringLiteral("..") });
    EXPECT_FALSE(m_panel->deleteAction()->isEnabled());
    EXPECT_FALSE(m_panel->downloadAction()->isEnabled());
    auto *view = m_panel->findChild<QTreeView *>(QStringLiteral("InternalListView"));
    ASSERT_NE(view, nullptr);
    // Delete and F2 on ".." must neither start a command nor ask anything, which the two checks
    // below confirm.
    QTest::keyClick(view, Qt::Key_Delete);
    QTest::keyClick(view, Qt::Key_F2);
    EXPECT_FALSE(m_panel->busy());
    EXPECT_TRUE(m_questions.isEmpty());

    // Going up through ".." does not add "/" to the history again, so it still holds two entries.
    ASSERT_TRUE(open(QStringLiteral("..")));
    EXPECT_EQ(m_panel->currentDirectory(), QStringLiteral("/"));
    EXPECT_TRUE(m_panel->logText().contains(QStringLiteral("Returning to parent directory")));
    EXPECT_EQ(m_panel->history(), strings({ "/", "/docs" })) << "a directory enters the history once";
}

// With a same-named local file, Get File first asks; No leaves the file alone and sends nothing,
// and Yes replaces it.
TEST_F(BrowserAgainstPyftpdlib, GetFileAsksBeforeReplacingALocalFile)
{
    const QString local = m_target.path() + QStringLiteral("/b.txt");
    writeFile(local, "old bytes");
    m_panel->selectNames({ QStringLiteral("b.txt") });
    ASSERT_TRUE(m_panel->defaultAction()->isEnabled());
    EXPECT_EQ(m_panel->defaultAction()->text(), QStringLiteral("Get File"));

    // Answering No must stop before any server command, so busy() is false straight after
    // openSelected.
    m_answer = false;
    m_panel->openSelected();
    EXPECT_FALSE(m_panel->busy()) << "No asks nothing of the server";
    EXPECT_EQ(readFile(local), QByteArray("old bytes"));
    ASSERT_EQ(m_questions.size(), 1);
    EXPECT_EQ(
        m_questions.first(), QStringLiteral("Local file \"") + local + QStringLiteral("\" already exists, overwrite?"));

    m_answer = true;
    // The second attempt answers Yes and waits for downloadComplete.
    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::downloadComplete, [this] { m_panel->openSelected(); }));
    EXPECT_EQ(readFile(local), QByteArray("bee"));
    EXPECT_TRUE(m_panel->logText().contains(QStringLiteral("File download complete for \"b.txt\" (3 bytes)")));
}

// Downloads two folders and a file into the chosen folder in one batch, after a single question
// with the totals.
TEST_F(BrowserAgainstPyftpdlib, BatchDownloadWritesTheTreeAndNothingOutsideTheTarget)
{
    m_panel->selectNames({ QStringLiteral("tree"), QStringLiteral("h"), QStringLiteral("b.txt") });
    ASSERT_TRUE(m_panel->downloadAction()->isEnabled());
    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::downloadComplete, [this] { m_panel->batchDownloadSelection(); }));
    ASSERT_EQ(m_questions.size(), 1);
    EXPECT_TRUE(m_questions.first().startsWith(QStringLiteral("Download ")));
    // Worked count: tree holds 3 files and the folders tree, sub and deeper, h holds 2 listable
    // files and is the fourth folder, and b.txt makes the sixth file; the backslash name counts
    // neither here nor below.
    EXPECT_TRUE(m_questions.first().endsWith(QStringLiteral(" in 6 files and 4 directories?")))
        << m_questions.first().toStdString();
    const QString in = m_target.path() + QStringLiteral("/in");
    EXPECT_EQ(tree(in),
        strings({ "b.txt", "h", "h/hostile-names", "h/plain.txt", "tree", "tree/one.txt", "tree/sub", "tree/sub/deeper",
            "tree/sub/deeper/three.txt", "tree/sub/two.txt" }));
    EXPECT_EQ(readFile(in + QStringLiteral("/tree/sub/deeper/three.txt")), QByteArray("three"));
    // Every entry under the target except "in" itself and paths within it would start with a
    // letter other than "i", so an empty result means nothing was written outside the chosen
    // folder.
    EXPECT_EQ(tree(m_target.path()).filter(QRegularExpression(QStringLiteral("^[^i]"))), QStringList())
        << "nothing beside the chosen folder";
    EXPECT_TRUE(m_panel->logText().contains(QStringLiteral("Ready")));
}

// Of the three files written into /h, only two appear in its listing.
TEST_F(BrowserAgainstPyftpdlib, HostileNamesAreNeverShown)
{
    ASSERT_TRUE(open(QStringLiteral("h")));
    EXPECT_EQ(Names(*m_panel), strings({ "..", "hostile-names", "plain.txt" }));
}

// A folder and a loose file dropped together are both uploaded into the current folder, the folder
// with its subfolder, and the listing then shows both.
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
    // A failed ASSERT inside this lambda only leaves the lambda, so the wait then times out and
    // the log is printed.
    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::uploadComplete, [&] {
        // As the file manager's drag arrives: enter, then the drop.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_panel.get(), &enter);
        // The panel has to accept the drag enter, as a real drag would need, before the drop is
        // sent.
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

// Rename sends nothing for an unchanged name or a name with a path in it; a real rename and a new
// folder both appear on disk and in the listing.
TEST_F(BrowserAgainstPyftpdlib, RenamesAndMakesFolders)
{
    // The same text again sends nothing.
    m_panel->renameRemote(static_cast<int>(Names(*m_panel).indexOf(QStringLiteral("b.txt"))), QStringLiteral("b.txt"));
    // No command was started for the unchanged name.
    EXPECT_FALSE(m_panel->busy());

    const int row = static_cast<int>(Names(*m_panel).indexOf(QStringLiteral("b.txt")));
    // A non-ASCII name checks that it reaches the server's disk unchanged.
    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::idle, [&] { m_panel->renameRemote(row, QStringLiteral("Grüße.txt")); }));
    EXPECT_TRUE(QFileInfo::exists(m_server.root() + QStringLiteral("/Grüße.txt")));
    EXPECT_TRUE(Names(*m_panel).contains(QStringLiteral("Grüße.txt")));

    // A name that is no single segment never reaches the server.
    const int again = static_cast<int>(Names(*m_panel).indexOf(QStringLiteral("Grüße.txt")));
    m_panel->renameRemote(again, QStringLiteral("../out.txt"));
    // The name is refused before any command: nothing runs, and exactly one error has been shown.
    EXPECT_FALSE(m_panel->busy());
    EXPECT_EQ(m_errors.size(), 1);

    // New Folder takes its name from askText; returning a value means the user gave "made here",
    // and the space in it checks that such names are sent whole.
    m_panel->prompts().askText
        = [](const QString &, const QString &) { return std::optional<QString>(QStringLiteral("made here")); };
    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::listingChanged, [this] { m_panel->newFolder(); }));
    EXPECT_TRUE(QFileInfo(m_server.root() + QStringLiteral("/made here")).isDir());
    EXPECT_TRUE(Names(*m_panel).contains(QStringLiteral("made here")));
}

// The in-place editor opened by F2 holds the current name, and Return sends the rename.
TEST_F(BrowserAgainstPyftpdlib, F2EditsTheNameInPlaceAndEnterRenamesOnTheServer)
{
    auto *view = m_panel->findChild<QTreeView *>(QStringLiteral("InternalListView"));
    ASSERT_NE(view, nullptr);
    m_panel->selectNames({ QStringLiteral("a.bin") });
    QTest::keyClick(view, Qt::Key_F2);
    // The editor is the line edit the view creates as a child while editing.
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

// Selecting a folder with a file asks once with the totals and then removes everything, leaving
// other folders alone.
TEST_F(BrowserAgainstPyftpdlib, DeletesATreeInOneBatch)
{
    m_panel->selectNames({ QStringLiteral("tree"), QStringLiteral("a.bin") });
    ASSERT_TRUE(m_panel->deleteAction()->isEnabled());
    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::listingChanged, [this] { m_panel->deleteSelected(); }));
    ASSERT_EQ(m_questions.size(), 1);
    // Worked count: one.txt, two.txt, three.txt and a.bin make 4 files, and tree, sub and deeper
    // make 3 folders.
    EXPECT_EQ(m_questions.first(), QStringLiteral("Delete 4 files and 3 directories?"));
    EXPECT_FALSE(QFileInfo::exists(m_server.root() + QStringLiteral("/tree")));
    EXPECT_FALSE(QFileInfo::exists(m_server.root() + QStringLiteral("/a.bin")));
    EXPECT_TRUE(QFileInfo::exists(m_server.root() + QStringLiteral("/docs/inner.txt")));
    EXPECT_EQ(Names(*m_panel), strings({ "docs", "h", "b.txt" }));
}

// Cancelling a download in progress leaves no file locally, logs the reason and then brings the
// session back with a new listing.
TEST_F(BrowserAgainstPyftpdlib, CancelEndsATransferWithoutAPartialFileAndComesBack)
{
    // Two MiB give the transfer time to report progress before the cancel.
    writeFile(m_server.root() + QStringLiteral("/slow-big.bin"), QByteArray(qsizetype(2) * 1024 * 1024, 's'));
    // The refresh is needed so the new file appears in the model before it is selected.
    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::listingChanged, [this] { m_panel->refreshListing(); }));
    m_panel->selectNames({ QStringLiteral("slow-big.bin") });
    QSignalSpy progress(m_panel.get(), &FtpBrowserPanel::fileProgress);
    // Attached before the download starts, so the listing that follows the cancel is caught.
    QSignalSpy relisted(m_panel.get(), &FtpBrowserPanel::listingChanged);
    m_panel->openSelected();
    // The download must still be running here, or the cancel below would test nothing.
    ASSERT_TRUE(m_panel->busy());
    // A second command while one runs is refused.
    m_panel->refreshListing();
    // The cancel is sent only after data has started flowing, so it interrupts a transfer in
    // progress rather than its start.
    ASSERT_TRUE(progress.wait(kWaitMs));
    m_panel->cancel();
    ASSERT_TRUE(relisted.wait(kWaitMs)) << "the session comes back after the cancel";
    ASSERT_TRUE(QTest::qWaitFor([this] { return !m_panel->busy(); }, kWaitMs));
    EXPECT_TRUE(m_panel->isConnected());
    // Only the pre-made "in" folder may remain: no partial b-file and no temporary file under any
    // name.
    EXPECT_EQ(tree(m_target.path()), strings({ "in" })) << "no partial file, no temporary file";
    EXPECT_TRUE(m_panel->logText().contains(QStringLiteral("Cancelled by the user")));
}

// Closing the dialog and disconnecting while a download runs ends it at once and leaves nothing on
// the local side.
TEST_F(BrowserAgainstPyftpdlib, ClosingTheWindowDuringATransferEndsIt)
{
    writeFile(m_server.root() + QStringLiteral("/slow-close.bin"), QByteArray(qsizetype(2) * 1024 * 1024, 'c'));
    {
        FtpBrowserDialog dialog;
        FtpBrowserPanel &panel = dialog.panel();
        // Reuses the fixture panel's host, port and account.
        panel.setSettings(m_panel->settings());
        // Only the local path prompt is set; this panel has no confirmation hook, and the target
        // holds no same-named file, so none is needed.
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
        // busy() and isConnected() are checked straight after the call without waiting, so
        // disconnecting must end the transfer before it returns.
        panel.disconnectFromServer(); // as the opener does once the window is closed
        EXPECT_FALSE(panel.busy());
        EXPECT_FALSE(panel.isConnected());
    }
    EXPECT_EQ(tree(m_target.path()), strings({ "in" })) << "no partial file, no temporary file";
}

// Disconnecting empties the view and history, and connecting checks the settings, returning an
// error or a declined start.
TEST_F(BrowserAgainstPyftpdlib, DisconnectClearsTheViewAndConnectChecksTheAccount)
{
    QSignalSpy gone(m_panel.get(), &FtpBrowserPanel::disconnectedFromServer);
    m_panel->disconnectFromServer();
    // Exactly one disconnectedFromServer signal, emitted before the call returns.
    EXPECT_EQ(gone.size(), 1);
    EXPECT_FALSE(m_panel->isConnected());
    EXPECT_TRUE(m_panel->history().isEmpty());
    EXPECT_EQ(m_panel->model().rowCount(), 0);
    EXPECT_FALSE(m_panel->refreshAction()->isEnabled());

    ftp::FtpSettings s = m_panel->settings();
    s.password.clear();
    m_panel->setSettings(s);
    // With an empty password and no password prompt, the start fails with an error value rather
    // than returning false.
    Result<bool> refused = m_panel->connectToServer();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, QStringLiteral("IdFTP.Password must be specified"));

    // With the prompt turned on but answered by cancelling (an empty optional), the start returns
    // true with the value false and no command runs.
    m_panel->behaviour().showPasswordDialog = true;
    m_panel->prompts().askPassword = [](const QString &, const QString &) { return std::optional<QString>(); };
    Result<bool> cancelled = m_panel->connectToServer();
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(cancelled.value());
    EXPECT_FALSE(m_panel->busy());

    // The password is still empty and the prompt still cancels, yet the host error is returned, so
    // an empty host is reported before the password is looked at.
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
    // The file lies in the target root and the folder beside it; both are uploaded into the
    // server's current folder, "/".
    const QString local = m_target.path() + QStringLiteral("/chosen.txt");
    writeFile(local, "chosen bytes");
    const QString folder = m_target.path() + QStringLiteral("/folder");
    writeFile(folder + QStringLiteral("/inside.txt"), "inside");
    m_panel->prompts().chooseUploadFiles = [&] { return QStringList { local }; };
    m_panel->prompts().chooseUploadFolder = [&] { return folder; };
    // Both actions must be listed in the context menu, the file action also in the visible tool
    // bar, and both must carry the shortcuts checked below.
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
    // The window is activated and the view focused so the Ctrl+U shortcut reaches the action as it
    // would from the keyboard.
    m_panel->activateWindow();
    view->setFocus();
    ASSERT_TRUE(
        runAndWait(&FtpBrowserPanel::uploadComplete, [&] { QTest::keyClick(view, Qt::Key_U, Qt::ControlModifier); }));
    EXPECT_EQ(readFile(m_server.root() + QStringLiteral("/chosen.txt")), QByteArray("chosen bytes"));
    EXPECT_TRUE(Names(*m_panel).contains(QStringLiteral("chosen.txt")));

    // Triggering the action directly uploads the chosen folder with its contents under its own
    // name.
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
    // The folder is made on disk beforehand; opening it is what ends the connection here, as the
    // assertions below expect.
    QDir().mkpath(m_server.root() + QStringLiteral("/docs/drop-here"));
    ASSERT_TRUE(open(QStringLiteral("docs")));
    EXPECT_FALSE(m_panel->offersReconnect());
    EXPECT_FALSE(m_panel->reconnectAction()->isEnabled()) << "connected: nothing to reconnect";

    QSignalSpy gone(m_panel.get(), &FtpBrowserPanel::disconnectedFromServer);
    m_panel->selectNames({ QStringLiteral("drop-here") });
    m_panel->openSelected();
    // The signal may already have arrived while openSelected ran, before wait() started, so a
    // count of one also passes.
    ASSERT_TRUE(gone.wait(kWaitMs) || gone.size() == 1);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !m_panel->busy(); }, kWaitMs));
    EXPECT_FALSE(m_panel->isConnected());
    EXPECT_TRUE(m_panel->offersReconnect());
    EXPECT_TRUE(m_panel->reconnectAction()->isEnabled());
    // The bar above the list is found by its object name and must be visible.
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
    // Clicking the bar's button connects again and lists the folder shown before the loss, /docs,
    // rather than the root.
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
    // Converts the cell to physical pixels: with ratio 1.5 and a cell from x 10 to 49, the range
    // is 15 to 75 - 1 = 74.
    const QRect pixels(QPoint(qRound(cell.left() * ratio), qRound(cell.top() * ratio)),
        QPoint(qRound((cell.right() + 1) * ratio) - 1, qRound((cell.bottom() + 1) * ratio) - 1));
    // The background is sampled one pixel inside the cell's left edge, at its middle row.
    const QColor background = image.pixelColor(pixels.left() + 1, pixels.center().y());
    // Columns are read from right to left, each from top to bottom, so the first column found is
    // the text's right edge; the leftmost column is never tested, since it gave the background.
    for (int x = pixels.right(); x > pixels.left(); --x) {
        for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
            const QColor c = image.pixelColor(x, y);
            // The summed RGB difference must exceed 96, so faint anti-aliasing or a grid line
            // close to the background does not count as text.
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
    // 250000 bytes gives one of the widest size strings in the folder.
    writeFile(m_server.root() + QStringLiteral("/tree/big.bin"), QByteArray(250000, 'b'));
    ASSERT_TRUE(open(QStringLiteral("tree")));
    auto *view = m_panel->findChild<QTreeView *>(QStringLiteral("InternalListView"));
    ASSERT_NE(view, nullptr);
    // Clearing the selection and current row keeps highlight colours from being taken for text.
    view->clearSelection();
    view->setCurrentIndex(QModelIndex());
    // Lets the view repaint without the highlight before it is grabbed.
    QTest::qWait(50);
    const int digit = view->fontMetrics().horizontalAdvance(u'0');
    int files = 0;
    for (int row = 0; row < m_panel->model().rowCount(); ++row) {
        // Folders have no size text, so only files are measured.
        if (m_panel->model().entry(row).isFolder)
            continue;
        ++files;
        const QModelIndex size = m_panel->model().index(row, FtpListModel::ColSize);
        const int dateStarts = view->visualRect(m_panel->model().index(row, FtpListModel::ColDate)).left();
        EXPECT_GT(dateStarts - textRightEdge(*view, size), digit)
            << m_panel->model().entry(row).name.toStdString() << " "
            << m_panel->model().data(size).toString().toStdString();
    }
    // /tree holds exactly two files at this point, one.txt and big.bin, so both were measured.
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
    // Set before connecting so the first listing is /tree, not the root.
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
    // For each row the name column must be at least as wide as the width the view asks for that
    // name.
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
    // Large icons and list views are captured one after the other, then the details view is
    // restored for the dark picture.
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
    // Later tests must see the default palette again.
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
    // Larger files give the size column realistic values in the pictures.
    writeFile(m_server.root() + QStringLiteral("/tree/a quarterly report of the northern region, final.pdf"),
        QByteArray(250000, 'p'));
    writeFile(m_server.root() + QStringLiteral("/tree/photo 2026-12-15 08.14.30.jpg"), QByteArray(90000, 'j'));
    // Opening this folder ends the connection, which produces the reconnect picture at the end of
    // each pass.
    QDir().mkpath(m_server.root() + QStringLiteral("/tree/drop-away"));
    using namespace travesko::desktop;
    const QPalette light = QApplication::palette();
    const QPalette dark = travesko::desktop::darkScreenshotPalette();
    // Four passes in all: each palette with each language; a new dialog is made in each pass.
    for (const char *palette : { "light", "dark" }) {
        QApplication::setPalette(QByteArray(palette) == "dark" ? dark : light);
        for (const char *language : { "English", "Deutsch" }) {
            // Worked tag: palette "dark" with "Deutsch" gives "-dark-de", so the menu picture
            // becomes browser-menu-dark-de.png.
            const QString tag
                = QStringLiteral("-%1-%2").arg(QLatin1String(palette), QString::fromLatin1(language).left(2).toLower());
            // Each save first waits 150 ms so the widget has painted in the new palette, language
            // or size.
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
            // Maps each English log text to the same text in this language, keyed by its English
            // wording.
            QHash<QString, QString> logTexts;
            for (const auto &[name, english] : ftpBrowserTexts())
                logTexts.insert(english, texts.Text(name));
            setFtpTranslations(logTexts);
            // The guard resets the log texts to English when the pass ends, including when an
            // ASSERT leaves it early.
            const auto english = qScopeGuard([] { setFtpTranslations({}); });
            FtpBrowserDialog dialog;
            FtpBrowserPanel &panel = dialog.panel();
            // Translates the dialog's form texts from the same language file.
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
            // Divides by the device pixel ratio so the window is 800 physical pixels wide: at a
            // scale of 1.5 it gets 533 logical pixels.
            dialog.resize(qRound(800 / dialog.devicePixelRatioF()), opened.height());
            save(dialog, "browser-800px");
            dialog.resize(opened);
            panel.contextMenu()->popup(dialog.mapToGlobal(QPoint(120, 140)));
            save(*panel.contextMenu(), "browser-menu");
            panel.contextMenu()->hide();
            // Shows the confirm delete question as the panel would word it, with 3 and 1 filled
            // in, without starting a delete.
            QMessageBox question(QMessageBox::Question, panel.behaviour().confirmCaption,
                formatText(panel.text("txtConfirmDelete"), { QStringLiteral("3"), QStringLiteral("1") }),
                QMessageBox::Yes | QMessageBox::No, &dialog);
            question.show();
            save(question, "browser-question");
            question.hide();
            // The server goes away under a folder: the offer to connect again.
            QSignalSpy gone(&panel, &FtpBrowserPanel::disconnectedFromServer);
            panel.selectNames({ QStringLiteral("drop-away") });
            // With the error dialog off, the lost connection opens no modal box that would hold up
            // the pass.
            panel.behaviour().showErrorDialog = false;
            panel.openSelected();
            ASSERT_TRUE(gone.wait(kWaitMs) || gone.size() == 1);
            // Waits until the reconnect offer is actually shown before the picture is taken.
            ASSERT_TRUE(QTest::qWaitFor([&] { return panel.offersReconnect(); }, kWaitMs));
            save(dialog, "browser-lost");
            dialog.close();
        }
    }
    // Restores the palette as it was before the first pass.
    QApplication::setPalette(light);
}

} // namespace
} // namespace travesko::ftpbrowser
