/*
 * Keeps one settings file on disk and its parsed IniDocument in step, in two modes. In direct mode
 * each read goes through currentLocked, which reuses the parsed document while a stat of the file
 * gives the same Stamp and loads it again otherwise. Each write takes a folder-wide flock, rereads
 * the file, applies an IniChanges batch and, only when the batch changed the document, saves it
 * with writeAtomically. Between beginMemory and endMemory, edits stay in the held document until
 * updateFile writes it out. Reads and writes lock m_mutex, and the outcome of the last load or
 * save is kept for lastError().
 */
#include "platform/ini/ini_file.h"

#include "platform/compat/delphi_strings.h"
#include "platform/compat/limits.h"
#include "platform/compat/trusted_file.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace travesko::ini {

namespace {

// The one size limit for a load and a save: it is checked against the stat size, again while
// reading, and on the encoded bytes before writing.
constexpr qint64 kMaxFileSize = static_cast<qint64>(limits::kMaxIniFileSize);

// Permission errors and a read-only file system become AccessDenied, a missing path part becomes
// NotFound, and any other errno becomes Io.
ErrorCode codeOf(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ErrorCode::AccessDenied;
    case ENOENT:
    case ENOTDIR:
        return ErrorCode::NotFound;
    default:
        return ErrorCode::Io;
    }
}

// The message reads "what. Kind: name Error: reason". The system's text for the errno fills it and
// is passed on as its own argument as well.
Error osError(const QString &what, const QString &objectKind, const QString &name, int error)
{
    const QString reason = qt_error_string(error);
    return makeError(codeOf(error), QStringLiteral("%1. %2: %3 Error: %4").arg(what, objectKind, name, reason), reason);
}

Error fileError(const QString &what, const QString &fileName, int error)
{
    return osError(what, QStringLiteral("File"), fileName, error);
}

// The message carries both the limit and the size actually found, whether from stat, a growing
// read or the bytes to be saved.
Error tooLarge(const QString &what, const QString &fileName, qint64 size)
{
    return makeError(ErrorCode::Unsupported,
        QStringLiteral("%1. File: %2 Error: the file is larger than %3 bytes (%4 bytes)")
            .arg(what, fileName)
            .arg(kMaxFileSize)
            .arg(size));
}

