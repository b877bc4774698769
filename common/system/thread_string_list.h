#pragma once
// ThreadStringList: a list of strings shared by several threads (a rule's run-time
// log, its remote-control queue and value list, the HTTP page templates). Every
// operation takes the list's re-entrant lock for its own duration; a thread that
// needs several steps to be atomic holds the lock through lock().
//
// Behaviour follows the classic string list: the list is never kept sorted, so
// duplicates are always stored; IndexOf, IndexOfName and Sort compare without
// regard to case; an index out of range throws std::out_of_range (and
// leaves the lock free). File and stream operations return a Status instead.

#include "platform/compat/date_time.h"
#include "platform/compat/format_date_time.h"
#include "platform/compat/result.h"

#include <QIODevice>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <memory>

namespace travesko {

// How SaveToFile and SaveToStream write the lines. Loading detects a byte-order
// mark (UTF-8, UTF-16) and reads UTF-8 otherwise; CR LF, LF and CR all end lines.
struct TextFileFormat {
    enum class Encoding { Utf8, Utf8WithBom };
    enum class LineBreak { Lf, CrLf };
    Encoding encoding = Encoding::Utf8;
    LineBreak lineBreak = LineBreak::Lf;
};

// Files larger than this are refused by LoadFromFile/LoadFromStream unless the
// caller passes its own maximum.
inline constexpr qint64 kDefaultMaxTextLoadBytes = qint64(64) << 20;

class ThreadStringList {
public:
    // `clock` gives "now" for the time stamps; `format` holds the date and time
    // formats of the stamps: the system locale's (one copy for the process,
    // captured once) unless the list is given its own.
    explicit ThreadStringList(compat::Clock clock = compat::stampNow);
    ThreadStringList(compat::Clock clock, compat::FormatSettings format);
    ThreadStringList(const ThreadStringList &) = delete;
    ThreadStringList &operator=(const ThreadStringList &) = delete;
    ~ThreadStringList();

    // Holds the lock for its lifetime and gives direct access to the strings.
    class Locked {
    public:
        explicit Locked(ThreadStringList &owner);
        Locked(const Locked &) = delete;
        Locked &operator=(const Locked &) = delete;
        ~Locked();
        QStringList &list() { return m_list; }
        QStringList *operator->() { return &m_list; }

    private:
        ThreadStringList &m_owner;
        QStringList &m_list;
    };
    [[nodiscard]] Locked lock() { return Locked(*this); }

    int add(const QString &text);
    // Appends the time stamp, one blank and `text` (unchanged).
    int addIncTime(const QString &text);
    void addStrings(const QStringList &strings);
    void removeAt(int index);
    void clear();
    void exchange(int index1, int index2);
    void insert(int index, const QString &text);
    // Inserts the time stamp, one blank and `text` (unchanged) at `index`.
    void insertIncTime(int index, const QString &text);
    // In one locked step: inserts the stamped `text` at the top, then deletes the
    // lines beyond `maxCount` (a negative maximum counts as 0). Two threads that
    // log and trim at once can thus never delete the same line twice.
    void insertIncTimeAndTrim(const QString &text, int maxCount);
    int indexOf(const QString &text) const;
    // First entry "name=value" whose name equals `name`, or -1.
    int indexOfName(const QString &name) const;
    void sort();

    // Replace the contents by the file's (stream's) lines; on any failure the
    // previous contents stay as they were.
    Status loadFromFile(const QString &path, qint64 maxBytes = kDefaultMaxTextLoadBytes);
    Status loadFromStream(QIODevice &device, qint64 maxBytes = kDefaultMaxTextLoadBytes);
    // Writes every string as a line. The file is replaced atomically: a failure
    // leaves the old file untouched.
    Status saveToFile(const QString &path, TextFileFormat format = {}) const;
    Status saveToStream(QIODevice &device, TextFileFormat format = {}) const;

    QString getStringAt(int index) const;
    void setStringAt(int index, const QString &text);

    // A copy of the strings taken under the lock.
    QStringList snapshot() const;

    int Count() const;
    // All strings, each followed by a line break (LF); empty for an empty list.
    QString Text() const;
    // Splits at CR LF, LF or CR; a final line break adds no empty line.
    void setText(const QString &text);

private:
    // Locked's two halves: takes the lock and hands out the strings; releases it.
    QStringList &lockList();
    void unlockList();
    QString stamped(const QString &text) const; // call with the lock held
    Status loadFrom(QIODevice &device, const QString &name, qint64 maxBytes);
    void replaceAll(QStringList strings);
    void checkIndex(int index, int limit) const;

    mutable QRecursiveMutex m_lock;
    QStringList m_strings;
    const compat::Clock m_clock;
    // A list given its own formats keeps them here; the others share the
    // system's, instead of a copy each (every rule has three lists).
    const std::unique_ptr<const compat::FormatSettings> m_ownFormat;
    const compat::FormatSettings &m_format;
    // The last stamp made and the local day and second of day it shows; a
    // list stamping many lines a second formats each second once. Under m_lock.
    mutable QString m_stampText;
    mutable qint64 m_stampDay = 0;
    mutable int m_stampSecond = 0;
};

} // namespace travesko
