#pragma once
// Location strings: the kind tests, the parsing of "[FTP]", "[SFTP]" and
// "[POP3]" locations, the parsed form a rule keeps of its source and
// destinations (Location), the same-server tests, hidden passwords and the
// redaction of passwords for log lines.
//
// An FTP or SFTP location reads prefix, user ":" password "@" host ":" port
// directory, e.g. "[FTP]anna:secret@ftp.example.org:21/in/today". Passwords and
// user names may hold "@", ":" and "/"; the parser below decides where the
// account ends the same way every stored location was written for.

#include <QString>

namespace travesko {

inline constexpr char16_t kFtpPrefix[] = u"[FTP]";
inline constexpr char16_t kSFtpPrefix[] = u"[SFTP]";
inline constexpr char16_t kSmtpPrefix[] = u"[SMTP]";
inline constexpr char16_t kScriptPrefix[] = u"[PS]";
inline constexpr char16_t kPop3LocationPrefix[] = u"[POP3]";
inline constexpr char16_t kAutoLocationPrefix[] = u"[AUTO]";
// The one "[PS]" location there is: the rule's "On Output" script takes the file.
inline constexpr char16_t kScriptLocation[] = u"[PS] Pascal Script On Output";

enum class LocationKind { Local, Auto, Ftp, SFtp, Pop3, Smtp, Script };
// By the prefix at the first character, compared with its case; anything else
// is a local or network folder.
LocationKind locationKindOf(const QString &location);

// 110 when a "[POP3]" location's port is no number.
inline constexpr int kDefaultPop3Port = 110;

// 21 for both kinds: the entry dialog offers 21 for SFTP too, and stored
// locations without a port rely on it.
inline constexpr int kDefaultFtpPort = 21;

struct FtpLocation {
    QString user;
    QString password; // as stored: hidden when the rule hides it
    QString host;
    int port = kDefaultFtpPort;
    QString directory; // without its leading "/"; empty for the root
};

// The prefix is not checked: callers test the kind first.
FtpLocation parseFtpLocation(const QString &location);
FtpLocation parseSFtpLocation(const QString &location);

// The canonical form the setup pages write: prefix, user ":" password "@" host
// ":" port, then "/" + directory ("/" alone for the root).
QString buildFtpLocation(const FtpLocation &parts);
QString buildSFtpLocation(const FtpLocation &parts);

struct Pop3Location {
    QString user;
    QString password; // stored as typed, never hidden
    QString host;
    int port = kDefaultPop3Port;
    bool deleteFlag = false; // delete the messages on the server once saved
    // Send the password where the server offers no TLS ("%PL:" after "%TE";
    // absent in older locations, and then off).
    bool allowPlainLogin = false;
};

// Walks the tags "%HN:", ":%PN:", ":%UN:", ":%PW:", ":%DF:", ":%TE" in this
// order, each search going on where the last ended, and assigns the fields of
// `parts` only as far as it finds them: a field whose closing tag is missing,
// and every field after it, keep the caller's values. After ":%TE" an
// optional ":%PL:" flag allows a login without TLS; without it the flag is off.
void parsePop3Location(const QString &location, Pop3Location &parts);
// "[POP3]%HN:" host ":%PN:" port ":%UN:" user ":%PW:" password ":%DF:" flag
// ":%TE", the flag written "-1" or "0"; then ":%PL:-1" only when a login
// without TLS is allowed (after the end tag, so a program that does not know
// it reads the rest of the location as before).
QString buildPop3Location(const Pop3Location &parts);

// ---- The parsed form

// A location taken apart once: the kind by its prefix (locationKindOf) and the
// parts that kind has. The stored text stays what users typed and what is
// saved; a Location is derived from it, and a rule keeps one for its source
// and each destination from the moment its settings are published, so the
// engine asks these instead of looking at the text again.
struct Location {
    LocationKind kind = LocationKind::Local;
    // As stored. For a local location this is the folder, taken as it stands
    // (no trimming: a scan and the change watch read it so).
    QString text;
    FtpLocation server; // Ftp and SFtp: account, host, port, directory
    Pop3Location mailbox; // Pop3: account, host, port and flags