// Seconds and nanoseconds become one count, so that { 2 s, 500 ns } gives 2000000500 and Stamp
// compares times at full precision.
qint64 nanoseconds(const timespec &t) { return static_cast<qint64>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// Holds an exclusive flock on a folder. Every writer of a settings file in it
// takes this lock around its read-modify-write, whichever object or process it
// is; the lock goes with the descriptor, also when the process dies.
class FolderLock {
public:
    // Locks the folder that holds the file, by its absolute path. The lock lasts as long as m_fd
    // stays open, which is as long as this FolderLock lives.
    Status acquire(const QString &fileName)
    {
        const QString folder = QFileInfo(fileName).absolutePath();
        m_fd = UniqueFd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!m_fd)
            return osError(QStringLiteral("Settings folder lock error"), QStringLiteral("Folder"), folder, errno);
        // A signal that interrupts the wait is not a failure, so the flock is retried.
        while (::flock(m_fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                return osError(QStringLiteral("Settings folder lock error"), QStringLiteral("Folder"), folder, errno);
        }
        return {};
    }

private:
    UniqueFd m_fd;
};

// Writes `bytes` as the new content of `fileName`: a temporary file in the same
// folder, flushed to disk, then renamed over the old file. A symbolic link is
// followed, so the link stays and its target is replaced. Answers the new file,
// still open.
Result<UniqueFd> writeAtomically(const QString &fileName, const QByteArray &bytes)
{
    const QString what = QStringLiteral("Settings file save error");
    QString target = fileName;
    // A link is followed only when its target resolves. Otherwise the rename below replaces the
    // link itself with the new file.
    if (const QFileInfo info(fileName); info.isSymLink() && !info.canonicalFilePath().isEmpty())
        target = info.canonicalFilePath();
    const QFileInfo targetInfo(target);
    const QByteArray targetPath = QFile::encodeName(target);

    struct stat old { };
    // The old file's mode is copied to the temporary file, so a save does not change permissions.
    // A new file keeps the 0600 that mkostemp gives.
    const bool hadOld = ::stat(targetPath.constData(), &old) == 0;
    // The temporary file is hidden in the target's own folder, so the rename stays within one file
    // system. For example, "/x/a.ini" becomes "/x/.a.ini.XXXXXX", and mkostemp fills in the six X.
    QByteArray tempPath = QFile::encodeName(targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName())
        + QByteArrayLiteral(".XXXXXX");
    UniqueFd fd(::mkostemp(tempPath.data(), O_CLOEXEC)); // created 0600
    if (!fd)
        return fileError(what, fileName, errno);

    // On any failure after creation the temporary file is closed and unlinked, so the old file is
    // all that remains.
    const auto fail = [&](int error) -> Result<UniqueFd> {
        fd.reset();
        ::unlink(tempPath.constData());
        return fileError(what, fileName, error);
    };
    // 07777 keeps the permission bits together with setuid, setgid and sticky, and drops the
    // file-type bits of st_mode.
    if (hadOld && ::fchmod(fd.get(), old.st_mode & 07777) != 0)
        return fail(errno);
    // write may take fewer bytes than asked, so the loop goes on from where it stopped, and an
    // interrupted call is retried.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd.get(), bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno);
        done += n;
    }
    // The content reaches the disk before the new name points at it. Without this, a crash could
    // leave the name on an empty or partial file.
    if (::fsync(fd.get()) != 0)
        return fail(errno);
    if (::rename(tempPath.constData(), targetPath.constData()) != 0)
        return fail(errno);

    // Make the rename itself durable; the new file is in place either way.
    UniqueFd folder(
        ::open(QFile::encodeName(targetInfo.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failed folder fsync is ignored, because the rename has already happened.
    if (folder)
        ::fsync(folder.get());
    // The new file is still open, so the caller can fstat this very inode for its stamp.
    return fd;
}

} // namespace

// --- IniChanges -------------------------------------------------------------

void IniChanges::WriteString(const QString &section, const QString &key, const QString &value)
{
    // Only records the change. Nothing is checked or applied until IniFile::apply, which runs the
    // operations in the order they were added.
    m_ops.push_back(Op { Kind::Write, section, key, value });
}

void IniChanges::writeInteger(const QString &section, const QString &key, int value)
{
    // The number goes in as decimal text through WriteString, so it takes the same path as any
    // string.
    WriteString(section, key, QString::number(value));
}

void IniChanges::writeInt64(const QString &section, const QString &key, qint64 value)
{
    WriteString(section, key, QString::number(value));
}

void IniChanges::WriteBool(const QString &section, const QString &key, bool value)
{
    // Only the flag is stored. The text is chosen when the batch is applied, from the file's bool
    // texts at that moment.
    m_ops.push_back(Op { Kind::WriteBool, section, key, {}, value });
}

void IniChanges::DeleteKey(const QString &section, const QString &key)
{
    m_ops.push_back(Op { Kind::Delete, section, key, {} });
}

// An Erase carries no key, and apply skips the key-name check for it.
void IniChanges::eraseSection(const QString &section) { m_ops.push_back(Op { Kind::Erase, section, {}, {} }); }

void IniChanges::DeleteNumberedKeys(const QString &section, const QString &prefix, int first)
{
    // The prefix is held in the key field. apply checks it as a key name, and applyTo hands it to
    // removeNumberedKeys as the prefix.
    m_ops.push_back(Op { Kind::DeleteNumbered, section, prefix, {}, false, first });
}

// --- IniFile ----------------------------------------------------------------

namespace {

// The one-change batch behind each single write.
template <auto Add, typename... Args> IniChanges single(const Args &...args)
{
    // Add is a member pointer of IniChanges, so single<&IniChanges::DeleteKey>(s, k) gives a batch
    // that holds one Delete.
    IniChanges changes;
    (changes.*Add)(args...);
    return changes;
}

} // namespace

// Nothing is read here. The document starts empty in the encoding for new files, and the first
// access loads the file.
IniFile::IniFile(QString fileName, IniEncoding newFileEncoding)
    : m_fileName(std::move(fileName))
    , m_newFileEncoding(newFileEncoding)
    , m_document(newFileEncoding)
{
}

Result<IniFile::Loaded> IniFile::loadFile() const
{
    const QString what = QStringLiteral("Settings file read error");
    // O_NONBLOCK: a FIFO put in the file's place must not hang the reader.
    UniqueFd fd(::open(QFile::encodeName(m_fileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT)
            return Loaded { IniDocument(m_newFileEncoding), Stamp {}, UniqueFd() };
        return fileError(what, m_fileName, errno);
    }
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0)
        return fileError(what, m_fileName, errno);
    // A folder counts as InvalidData, the one failure that setAsideUnreadable accepts as a reason
    // to move the path aside.
    if (S_ISDIR(st.st_mode))
        return makeError(ErrorCode::InvalidData,
            QStringLiteral("%1. File: %2 Error: a folder stands in its place").arg(what, m_fileName));
    if (!S_ISREG(st.st_mode))
        return makeError(
            ErrorCode::Unsupported, QStringLiteral("%1. File: %2 Error: not a regular file").arg(what, m_fileName));
    if (st.st_size > kMaxFileSize)
        return tooLarge(what, m_fileName, st.st_size);
    // The trust check runs on the descriptor already opened, so it judges the file that is then
    // read.
    if (m_trustedOnly)
        if (Status trusted = compat::checkTrustedFile(fd.get(), m_fileName); !trusted)
            return trusted.error();

    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fileError(what, m_fileName, errno);
        if (n == 0)
            break;
        bytes.append(buffer, n);
        // The check runs after each chunk, so a file that grows while it is read is dropped at
        // most one chunk past the limit.
        if (bytes.size() > kMaxFileSize) // grew while we read it
            return tooLarge(what, m_fileName, bytes.size());
    }
    DecodedText decoded = decodeIniBytes(bytes);
    // Bytes that decode to no plausible settings text are refused as InvalidData rather than
    // parsed into an empty-looking document.
    if (!looksLikeSettingsText(decoded.text))
        return makeError(ErrorCode::InvalidData,
            QStringLiteral("%1. File: %2 Error: the file holds no text that can be settings").arg(what, m_fileName));
    // The stamp comes from fstat on the descriptor that was read. If the path was replaced
    // meanwhile, the next stat differs and the file is loaded again.
    return Loaded { IniDocument::parse(decoded.text, decoded.encoding), StampOf(st), std::move(fd) };
}

// Clearing the stamp forces a reload under the new rule. In memory mode currentLocked does not
// reload, so the rule applies from the next beginMemory or endMemory on.
void IniFile::setTrustedOnly(bool on)
{
    std::lock_guard lock(m_mutex);
    if (m_trustedOnly == on)
        return;
    m_trustedOnly = on;
    // The next read loads the file again, under the new rule.
    m_cacheStamp.reset();
    m_cacheFd.reset();
}

IniFile::Stamp IniFile::StampOf(const struct stat &st)
{
    // Device and inode tell files apart, while size and the nanosecond modification and change
    // times catch writes made in place.
    return Stamp { true, st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim) };
}

