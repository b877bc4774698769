#pragma once
// One settings file (the main ini file, UserMode.ini, the script store, a rule's
// scheduled-events file) with the reading rules of IniDocument.
//
// Two access modes:
// - direct (the default): every read sees the file as it is now (a cached copy
//   is reloaded whenever the file's inode, size or times change) and every write
//   reaches the file at once, as one read-modify-write of the whole file;
// - in memory (BeginMemory): reads and writes go to a copy loaded once; only
//   UpdateFile writes it out, and EndMemory goes back to direct access and
//   throws away every write no UpdateFile saved.
//
// Every save is atomic: the whole file goes to a temporary file in the same
// folder, is flushed to disk and renamed over the old one, so a reader or a
// crash never sees half a file, and a failed save leaves the old file as it was.
// A file we create gets mode 0600 (it holds passwords and commands); an existing
// file keeps its mode. A save keeps the file's encoding and every line it does
// not change.
//
// Thread-safe: one lock per object guards everything. Writers in other objects
// or processes on the same file are serialised by an advisory lock (flock) on
// the file's folder, taken around each read-modify-write, so no writer loses
// another's key.
//
// In direct mode the object keeps the file it last read open (one descriptor),
// so the check "is this still the file I read" cannot be fooled by a new file
// that was handed the old inode number.
//
// Files larger than limits::kMaxIniFileSize are refused: reads give their
// defaults, writes and saves fail, and lastError() says why. So is a file that
// holds no text that can be settings (random bytes; see LooksLikeSettingsText)
// or a folder in its place (ErrorCode::InvalidData); SetAsideUnreadable keeps
// such a file under a new name so the defaults can take its place.

#include "platform/compat/result.h"
#include "platform/compat/unique_fd.h"
#include "platform/ini/ini_document.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class QDateTime;
struct stat;

namespace travesko::ini {

// Several changes applied in one save (one file rewrite, seen by readers all at
// once): a "Copy To" of a whole option group, a script written as its count and
// lines. Names are checked when the changes are applied.
class IniChanges {
public:
    void WriteString(const QString &section, const QString &key, const QString &value);
    void writeInteger(const QString &section, const QString &key, int value);
    void writeInt64(const QString &section, const QString &key, qint64 value);
    void WriteBool(const QString &section, const QString &key, bool value);
    void DeleteKey(const QString &section, const QString &key);
    void eraseSection(const QString &section);
    // Deletes prefix + n for every n >= first (see IniDocument::RemoveNumberedKeys).
    void DeleteNumberedKeys(const QString &section, const QString &prefix, int first);

    bool isEmpty() const { return m_ops.empty(); }

private:
    friend class IniFile;
    enum class Kind { Write, WriteBool, Delete, Erase, DeleteNumbered };
    struct Op {
        Kind kind;
        QString section;
        QString key;
        QString value;
        bool flag = false;
        int first = 0;
    };
    std::vector<Op> m_ops;
};

class IniFile {
public:
    // `newFileEncoding` is used when the file does not exist yet.
    explicit IniFile(QString fileName, IniEncoding newFileEncoding = IniEncoding::Utf16Le);
    IniFile(const IniFile &) = delete;
    IniFile &operator=(const IniFile &) = delete;

    QString fileName() const { return m_fileName; }

    // --- Reading. A missing key, or a file that cannot be read, gives the default.
    QString readString(const QString &section, const QString &key, const QString &defaultValue = {}) const;
    // ReadString with every line-break code "#00#10" turned back into CR LF.
    QString readMultiLineString(const QString &section, const QString &key, const QString &defaultValue = {}) const;
    // Decimal, or hex as "$1F" / "0x1F"; anything else (or out of range) gives the default.
    int readInteger(const QString &section, const QString &key, int defaultValue) const;
    qint64 readInt64(const QString &section, const QString &key, qint64 defaultValue) const;
    // "True"/"False" in any case or a number (0 false, other numbers true), plus the
    // texts given to SetBoolTexts; anything else gives the default.
    bool readBool(const QString &section, const QString &key, bool defaultValue) const;

    // True when the section holds at least one key.
    bool sectionExists(const QString &section) const;
    bool valueExists(const QString &section, const QString &key) const;
    // The section's key names in file order, each once, in their stored spelling.
    QStringList readSection(const QString &section) const;
    QList<QPair<QString, QString>> readSectionValues(const QString &section) const;
    QStringList readSections() const;

    // Several reads as one: `read` is given a reader that answers like the
    // calls above, all from one look at the file and under one lock, so the
    // values form one consistent set (and a store read key by key is not
    // examined again for each key).
    class Reader {
    public:
        std::optional<QString> Value(const QString &section, const QString &key) const;
        QString readString(const QString &section, const QString &key, const QString &defaultValue = {}) const;
        QString readMultiLineString(const QString &section, const QString &key, const QString &defaultValue = {}) const;
        int readInteger(const QString &section, const QString &key, int defaultValue) const;
        bool readBool(const QString &section, const QString &key, bool defaultValue) const;
        bool valueExists(const QString &section, const QString &key) const { return Value(section, key).has_value(); }
        QStringList readSection(const QString &section) const;
        QList<QPair<QString, QString>> readSectionValues(const QString &section) const;
        // IniDocument::ForEachKey; nothing when the file cannot be read.
        void forEachKey(
            const QString &section, const std::function<void(const QString &name, const QString &value)> &visit) const;
        // What ReadBool answers for a key whose stored value is `value`
        // (nullopt: the key is absent).
        bool boolOf(const std::optional<QString> &value, bool defaultValue) const;
        // Likewise for ReadInteger.
        static int integerOf(const std::optional<QString> &value, int defaultValue);

