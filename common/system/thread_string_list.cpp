/*
 * Keeps a list of strings that several threads share. Each operation holds one recursive mutex
 * through Guard for its whole duration, and Locked lets one caller hold it across several steps
 * while the same thread may still call the other members. Time-stamped lines take their stamp from
 * an injected clock. Loading reads bounded bytes, decodes them by byte-order mark and splits them
 * into lines before the lock is taken; saving encodes a snapshot and writes outside the lock.
 */
#include "common/system/thread_string_list.h"

#include "platform/compat/delphi_strings.h"
#include "platform/compat/thread_sanitizer.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <stdexcept>

// ThreadSanitizer cannot see inside the uninstrumented Qt library, so it would
// miss the ordering that QRecursiveMutex gives. Tell it explicitly.

namespace travesko {

namespace {

// Lock and unlock with the annotations above; one RAII guard for every operation.
class Guard {
public:
    explicit Guard(QRecursiveMutex &mutex)
        : m_mutex(mutex)
    {
        // Acquire is announced after the lock is taken and release before it is given up, so the
        // sanitizer never sees two threads inside at once.
        lockAnnotated(m_mutex);
    }
    ~Guard() { unlockAnnotated(m_mutex); }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;

    static void lockAnnotated(QRecursiveMutex &mutex)
    {
        mutex.lock();
#ifdef TRAVESKO_TSAN
        __tsan_acquire(&mutex);
#endif
    }
    static void unlockAnnotated(QRecursiveMutex &mutex)
    {
#ifdef TRAVESKO_TSAN
        __tsan_release(&mutex);
#endif
        mutex.unlock();
    }

private:
    QRecursiveMutex &m_mutex;
};

// The classic list compares without regard to case.
int compareStrings(const QString &a, const QString &b) { return compat::compareText(a, b); }

// Splits at CR LF, LF or CR; a final line break adds no empty line.
QStringList splitLines(QStringView text)
{
    QStringList lines;
    qsizetype start = 0;
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Each CR or LF ends a line, and a CR directly followed by LF is one break. Example:
    // "a\r\nb\n\nc" gives "a", "b", "", "c".
    while (i < n) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            lines.append(text.mid(start, i - start).toString());
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    // Text after the last break is kept as a line; empty text gives an empty list.
    if (start < n)
        lines.append(text.mid(start).toString());
    return lines;
}

// Every string, the last included, is followed by the break, so splitLines reads the result back
// as the same list when no string holds a line break; an empty list gives empty text.
QString joinLines(const QStringList &strings, QStringView lineBreak)
{
    QString out;
    for (const QString &s : strings) {
        out += s;
        out += lineBreak;
    }
    return out;
}

QByteArray encodeLines(const QStringList &strings, const TextFileFormat &format)
{
    // The text is always written as UTF-8, with or without the three-byte mark; decodeText reads
    // both forms back as UTF-8.
    const QString text = joinLines(strings, format.lineBreak == TextFileFormat::LineBreak::CrLf ? u"\r\n" : u"\n");
    QByteArray bytes;
    if (format.encoding == TextFileFormat::Encoding::Utf8WithBom)
        bytes = QByteArrayLiteral("\xEF\xBB\xBF");
    bytes += text.toUtf8();
    return bytes;
}

// Reads the bytes after a byte-order mark as that encoding, otherwise as UTF-8.
QString decodeText(const QByteArray &bytes)
{
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    if (bytes.startsWith("\xFF\xFE"))
        encoding = QStringConverter::Utf16LE;
    else if (bytes.startsWith("\xFE\xFF"))
        encoding = QStringConverter::Utf16BE;
    // The decoder drops the initial byte-order mark by default.
    QStringDecoder decoder(encoding);
    return decoder.decode(bytes);
}

// Reads what the device holds, refusing more than `maxBytes`.
Result<QByteArray> readAllBounded(QIODevice &device, qint64 maxBytes, const QString &name)
{
    const auto tooLarge = [&] {
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("File read error. File: %1 Error: larger than %2 bytes").arg(name).arg(maxBytes));
    };
    // A device of known size is refused before any byte is read; a sequential one is counted chunk
    // by chunk below. Example: limit 100 and a file of 150 bytes at position 0: 150 > 100, so it
    // is refused at once.
    if (!device.isSequential() && device.size() - device.pos() > maxBytes)
        return tooLarge();
    QByteArray bytes;
    char chunk[64 * 1024];
    for (;;) {
        const qint64 got = device.read(chunk, sizeof chunk);
        if (got < 0)
            return makeError(
                ErrorCode::Io, QStringLiteral("File read error. File: %1 Error: %2").arg(name, device.errorString()));
        if (got == 0)
            break;
        // Exactly maxBytes is still accepted; one byte more is refused, and nothing read so far is
        // returned.
        if (bytes.size() + got > maxBytes)
            return tooLarge();
        bytes.append(chunk, got);
    }
    return bytes;
}

} // namespace