IniFile::Stamp IniFile::statFile() const
{
    struct stat st { };
    if (::stat(QFile::encodeName(m_fileName).constData(), &st) != 0)
        return Stamp {}; // missing (a file that cannot be examined fails to load as well)
    return StampOf(st);
}

const IniDocument *IniFile::currentLocked() const
{
    if (m_inMemory)
        return &m_document;
    // Every save replaces the inode, so a changed file is never mistaken for the cached one.
    if (m_cacheStamp && *m_cacheStamp == statFile())
        return &m_document;
    // Both the direct-mode paths that reach this point get here when nothing is cached or the
    // stamp no longer matches.
    auto loaded = loadFile();
    if (!loaded) {
        m_cacheStamp.reset();
        m_cacheFd.reset();
        // After a failed load no content of the earlier file stays behind to answer later reads.
        m_document = IniDocument(m_newFileEncoding);
        (void)remember(loaded.error()); // kept for lastError(); the null answer says it failed
        return nullptr;
    }
    m_document = std::move(loaded.value().document);
    m_cacheStamp = loaded.value().stamp;
    // An open descriptor keeps the inode in use, so its number cannot go to another file while the
    // cache relies on it.
    m_cacheFd = std::move(loaded.value().fd);
    (void)remember({}); // only sets lastError()
    return &m_document;
}

