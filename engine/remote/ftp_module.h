#pragma once
// The rule's FTP client modules: TdmFtpGet, the client of an "[FTP]" source
// (the source worker's), and TdmFtpPut, the client of the rule's "[FTP]"
// destinations (the destination worker's). A module owns one FtpClient with
// its compression and TLS choices, receives the client's progress into the
// rule's counters, and aborts a running transfer when the worker is told to
// stop.
//
// Guarantees:
// 1. Settings reach the client only through InitFtpGet / InitFtpPut (every
//    row of the rule's table) and the two assign operations; the account
//    (host, port, user, password) is the user's to set before each connect
//    and is kept by them.
// 2. Every TLS type keeps its stored meaning, and every stored method value
//    means "TLS 1.2 or newer" (older protocols are broken and refused by the
//    system's OpenSSL). Certificates are verified against the system's trust
//    store and the host name; one that does not verify passes only when its
//    fingerprint is pinned in the known-certificates file of the settings
//    folder (pinned at first use). A rule that asks for TLS never falls back
//    to plain FTP.
// 3. The abort is sent once per transfer (FtpGetAbort / FtpPutAbort): further
//    work events of that transfer do nothing more. On the Get side the
//    transfer then ends with the error text "AbortFtpConnection".
// 4. Nothing here throws; failures answer false or an empty text.
//
// A module is made and used on one worker thread (its client's owner); the
// progress counters it writes are atomics read by the window.

#include "platform/ftp/ftp_client.h"
#include "platform/ftp/ftp_remote_files.h"
#include "platform/net/known_certificates.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace travesko::engine {

class Rule;
struct RuleSettings;

enum class FtpSide { Get, Put };

// The text the Get side's transfer ends with after an abort.
inline const QString kAbortFtpConnection = QStringLiteral("AbortFtpConnection");

// The name of the known-certificates file in the settings folder (pins of
// FTPS servers whose certificate does not verify; mode 0600).
inline const QString kKnownCertificatesFileName = QStringLiteral("KnownCertificates.txt");

// What the module's progress handlers act on: the rule's own (RuleFtpHandlers).
struct FtpModuleHandlers {
    QString displayName; // in front of every trace line
    bool debug = false; // the rule's debug trace ("VidaDi2Debug")
    std::atomic<qint64> *progress = nullptr; // InputRuleProgress / OutputRuleProgress, a percentage
    std::function<bool()> terminated; // the worker thread was told to stop
    std::function<void(const QString &text)> resultLine; // the rule log at level 1
};

class FtpModule {
public:
    explicit FtpModule(FtpSide side);
    // Disconnects when connected; errors are ignored.
    ~FtpModule();
    FtpModule(const FtpModule &) = delete;
    FtpModule &operator=(const FtpModule &) = delete;

    FtpSide side() const { return m_side; }
    // FtpGet / FtpPut.
    ftp::FtpClient &client() { return m_client; }
    // The client behind the remote helpers' interface (common/paths/remote_helpers.h).
    ftp::FtpRemoteFiles &files() { return *m_files; }
    // MLSD listings in place of LIST; the users set it after each connect.
    void setMlsd(bool on);
    bool mlsd() const { return m_mlsd; }

    // AssignFtpGetComp / AssignFtpPutComp: MODE S, then the compressor
    // attached when `assign` (the users switch MODE Z on after connecting).
    bool assignComp(bool assign);
    bool compressorAttached() const { return m_compressor; }
    // AssignFtpGetSSL / AssignFtpPutSSL: below 1 plain FTP; 1 implicit TLS;
    // 2 explicit TLS; 3 explicit TLS, required; 4 and above the handler
    // attached with TLS off. Every method is TLS 1.2 or newer.
    bool assignSSL(int type, int method);
    // Whether a TLS handler is attached (types 1 and above).
    bool tlsHandlerAttached() const { return m_tlsHandler; }
    // Where unverified certificates are pinned; empty: none passes.
    void setKnownCertificatesFile(const QString &path);

    // The rule's handlers, hooked at creation; unhooked, events do nothing.
    void hook(FtpModuleHandlers handlers);
    void unhook();
    bool hooked() const { return m_hooked; }
    // InputRuleProgressMax / OutputRuleProgressMax: the size of the file in transfer.
    void setProgressMax(qint64 size) { m_progressMax.store(size); }
    qint64 progressMax() const { return m_progressMax.load(); }
    // FtpGetAbort / FtpPutAbort: an abort has been sent in this transfer.
    bool abortSent() const { return m_abortSent.load(); }

    // The handlers (FtpGetWorkBegin, FtpGetWork, FtpGetWorkEnd, FtpGetStatus
    // and the Put twins), as the client calls them.
    void workBegin(qint64 count);
    void work(qint64 count);
    void workEnd();
    void status(const QString &text);

    // FtpChecksumXSHA1 / XMD5 / XCRC: the server's checksum of `fileName`
    // (quoted), upper-case hex; empty when the server does not offer the
    // command or the reply is not 250.
    QString checksum(ftp::ChecksumCommand command, const QString &fileName);

private:
    QString tag() const;
    void trace(const QString &text) const;

    const FtpSide m_side;
    ftp::FtpClient m_client;
    std::unique_ptr<ftp::FtpRemoteFiles> m_files;
    std::unique_ptr<net::KnownCertificates> m_known;
    bool m_mlsd = false;
    bool m_compressor = false;
    bool m_tlsHandler = false;
    bool m_hooked = false;
    FtpModuleHandlers m_handlers;
    std::atomic<qint64> m_progressMax { 0 };
    std::atomic<bool> m_abortSent { false };
};

// The client settings of the rule's table for one side, on top of `base`
// (whose account, TLS and compression are kept): transfer type, HOST, bound
// address and port, the four time-outs (0 or below: the defaults), passive,
// data host from the control connection, NAT fast path (only with passive),
// proxy type 1..8 (any other value: none) with host, port, user, password.
ftp::FtpSettings mapFtpSettings(const RuleSettings &s, FtpSide side, ftp::FtpSettings base);
// The proxy type of a stored value: 1..8 in order user-site, site, open,
// user-pass, transparent, user-host-firewall-id, Novell border, HTTP; else none.
ftp::ProxyType ftpProxyTypeOf(int stored);

// CreateFtpGet / CreateFtpPut. With `create` or `recreate`: a module that
// exists is freed first when `recreate`; a missing one is made and hooked to
// `handlers`; the answer is whether a module exists. With neither: the module
// is unhooked and freed; the answer is whether none is left.
bool createFtpModule(
    std::unique_ptr<FtpModule> &module, FtpSide side, bool create, bool recreate, const FtpModuleHandlers &handlers);
// InitFtpGet / InitFtpPut: every row of the table, then AssignComp with the
// side's compressor and AssignSSL with its TLS type and method. False when
// there is no module (nothing changes).
bool initFtpModule(FtpModule *module, const RuleSettings &s);

// The rule's handlers for one side: its display name and debug flag, its
// input (Get) or output (Put) progress, its source (Get) or destination (Put)
// stop, its log at level 1.
FtpModuleHandlers ruleFtpHandlers(Rule &rule, FtpSide side);
// The rule's module for one side, made, hooked and set up from its current
// settings (with the known-certificates file of its settings folder).
std::unique_ptr<FtpModule> makeRuleFtpModule(Rule &rule, FtpSide side);
// The known-certificates file of the rule's settings folder.
QString ruleKnownCertificatesFile(const Rule &rule);

} // namespace travesko::engine
