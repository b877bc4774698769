#pragma once
// The files of a rule's source that its file memory was found to hold, with
// what the folder's record said of each then (inode, size, time of last
// write). An idle copy rule with a file memory sees the same files at every
// scan; a file whose record is still the same is passed over at the listing,
// before its name, dates and the memory's lookup cost anything. A file that
// changed in any of these goes the whole way again, where the memory decides.
//
// The memory only ever answers "holds" again for the same file until it
// forgets rows (a trim, a clear, a statement of the desktop, a reopen): the
// cache is then emptied (see valid()). So are a change of the settings that
// make the memory's key, and a cache grown past its bound.
//
// One per rule, on its destination thread (RuleWorkLists).

#include <QByteArray>
#include <QHash>

#include <cstdint>

#include <sys/stat.h>

namespace travesko::engine {

class RememberedFiles {
public:
    // What a cache answers for: the memory object, its count of forgets, and
    // the settings that make and compare its key.
    struct Basis {
        const void *memory = nullptr;
        std::uint64_t forgets = 0;
        bool addDir = false;
        bool lowerCase = false;
        int config = 0;
        bool operator==(const Basis &) const = default;
    };

    // Empties the cache when `basis` is not the one it was filled under.
    void validate(const Basis &basis)
    {
        if (basis == m_basis)
            return;
        clear();
        m_basis = basis;
    }
    void clear()
    {
        m_files.clear();
        ++m_changes;
    }

    // `path`: the folder and name as the file system spells them.
    void note(const QByteArray &path, std::uint64_t inode, qint64 size, qint64 lastWriteMs)
    {
        if (m_files.size() >= kMaxFiles)
            m_files.clear();
        m_files.insert(path, Seen { inode, size, lastWriteMs });
        ++m_changes;
    }
    void forget(const QByteArray &path)
    {
        if (m_files.remove(path))
            ++m_changes;
    }
    // Moves whenever the cache changes: the same count, the same answers.
    std::uint64_t changes() const { return m_changes; }

    // Whether the memory held the file `path` when its record was `st`.
    bool holds(const QByteArray &path, const struct stat &st) const
    {
        const auto found = m_files.constFind(path);
        return found != m_files.cend() && found->inode == st.st_ino && found->size == st.st_size
            && found->lastWriteMs == lastWriteMsOf(st);
    }
    qsizetype size() const { return m_files.size(); }

    static qint64 lastWriteMsOf(const struct stat &st)
    {
        return qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    }

private:
    struct Seen {
        std::uint64_t inode = 0;
        qint64 size = 0;
        qint64 lastWriteMs = 0;
    };
    // Far more than a source folder of a rule holds; a bound on the memory
    // of one whose files keep coming and going.
    static constexpr qsizetype kMaxFiles = 1 << 20;

    Basis m_basis;
    QHash<QByteArray, Seen> m_files;
    std::uint64_t m_changes = 0;
};

} // namespace travesko::engine