std::optional<QString> IniFile::valueLocked(const QString &section, const QString &key) const
{
    const IniDocument *document = currentLocked();
    return document ? document->Value(section, key) : std::nullopt;
}

Status IniFile::remember(Status status) const
{
    m_lastError = status;
    return status;
}

QString IniFile::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    std::lock_guard lock(m_mutex);
    // A missing key and an unreadable file both give defaultValue, and lastError() tells the two
    // apart.
    return valueLocked(section, key).value_or(defaultValue);
}

QString IniFile::readMultiLineString(const QString &section, const QString &key, const QString &defaultValue) const
{
    std::lock_guard lock(m_mutex);
    const auto value = valueLocked(section, key);
    // The six-character line-break code stored in the value is turned back into CR LF.
    return value ? decodeLineBreaks(*value) : defaultValue;
}

int IniFile::readInteger(const QString &section, const QString &key, int defaultValue) const
{
    std::lock_guard lock(m_mutex);
    const auto value = valueLocked(section, key);
    return value ? compat::strToIntDef(*value, defaultValue) : defaultValue;
}

qint64 IniFile::readInt64(const QString &section, const QString &key, qint64 defaultValue) const
{
    std::lock_guard lock(m_mutex);
    const auto value = valueLocked(section, key);
    return value ? compat::strToInt64Def(*value, defaultValue) : defaultValue;
}

bool IniFile::readBool(const QString &section, const QString &key, bool defaultValue) const
{
    std::lock_guard lock(m_mutex);
    return boolOf(valueLocked(section, key), defaultValue);
}

// The true texts are tried first, then the false texts, then strToBoolDef. A text found in both
// lists therefore reads as true.
bool IniFile::boolOf(const std::optional<QString> &value, bool defaultValue) const
{
    if (!value)
        return defaultValue;
    for (const QString &text : m_trueTexts)
        if (compat::sameText(*value, text))
            return true;
    for (const QString &text : m_falseTexts)
        if (compat::sameText(*value, text))
            return false;
    return compat::strToBoolDef(*value, defaultValue);
}

// One lock and one currentLocked serve the whole callback, so every read inside it sees the same
// version of the file. When the file is unreadable, the Reader gets a null document and answers
// with defaults.
void IniFile::Read(const std::function<void(const Reader &reader)> &read) const
{
    std::lock_guard lock(m_mutex);
    read(Reader(*this, currentLocked()));
}

std::optional<QString> IniFile::Reader::Value(const QString &section, const QString &key) const
{
    return m_document ? m_document->Value(section, key) : std::nullopt;
}

QString IniFile::Reader::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    return Value(section, key).value_or(defaultValue);
}

QString IniFile::Reader::readMultiLineString(
    const QString &section, const QString &key, const QString &defaultValue) const
{
    const auto value = Value(section, key);
    return value ? decodeLineBreaks(*value) : defaultValue;
}

int IniFile::Reader::readInteger(const QString &section, const QString &key, int defaultValue) const
{
    return integerOf(Value(section, key), defaultValue);
}

int IniFile::Reader::integerOf(const std::optional<QString> &value, int defaultValue)
{
    return value ? compat::strToIntDef(*value, defaultValue) : defaultValue;
}

QStringList IniFile::Reader::readSection(const QString &section) const
{
    return m_document ? m_document->Keys(section) : QStringList();
}

bool IniFile::Reader::readBool(const QString &section, const QString &key, bool defaultValue) const
{
    // IniFile::boolOf takes no lock, so a Reader can call it while Read holds m_mutex.
    return m_file.boolOf(Value(section, key), defaultValue);
}