// --- ThreadStringList -----------------------------------------------------

ThreadStringList::ThreadStringList(compat::Clock clock)
    : m_clock(std::move(clock))
    , m_format(compat::FormatSettings::system())
{
}

// The given settings are kept in m_ownFormat and m_format is taken from that copy; the other
// constructor takes the system's settings instead.
ThreadStringList::ThreadStringList(compat::Clock clock, compat::FormatSettings format)
    : m_clock(std::move(clock))
    , m_ownFormat(std::make_unique<const compat::FormatSettings>(std::move(format)))
    , m_format(*m_ownFormat)
{
}

ThreadStringList::~ThreadStringList()
{
    // Wait for a thread that still holds the list before it goes away.
    Guard guard(m_lock);
    m_strings.clear();
}

// The lock is held from construction to destruction. Other threads block meanwhile, while the
// holding thread may still call any member because the mutex is recursive.
ThreadStringList::Locked::Locked(ThreadStringList &owner)
    : m_owner(owner)
    , m_list(owner.lockList())
{
}

ThreadStringList::Locked::~Locked() { m_owner.unlockList(); }

// Each call must be matched by one unlockList on the same thread; the returned list may be used
// only until then.
QStringList &ThreadStringList::lockList()
{
    Guard::lockAnnotated(m_lock);
    return m_strings;
}

void ThreadStringList::unlockList() { Guard::unlockAnnotated(m_lock); }

