/*
 * Wraps the POP3 client behind the getter's result-flag calls. initPop3 stores the location in the
 * client options, connectPop3 logs in, and disconnectPop3 sends QUIT, which is when marked
 * deletions take effect. messageCount, messageIds, retrieveMessage and deleteMessage forward to
 * the client. retrieveMessage streams RETR into a spool file and reopens it as a stored mail.
 * initPop3 must run before connectPop3, since connecting uses the options it filled.
 */
#include "engine/remote/pop3_module.h"

#include "common/paths/locations.h"

#include <QFile>

namespace travesko::engine {

namespace {

QString errorText(const Error &error)
{
    return error.detail.isEmpty() ? error.message : error.message + QStringLiteral(" (") + error.detail + u')';
}

} // namespace

// m_client is built from m_env's transcript and cancel after m_env has been moved in. This works
// because m_env is declared before m_client.
Pop3Module::Pop3Module(Pop3ModuleEnv env)
    : m_env(std::move(env))
    , m_client(m_env.transcript, m_env.cancel)
{
    m_options.security = m_env.security;
    m_options.endpoint.connectTimeoutMs = m_env.connectTimeoutMs;
    m_options.endpoint.readTimeoutMs = m_env.readTimeoutMs;
}

// Ends any open session with QUIT, so deletions that were marked but not yet committed take
// effect.
Pop3Module::~Pop3Module()
{
    bool result = false;
    QString resultStr;
    disconnectPop3(result, resultStr);
}

void Pop3Module::initPop3(const Pop3Location &location, bool &deleteFlag, bool &result, QString &resultStr)
{
    deleteFlag = false;
    result = false;
    resultStr.clear();
    // A session still open under the old options is quit first. If that QUIT fails, initPop3 stops
    // with its failure text, and the options and deleteFlag keep their previous values.
    disconnectPop3(result, resultStr);
    if (!result)
        return;
    m_options.endpoint.host = location.host;
    // Ports outside 1..65535 take the default: 0 or 70000 become kDefaultPop3Port, while 995 stays
    // 995.
    m_options.endpoint.port
        = static_cast<quint16>(location.port > 0 && location.port < 65536 ? location.port : kDefaultPop3Port);
    m_options.user = location.user;
    m_options.password = location.password;
    // The account's own consent (its location), or the caller's.
    m_options.security.allowClearTextLogin = m_env.security.allowClearTextLogin || location.allowPlainLogin;
    deleteFlag = location.deleteFlag;
    result = true;
}

void Pop3Module::connectPop3(bool &result, QString &resultStr)
{
    result = false;
    resultStr.clear();
    // When already connected there is no new login, and result reports the live connection state.
    if (!m_client.connected()) {
        Status connected = m_client.connect(m_options);
        if (!connected) {
            resultStr = QStringLiteral("ConnectPop3 exception: ") + errorText(connected.error());
            return;
        }
    }
    result = m_client.connected();
}

void Pop3Module::disconnectPop3(bool &result, QString &resultStr)
{
    result = false;
    resultStr.clear();
    // Any state other than Disconnected, not only a logged-in one, gets a QUIT.
    if (m_client.state() != mail::Pop3Client::State::Disconnected) {
        Status quit = m_client.quit();
        if (!quit) {
            // The same text as the connect's, as the getter's log has always shown it.
            resultStr = QStringLiteral("ConnectPop3 exception: ") + errorText(quit.error());
            return;
        }
    }
    // Success means the client is down afterwards, not that QUIT was answered.
    result = !m_client.connected();
}

Result<int> Pop3Module::messageCount()
{
    Result<mail::Pop3Stat> stat = m_client.stat();
    if (!stat)
        return stat.error();
    return stat.value().count;
}

Result<QMap<int, QByteArray>> Pop3Module::messageIds() { return m_client.uidlList(); }

Result<mail::StoredMail> Pop3Module::retrieveMessage(int number, const QString &spool)
{
    QFile file(spool);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return makeError(ErrorCode::Io, QStringLiteral("Cannot create ") + spool, file.errorString());
    Status received = m_client.retrieve(number, [&file, &spool](QByteArrayView bytes) -> Status {
        if (file.write(bytes.data(), bytes.size()) != bytes.size())
            return makeError(ErrorCode::Io, QStringLiteral("Cannot write ") + spool, file.errorString());
        return Status::success();
    });
    // Flushed and closed before the RETR status is checked, so the spool is closed on every path.
    // A transfer error is reported ahead of a write error.
    const bool written = file.flush();
    file.close();
    if (!received)
        return received.error();
    if (!written || file.error() != QFileDevice::NoError)
        return makeError(ErrorCode::Io, QStringLiteral("Cannot write ") + spool, file.errorString());
    return mail::StoredMail::open(spool);
}

Status Pop3Module::deleteMessage(int number) { return m_client.deleteMessage(number); }

// An existing module is kept and env is ignored. Freeing a module runs its destructor, which quits
// the session.
bool createPop3(std::unique_ptr<Pop3Module> &module, bool create, const Pop3ModuleEnv &env)
{
    if (create) {
        if (!module)
            module = std::make_unique<Pop3Module>(env);
        return module != nullptr;
    }
    module.reset();
    return module == nullptr;
}

} // namespace travesko::engine