void IniFile::Reader::forEachKey(
    const QString &section, const std::function<void(const QString &name, const QString &value)> &visit) const
{
    if (m_document)
        m_document->forEachKey(section, visit);
}

bool IniFile::Reader::boolOf(const std::optional<QString> &value, bool defaultValue) const
{
    return m_file.boolOf(value, defaultValue);
}

QList<QPair<QString, QString>> IniFile::Reader::readSectionValues(const QString &section) const
{
    return m_document ? m_document->keyValues(section) : QList<QPair<QString, QString>>();
}

bool IniFile::sectionExists(const QString &section) const
{
    std::lock_guard lock(m_mutex);
    const IniDocument *document = currentLocked();
    // A section that has a header but no key lines counts as absent.
    return document && document->hasKeys(section);
}

bool IniFile::valueExists(const QString &section, const QString &key) const
{
    std::lock_guard lock(m_mutex);
    // A key whose value is empty still exists.
    return valueLocked(section, key).has_value();
}

QStringList IniFile::readSection(const QString &section) const
{
    std::lock_guard lock(m_mutex);
    const IniDocument *document = currentLocked();
    return document ? document->Keys(section) : QStringList();
}

QList<QPair<QString, QString>> IniFile::readSectionValues(const QString &section) const
{
    std::lock_guard lock(m_mutex);
    const IniDocument *document = currentLocked();
    return document ? document->keyValues(section) : QList<QPair<QString, QString>>();
}

QStringList IniFile::readSections() const
{
    std::lock_guard lock(m_mutex);
    const IniDocument *document = currentLocked();
    return document ? document->sections() : QStringList();
}

Status IniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    // Each single write is a batch of one, so it passes the same name checks, lock and save as
    // apply.
    return apply(single<&IniChanges::WriteString>(section, key, value));
}

Status IniFile::writeInteger(const QString &section, const QString &key, int value)
{
    return apply(single<&IniChanges::writeInteger>(section, key, value));
}

Status IniFile::writeInt64(const QString &section, const QString &key, qint64 value)
{
    return apply(single<&IniChanges::writeInt64>(section, key, value));
}

Status IniFile::WriteBool(const QString &section, const QString &key, bool value)
{
    return apply(single<&IniChanges::WriteBool>(section, key, value));
}

Status IniFile::DeleteKey(const QString &section, const QString &key)
{
    return apply(single<&IniChanges::DeleteKey>(section, key));
}

Status IniFile::eraseSection(const QString &section) { return apply(single<&IniChanges::eraseSection>(section)); }

Status IniFile::apply(const IniChanges &changes)
{
    // The whole batch is checked before anything is locked or read. One bad name rejects the
    // batch, nothing is applied and lastError is left as it was.
    for (const IniChanges::Op &op : changes.m_ops) {
        if (Status s = checkSectionName(op.section); !s)
            return s;
        if (op.kind != IniChanges::Kind::Erase)
            if (Status s = checkKeyName(op.key); !s)
                return s;
    }
    std::lock_guard lock(m_mutex);
    // The batch goes in one edit: one read, and at most one save.
    return editLocked([&](IniDocument &document) { return applyTo(document, changes); });
}

// changed is true when any operation changed the document, even if a later operation in the same
// batch undid it.
bool IniFile::applyTo(IniDocument &document, const IniChanges &changes) const
{
    bool changed = false;
    for (const IniChanges::Op &op : changes.m_ops) {
        switch (op.kind) {
        case IniChanges::Kind::Write:
            // Line breaks are encoded only for string writes. Numbers and bool texts hold none.
            changed |= document.setValue(op.section, op.key, encodeLineBreaks(op.value));
            break;
        case IniChanges::Kind::WriteBool: {
            const QStringList &texts = op.flag ? m_trueTexts : m_falseTexts;
            // The first configured text is written. With no list set, compat::boolToStr gives the
            // text.
            const QString text = texts.isEmpty() ? compat::boolToStr(op.flag) : texts.front();
            changed |= document.setValue(op.section, op.key, text);
            break;
        }
        case IniChanges::Kind::Delete:
            changed |= document.removeKey(op.section, op.key);
            break;
        case IniChanges::Kind::Erase:
            changed |= document.eraseSection(op.section);
            break;
        case IniChanges::Kind::DeleteNumbered:
            changed |= document.removeNumberedKeys(op.section, op.key, op.first);
            break;
        }
    }
    return changed;
}