    private:
        friend class IniFile;
        Reader(const IniFile &file, const IniDocument *document)
            : m_file(file)
            , m_document(document)
        {
        }
        const IniFile &m_file;
        const IniDocument *m_document; // null: the file cannot be read
    };
    void Read(const std::function<void(const Reader &reader)> &read) const;

    // --- Writing. In direct mode each call is one atomic save of the file.
    // Any CR or LF in a value is stored as "#00#10" (a value never spans lines),
    // so WriteString also serves multi-line texts.
    Status WriteString(const QString &section, const QString &key, const QString &value);
    Status writeInteger(const QString &section, const QString &key, int value);
    Status writeInt64(const QString &section, const QString &key, qint64 value);
    // "1" / "0", or the first texts given to SetBoolTexts.
    Status WriteBool(const QString &section, const QString &key, bool value);
    // Every copy of a duplicated key goes.
    Status DeleteKey(const QString &section, const QString &key);
    Status eraseSection(const QString &section);
    Status apply(const IniChanges &changes);

    // --- Access modes.
    // Loads the in-memory copy now; `saveEncoding`, when given, is the encoding
    // UpdateFile writes it in. When the file cannot be read the copy starts empty,
    // the error is returned, and UpdateFile refuses to save (it would wipe the file).
    Status beginMemory(std::optional<IniEncoding> saveEncoding = std::nullopt);
    // In memory: writes the whole copy to the file. Direct: nothing to do.
    Status updateFile();
    // A file that cannot be read as settings (ErrorCode::InvalidData: a folder
    // in its place, bytes that are no text) is never overwritten. This moves it
    // out of the way, to "<file>.unreadable-<yyyyMMdd-HHmmss>" (with "-<n>" when
    // that name is taken; nothing is ever replaced), and answers that name.
    // From then on the file counts as missing: in memory the copy starts empty
    // and UpdateFile may save it. Fails, moving nothing, when the file is
    // readable, missing or unreadable for another reason (rights, size).
    Result<QString> setAsideUnreadable(const QDateTime &now);
    // Back to direct access; the copy and every unsaved write in it are dropped.
    void endMemory();
    bool inMemory() const;

    // --- Encoding.
    // The encoding of the file (or, in memory, the one UpdateFile will write).
    IniEncoding Encoding() const;
    // In memory: the encoding of the next UpdateFile. Direct: rewrites the file in
    // that encoding now when it differs.
    Status setEncoding(IniEncoding encoding);
    // Boolean texts, as the scheduled-events storage keeps them ("TRUE", "YES", "Y"
    // / "FALSE", "NO", "N"): read in any case, the first of each list written.
    // Empty lists restore "1" / "0".
    void setBoolTexts(const QStringList &trueTexts, const QStringList &falseTexts);

    // The error of the last load or save that failed, or success since the last
    // one that worked.
    Status lastError() const;

    // For a file whose content the program runs or obeys (the settings file,
    // the script store, scheduled events): it is read only when nobody but
    // the program's user or root can have written it or the folders it lies
    // in (platform/compat/trusted_file.h). Otherwise it reads as unreadable
    // (AccessDenied, compat::isUntrustedRefusal): its defaults, and never a
    // save over it. Asked at every load, so a file made writable later is
    // refused from then on.
    void setTrustedOnly(bool on);

private:
    struct Stamp {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 mtimeNs = 0;
        qint64 ctimeNs = 0;
        bool operator==(const Stamp &) const = default;
    };
    struct Loaded {
        IniDocument document;
        Stamp stamp;
        UniqueFd fd; // the file read, kept open (see m_cacheFd)
    };

    static Stamp StampOf(const struct stat &st);
    Stamp statFile() const;
    Result<Loaded> loadFile() const;
    // Direct mode: the cached document, reloaded when the file changed. nullptr
    // when the file cannot be read.
    const IniDocument *currentLocked() const;
    std::optional<QString> valueLocked(const QString &section, const QString &key) const;
    bool boolOf(const std::optional<QString> &value, bool defaultValue) const;
    // Runs `edit` on the copy in memory, or (direct) on the file as it is now,
    // under the folder lock, and saves when `edit` answers that it changed it.
    Status editLocked(const std::function<bool(IniDocument &)> &edit);
    bool applyTo(IniDocument &document, const IniChanges &changes) const;
    Status saveLocked(IniDocument &document);
    Status remember(Status status) const;

    const QString m_fileName;
    const IniEncoding m_newFileEncoding;

    mutable std::mutex m_mutex;
    bool m_inMemory = false;
    mutable IniDocument m_document; // the copy in memory, or the direct-mode cache
    mutable std::optional<Stamp> m_cacheStamp; // direct mode: the file m_document was read from
    // Kept open while cached: an inode in use cannot be handed to a new file, so
    // equal device and inode numbers really mean the same file.
    mutable UniqueFd m_cacheFd;
    std::optional<Error> m_memoryLoadError;
    mutable Status m_lastError;
    QStringList m_trueTexts;
    QStringList m_falseTexts;
    bool m_trustedOnly = false;
};

} // namespace travesko::ini