// Callers pass the size for access and size + 1 for inserting, so a list of 3 accepts an insert at
// 3 (appending) but throws std::out_of_range for 4.
void ThreadStringList::checkIndex(int index, int limit) const
{
    if (index < 0 || index >= limit)
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

// Runs under the caller's lock, since it writes the cached stamp fields. Example: lines at
// 12:00:05.200 and 12:00:05.900 share one formatted stamp, and a line at 12:00:06.000 formats a
// new one.
QString ThreadStringList::stamped(const QString &text) const
{
    // Whole seconds: the stamp shows no milliseconds, and a time of exactly
    // 00:00:00 leaves the time out. It shows only the date and the time of
    // day, so one second's stamp serves every line of that second.
    QDateTime now = m_clock();
    const QDate date = now.date();
    const QTime t = now.time();
    const qint64 day = date.toJulianDay();
    const int second = t.msecsSinceStartOfDay() / 1000;
    if (now.isValid() && !m_stampText.isNull() && day == m_stampDay && second == m_stampSecond)
        return m_stampText + QLatin1Char(' ') + text;
    // Milliseconds are cut so the formatter shows none; an invalid time is formatted but never
    // cached.
    now.setTime(QTime(t.hour(), t.minute(), t.second()));
    const QString stamp = compat::dateTimeToStr(now, m_format);
    if (now.isValid()) {
        m_stampText = stamp;
        m_stampDay = day;
        m_stampSecond = second;
    }
    return stamp + QLatin1Char(' ') + text;
}

int ThreadStringList::add(const QString &text)
{
    Guard guard(m_lock);
    m_strings.append(text);
    return int(m_strings.size() - 1);
}

int ThreadStringList::addIncTime(const QString &text)
{
    Guard guard(m_lock);
    m_strings.append(stamped(text));
    return int(m_strings.size() - 1);
}

void ThreadStringList::addStrings(const QStringList &strings)
{
    Guard guard(m_lock);
    m_strings.append(strings);
}

void ThreadStringList::removeAt(int index)
{
    Guard guard(m_lock);
    checkIndex(index, int(m_strings.size()));
    m_strings.removeAt(index);
}

void ThreadStringList::clear()
{
    Guard guard(m_lock);
    m_strings.clear();
}

void ThreadStringList::exchange(int index1, int index2)
{
    Guard guard(m_lock);
    checkIndex(index1, int(m_strings.size()));
    checkIndex(index2, int(m_strings.size()));
    m_strings.swapItemsAt(index1, index2);
}

void ThreadStringList::insert(int index, const QString &text)
{
    Guard guard(m_lock);
    checkIndex(index, int(m_strings.size()) + 1);
    m_strings.insert(index, text);
}

void ThreadStringList::insertIncTime(int index, const QString &text)
{
    Guard guard(m_lock);
    checkIndex(index, int(m_strings.size()) + 1);
    m_strings.insert(index, stamped(text));
}

// Puts the newest line first and keeps at most maxCount lines. Example: with 100 lines and
// maxCount 100, the prepend makes 101 and the oldest is erased; a maxCount of 0 or less leaves the
// list empty, the new line included.
void ThreadStringList::insertIncTimeAndTrim(const QString &text, int maxCount)
{
    Guard guard(m_lock);
    m_strings.prepend(stamped(text));
    const qsizetype keep = std::max(maxCount, 0);
    if (m_strings.size() > keep)
        m_strings.erase(m_strings.begin() + keep, m_strings.end());
}

int ThreadStringList::indexOf(const QString &text) const
{
    Guard guard(m_lock);
    for (qsizetype i = 0; i < m_strings.size(); ++i)
        if (compareStrings(m_strings[i], text) == 0)
            return int(i);
    return -1;
}

// Matches entries of the form name=value by the text before the first '='. Entries without '=' are
// skipped and the first match wins, so "Port=21" is found by "Port".
int ThreadStringList::indexOfName(const QString &name) const
{
    Guard guard(m_lock);
    for (qsizetype i = 0; i < m_strings.size(); ++i) {
        const qsizetype eq = m_strings[i].indexOf(QLatin1Char('='));
        if (eq >= 0 && compareStrings(m_strings[i].left(eq), name) == 0)
            return int(i);
    }
    return -1;
}

// Stable: entries that compare equal keep their relative order.
void ThreadStringList::sort()
{
    Guard guard(m_lock);
    std::stable_sort(m_strings.begin(), m_strings.end(),
        [](const QString &a, const QString &b) { return compareStrings(a, b) < 0; });
}

Status ThreadStringList::loadFromFile(const QString &path, qint64 maxBytes)
{
    QFile file(path);
    // An existing file that cannot be opened reports Io, a missing one NotFound.
    if (!file.open(QIODevice::ReadOnly))
        return makeError(file.exists() ? ErrorCode::Io : ErrorCode::NotFound,
            QStringLiteral("File open error. File: %1 Error: %2").arg(path, file.errorString()));
    return loadFrom(file, path, maxBytes);
}

Status ThreadStringList::loadFromStream(QIODevice &device, qint64 maxBytes)
{
    return loadFrom(device, QStringLiteral("(stream)"), maxBytes);
}

Status ThreadStringList::loadFrom(QIODevice &device, const QString &name, qint64 maxBytes)
{
    // Read and decode first: the contents change only when all of it worked.
    auto bytes = readAllBounded(device, maxBytes, name);
    if (!bytes)
        return bytes.error();
    replaceAll(splitLines(decodeText(bytes.value())));
    return {};
}

void ThreadStringList::replaceAll(QStringList strings)
{
    Guard guard(m_lock);
    m_strings = std::move(strings);
}

Status ThreadStringList::saveToFile(const QString &path, TextFileFormat format) const
{
    // The bytes are taken under the lock; the slow disk write runs without it.
    const QByteArray bytes = encodeLines(snapshot(), format);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return makeError(
            ErrorCode::Io, QStringLiteral("File create error. File: %1 Error: %2").arg(path, file.errorString()));
    // QSaveFile writes to a temporary file and commit replaces the target, so a failed write
    // leaves the old file as it was.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return makeError(
            ErrorCode::Io, QStringLiteral("File write error. File: %1 Error: %2").arg(path, file.errorString()));
    return {};
}

Status ThreadStringList::saveToStream(QIODevice &device, TextFileFormat format) const
{
    const QByteArray bytes = encodeLines(snapshot(), format);
    if (device.write(bytes) != bytes.size())
        return makeError(ErrorCode::Io, QStringLiteral("Stream write error. Error: %1").arg(device.errorString()));
    return {};
}

QString ThreadStringList::getStringAt(int index) const
{
    Guard guard(m_lock);
    checkIndex(index, int(m_strings.size()));
    return m_strings[index];
}

void ThreadStringList::setStringAt(int index, const QString &text)
{
    Guard guard(m_lock);
    checkIndex(index, int(m_strings.size()));
    m_strings[index] = text;
}

QStringList ThreadStringList::snapshot() const
{
    Guard guard(m_lock);
    return m_strings;
}

int ThreadStringList::Count() const
{
    Guard guard(m_lock);
    return int(m_strings.size());
}

// Every line is followed by "\n", the last included, so setText(Text()) gives the same list when
// no line holds a line break.
QString ThreadStringList::Text() const
{
    Guard guard(m_lock);
    return joinLines(m_strings, u"\n");
}

void ThreadStringList::setText(const QString &text) { replaceAll(splitLines(text)); }

} // namespace travesko