// In memory mode the edit's answer is ignored and nothing is saved. In direct mode the sequence is
// lock, reload, edit, and save only on a change.
Status IniFile::editLocked(const std::function<bool(IniDocument &)> &edit)
{
    if (m_inMemory) {
        edit(m_document);
        return {};
    }
    FolderLock folderLock;
    if (Status s = folderLock.acquire(m_fileName); !s)
        return remember(s);
    // Read the file as it is now, under the folder lock, so a key another writer
    // saved a moment ago is kept. A file that cannot be read is never overwritten.
    if (!currentLocked())
        return m_lastError;
    if (!edit(m_document))
        return {};
    return saveLocked(m_document);
}

Status IniFile::saveLocked(IniDocument &document)
{
    const QString what = QStringLiteral("Settings file save error");
    if (!m_inMemory) {
        // Until the save has worked the cache holds changes the file lacks.
        m_cacheStamp.reset();
        m_cacheFd.reset();
    }
    // toBytes may switch a code page 1252 document to UTF-8 with a mark when its text cannot go
    // back to that code page. The document's encoding then stays changed.
    const QByteArray bytes = document.toBytes();
    if (bytes.size() > kMaxFileSize)
        return remember(tooLarge(what, m_fileName, bytes.size()));
    auto written = writeAtomically(m_fileName, bytes);
    if (!written)
        return remember(written.error());
    // Direct mode: the cache is now the new file (no writer of ours can have come
    // in since, the folder lock is held).
    struct stat st { };
    // In memory mode the new file's descriptor simply closes, because that mode keeps no stamp.
    if (!m_inMemory && ::fstat(written.value().get(), &st) == 0) {
        m_cacheStamp = StampOf(st);
        m_cacheFd = std::move(written.value());
    }
    return remember({});
}

Status IniFile::beginMemory(std::optional<IniEncoding> saveEncoding)
{
    std::lock_guard lock(m_mutex);
    // The direct-mode cache is the file as it is now when the file has not
    // changed since it was read: a large file is not parsed a second time.
    std::optional<Loaded> loaded;
    // A second beginMemory while already in memory mode reads the file again, and the held copy
    // with its unsaved edits is replaced.
    if (!m_inMemory && m_cacheStamp && *m_cacheStamp == statFile())
        loaded = Loaded { std::move(m_document), *m_cacheStamp, std::move(m_cacheFd) };
    m_inMemory = true;
    m_cacheStamp.reset();
    m_cacheFd.reset();
    if (!loaded) {
        auto read = loadFile();
        if (!read) {
            // The held copy starts empty and can still be edited. The kept error stops updateFile
            // from writing it over a file that could not be read.
            m_document = IniDocument(saveEncoding.value_or(m_newFileEncoding));
            m_memoryLoadError = read.error();
            return remember(read.error());
        }
        loaded = std::move(read.value());
    }
    m_document = std::move(loaded->document);
    if (saveEncoding)
        m_document.setEncoding(*saveEncoding);
    m_memoryLoadError.reset();
    return remember({});
}

Status IniFile::updateFile()
{
    std::lock_guard lock(m_mutex);
    if (!m_inMemory)
        return {};
    if (m_memoryLoadError) {
        Error error = *m_memoryLoadError;
        error.message = QStringLiteral("Settings file not saved, it could not be read before: ") + error.message;
        return remember(error);
    }
    // The file is not read again here. The held copy replaces whatever is on disk, including saves
    // made since beginMemory.
    FolderLock folderLock;
    if (Status s = folderLock.acquire(m_fileName); !s)
        return remember(s);
    return saveLocked(m_document);
}

