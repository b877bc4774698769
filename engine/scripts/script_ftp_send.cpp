/*
 * Sends one local file to an FTP server over a session opened only for it. Arguments are checked
 * first, then the local file is opened through `openRegularFile` and read through a `QFile` that
 * borrows its handle. The upload goes to a hidden temporary name, is checked against the local
 * size where the server reports one, and is then renamed to `fileName`. A `StopWatcher` declared
 * after the client polls `stopRequested` on its own thread and cancels the client. Being destroyed
 * first, it joins that thread before the client goes away.
 */
#include "engine/scripts/script_ftp_send.h"

#include "platform/compat/delphi_strings.h"
#include "platform/ftp/ftp_client.h"
#include "platform/script/string_list_io.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace travesko::engine {

namespace {

// Asks `stopRequested` every 50 ms while it lives and cancels the client the
// first time it answers true.
class StopWatcher {
public:
    // With no `stopRequested` no thread is started, and the destructor then has nothing to join.
    StopWatcher(ftp::FtpClient &client, const std::function<bool()> &stopRequested)
    {
        if (!stopRequested)
            return;
        // The thread holds `client` and `stopRequested` by reference, so both must outlive the
        // watcher.
        m_thread = std::thread([this, &client, &stopRequested] {
            constexpr auto kInterval = std::chrono::milliseconds(50);
            std::unique_lock lock(m_mutex);
            while (!m_done) {
                if (stopRequested()) {
                    // Cancels once and ends the thread; the destructor still joins it.
                    client.cancel();
                    return;
                }
                // `wait_for` releases the lock while waiting, so the destructor can set `m_done`;
                // a timeout or spurious wake simply loops and asks again.
                m_wake.wait_for(lock, kInterval);
            }
        });
    }
    ~StopWatcher()
    {
        {
            // The flag is set under the lock, so the thread either sees it before waiting or is
            // woken by the notify that follows.
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    StopWatcher(const StopWatcher &) = delete;
    StopWatcher &operator=(const StopWatcher &) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace

bool scriptFtpSend(const QString &localFile, const QString &host, int port, const QString &user,
    const QString &password, const QString &directory, const QString &fileName, QString &error,
    const std::function<bool()> &stopRequested)
{
    if (port <= 0 || port > 65535) {
        error = QStringLiteral("port %1 is not a port").arg(port);
        return false;
    }
    if (fileName.isEmpty() || fileName.contains(u'/')) {
        error = QStringLiteral("\"%1\" is not a file name").arg(fileName);
        return false;
    }
    // `in` is opened with `DontCloseHandle`, so the descriptor stays owned by `opened` and is
    // closed when it leaves scope.
    Result<UniqueFd> opened = script::openRegularFile(localFile);
    QFile in;
    if (!opened || !in.open(opened.value().get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        error = opened ? QStringLiteral("cannot open \"%1\": %2").arg(localFile, in.errorString())
                       : opened.error().message;
        return false;
    }
    ftp::FtpSettings settings;
    settings.host = host;
    settings.port = quint16(port);
    // The anonymous password is used only when both user and password are empty; an empty user
    // with a password keeps that password.
    settings.user = user.isEmpty() ? QStringLiteral("anonymous") : user;
    settings.password = user.isEmpty() && password.isEmpty() ? QStringLiteral("anonymous@") : password;
    ftp::FtpClient client(settings);
    const StopWatcher watcher(client, stopRequested);
    // Every later failure copies the reason, drops the session without checking the disconnect,
    // and answers false.
    const auto failed = [&](const Error &e) {
        error = e.message;
        (void)client.disconnect();
        return false;
    };
    if (Status connected = client.connect(); !connected)
        return failed(connected.error());
    // A folder of blanks skips `changeDir`; any other folder is passed untrimmed.
    if (!compat::trim(directory).isEmpty())
        if (Status changed = client.changeDir(directory); !changed)
            return failed(changed.error());
    // Published under its name only when complete.
    const QString partial
        = QStringLiteral(".%1.%2.part").arg(fileName, QUuid::createUuid().toString(QUuid::WithoutBraces).left(8));
    // For "data.csv" the upload goes to something like ".data.csv.1a2b3c4d.part", where the last
    // eight characters come from a fresh UUID.
    if (Status stored = client.store(partial, in); !stored) {
        (void)client.deleteFile(partial);
        return failed(stored.error());
    }
    const Result<qint64> size = client.size(partial);
    // The size check applies only when the server answered with a non-negative size; a failed SIZE
    // request does not stop the rename.
    if (size.ok() && size.value() >= 0 && size.value() != QFileInfo(localFile).size()) {
        (void)client.deleteFile(partial);
        return failed(makeError(ErrorCode::Io,
            QStringLiteral("the server holds %1 bytes of %2").arg(size.value()).arg(QFileInfo(localFile).size())));
    }
    if (Status renamed = client.rename(partial, fileName); !renamed) {
        (void)client.deleteFile(partial);
        return failed(renamed.error());
    }
    (void)client.disconnect();
    return true;
}

} // namespace travesko::engine