    // An FTP or SFTP server.
    bool isServer() const { return kind == LocationKind::Ftp || kind == LocationKind::SFtp; }
    // A source the source job downloads into the rule's download folder
    // before a scan: FTP, SFTP and POP3.
    bool isDownloaded() const { return isServer() || kind == LocationKind::Pop3; }
    // What isLocalLocation() answers: neither a server nor a mail or script
    // destination, so a folder; "[AUTO]" and "[POP3]" texts count here too.
    bool isLocal() const;
};

// Never fails: a text without a known prefix is a local location.
Location parseLocation(const QString &text);

// Both FTP or both SFTP, on the same server and account (sameFtpServer).
bool sameServer(const Location &a, const Location &b);

// ---- Locations that cannot serve

// Where a location stands in a rule.
enum class LocationUse { Source, Destination };

enum class LocationFault {
    None,
    // A text that looks like a prefix but is none ("[ftp]", " [FTP]", "[FTPS]"
    // with an account): taken as a folder it would be a relative folder
    // named after the text, password included.
    MistypedPrefix,
    // A kind that cannot stand there: "[AUTO]" and "[POP3]" are sources only,
    // "[SMTP]" and "[PS]" destinations only.
    WrongSide,
    // An "[FTP]" or "[SFTP]" location without a host: "[FTP]host" has no "/"
    // after the server, so the parse takes all of it as the directory.
    NoHost,
};

// Why `location` cannot serve as `use`; None when it can. The parse itself
// stays as stored locations need it; callers refuse a faulty location before
// they create, read or connect anything for it.
LocationFault locationFault(const Location &location, LocationUse use);

// Prefixes are compared with their case, at the first character.
bool isFtpLocation(const QString &location);
bool isSFtpLocation(const QString &location);
// Neither "[FTP]", "[SMTP]", "[SFTP]" nor "[PS]": "[POP3]" and "[AUTO]" sources
// count as local here.
bool isLocalLocation(const QString &location);

// The directory part of an FTP (SFTP) location; empty for any other kind.
QString getFtpLocationDir(const QString &location);
QString getSFtpLocationDir(const QString &location);

// Both locations of the kind and the same host and user (case ignored),
// password (with case) and port; the directories are not compared.
bool sameFtpServer(const QString &locationA, const QString &locationB);
bool sameSFtpServer(const QString &locationA, const QString &locationB);

// Hidden passwords. This is obfuscation, not encryption: every program of the
// system carries the same key, so anyone who has a program can unhide any
// hidden password; what protects the settings file is its mode (0600).
//
// Text and key go through code page 1252 (a character it lacks becomes "?");
// byte i of the result is byte i of the text plus byte (i mod key length) of
// the key, mod 256; unhiding subtracts it. An empty key leaves the text as is.
inline constexpr char16_t kHiddenPasswordKey[] = u"40713";
QString hideText(const QString &plain, const QString &key);
QString unhideText(const QString &hidden, const QString &key);
// False when the hidden form holds a 0 byte: the text-based settings store
// would cut the password there, so such a password must be refused.
bool hiddenTextStorable(const QString &plain, const QString &key);

// The location with its password (FTP, SFTP, POP3 password; SMTP field 3)
// replaced by "*****"; an empty password stays empty and every other kind is
// returned unchanged. A text that only looks like a prefix (leading blanks,
// another case, an unknown name in brackets: " [FTP]", "[ftp]", "[FTPS]") is
// redacted as the kind its name spells, as an FTP account when the name is
// unknown: it is no location, but its account is still a secret. Use it for
// every location that reaches a log or trace.
inline constexpr char16_t kRedactedPassword[] = u"*****";
QString redactLocation(const QString &location);

} // namespace travesko