Result<QString> IniFile::setAsideUnreadable(const QDateTime &now)
{
    std::lock_guard lock(m_mutex);
    FolderLock folderLock;
    if (Status s = folderLock.acquire(m_fileName); !s)
        return remember(s).error();
    // Under the folder lock no writer of ours can replace the file meanwhile;
    // it is moved only when it still cannot be read as settings.
    if (auto loaded = loadFile(); loaded || loaded.error().code != ErrorCode::InvalidData)
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("Settings file not set aside. File: %1 Error: it is not unreadable as settings")
                .arg(m_fileName));
    const QString stem = m_fileName + QStringLiteral(".unreadable-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QByteArray from = QFile::encodeName(m_fileName);
    constexpr int kMaxTries = 1000;
    for (int n = 0; n < kMaxTries; ++n) {
        const QString target = n == 0 ? stem : stem + u'-' + QString::number(n);
        const QByteArray to = QFile::encodeName(target);
        // RENAME_NOREPLACE: an older copy set aside under this name stays.
        int renamed = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        // EINVAL is the answer of a file system that lacks RENAME_NOREPLACE.
        if (renamed != 0 && errno == EINVAL) {
            // A file system without RENAME_NOREPLACE: the folder is private to
            // this user (the settings folder's rule), so look, then rename.
            struct stat st { };
            // lstat also counts a dangling link as a taken name, and the next number is tried.
            if (::lstat(to.constData(), &st) == 0)
                continue;
            renamed = ::rename(from.constData(), to.constData());
        }
        if (renamed == 0) {
            // Once the file is moved, the next direct read stats a missing file and sees an empty
            // document.
            m_cacheStamp.reset();
            m_cacheFd.reset();
            if (m_inMemory) {
                // The copy starts empty (as BeginMemory left it), and may now be saved.
                m_memoryLoadError.reset();
            } else {
                m_document = IniDocument(m_newFileEncoding);
            }
            (void)remember({}); // only sets lastError()
            return target;
        }
        // Only a taken name leads to the next number. Any other error stops the attempt.
        if (errno != EEXIST)
            return remember(fileError(QStringLiteral("Settings file not set aside"), m_fileName, errno)).error();
    }
    return remember(makeError(ErrorCode::AlreadyExists,
                        QStringLiteral("Settings file not set aside. File: %1 Error: every name %2-<n> is taken")
                            .arg(m_fileName, stem)))
        .error();
}

void IniFile::endMemory()
{
    std::lock_guard lock(m_mutex);
    // Unsaved edits in memory are dropped without a save, and the next read loads the file again.
    m_inMemory = false;
    m_memoryLoadError.reset();
    m_cacheStamp.reset();
    m_cacheFd.reset();
    m_document = IniDocument(m_newFileEncoding);
}

bool IniFile::inMemory() const
{
    std::lock_guard lock(m_mutex);
    return m_inMemory;
}

IniEncoding IniFile::Encoding() const
{
    std::lock_guard lock(m_mutex);
    // This may load the file. An unreadable file reports the encoding for new files.
    const IniDocument *document = currentLocked();
    return document ? document->Encoding() : m_newFileEncoding;
}

Status IniFile::setEncoding(IniEncoding encoding)
{
    std::lock_guard lock(m_mutex);
    // In direct mode a change of encoding rewrites the file at once. In memory mode it only marks
    // the held copy until updateFile.
    return editLocked([encoding](IniDocument &document) {
        if (document.Encoding() == encoding)
            return false;
        document.setEncoding(encoding);
        return true;
    });
}

void IniFile::setBoolTexts(const QStringList &trueTexts, const QStringList &falseTexts)
{
    std::lock_guard lock(m_mutex);
    // These apply to later reads, and to WriteBool batches applied afterwards, because applyTo
    // looks them up at apply time.
    m_trueTexts = trueTexts;
    m_falseTexts = falseTexts;
}

Status IniFile::lastError() const
{
    std::lock_guard lock(m_mutex);
    // Set by loads through currentLocked, by saves, by beginMemory, updateFile and
    // setAsideUnreadable. A batch rejected by apply's name checks leaves it as it was.
    return m_lastError;
}

} // namespace travesko::ini
