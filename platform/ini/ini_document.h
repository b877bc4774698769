#pragma once
// The parsed form of one settings file. Every line is kept as it was read, so a
// save keeps comments, unknown sections, malformed lines and the order of
// everything; only the lines of changed keys are rewritten.
//
// Reading rules (the ones the stored files were written for):
// - each line is trimmed of characters up to U+0020 (and of nothing else);
// - empty lines and lines starting with ";" are skipped;
// - "[name]" starts a section, the name trimmed;
// - "key=value" is split at the first "=", both sides trimmed, no quotes removed;
// - section and key names compare without regard to case;
// - of duplicate keys the first wins; a section that appears twice is one
//   section whose keys are looked up block by block, first block first;
// - any other line is kept and ignored.
//
// Not thread-safe: IniFile guards its documents with its lock.

#include "platform/compat/result.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace travesko::ini {

// How a settings file is stored on disk. The four Unicode forms are told apart
// by their byte-order mark. A file without one is UTF-16 when its first bytes
// show the NUL byte of nearly every pair on one side (the names and numbers of
// a settings file are ASCII, and UTF-8 or code page 1252 text holds no NUL),
// else UTF-8 when its bytes are valid UTF-8, else code page 1252.
enum class IniEncoding {
    Utf16Le, // FF FE, the form the main settings file is converted to
    Utf16Be, // FE FF
    Utf8Bom, // EF BB BF
    Utf8, // no mark, valid UTF-8
    Cp1252, // no mark, anything else
};

QString encodingName(IniEncoding encoding);

struct DecodedText {
    QString text;
    IniEncoding encoding = IniEncoding::Utf8;
};

DecodedText decodeIniBytes(const QByteArray &bytes);
// Whether decoded text can be a settings file at all: no NUL, and control
// characters (other than tab, line breaks, form feed and the old end-of-file
// mark) or replacement characters in at most one character of a hundred.
// Random bytes fail; a text with a stray control character passes.
bool looksLikeSettingsText(QStringView text);
// Code page 1252 cannot hold every character: when `text` has one it cannot
// hold, or its bytes would be read back as other text (they are valid UTF-8
// or begin like a mark), the text is written as UTF-8 with a mark instead (so
// nothing turns into "?" or changes) and `encoding` is changed to say so.
QByteArray encodeIniText(const QString &text, IniEncoding &encoding);

// The line-break code of multi-line values: every CR LF is stored as the six
// characters "#00#10". A lone LF or CR (as text controls on Linux give them) is
// taken as CR LF first. A literal "#00#10" in the text cannot be told apart from
// a line break and comes back as one.
QString encodeLineBreaks(const QString &text);
QString decodeLineBreaks(const QString &text);

// Names a write may use: not empty, no surrounding characters up to U+0020 (the
// reader would trim them), no CR or LF; a key also holds no "=" and does not
// start with "[" or ";". Anything else would read back as another name or break
// the line structure.
Status checkSectionName(const QString &section);
Status checkKeyName(const QString &key);

// Folds a settings name as a case-ignoring comparison (QString::compare with
// Qt::CaseInsensitive) sees it, character by character, into a hash: equal
// names hash alike. Surrogates are left out: a pair folds as a whole, and
// leaving them out only makes two names that differ there share a hash.
inline size_t foldedNameHash(QStringView name, size_t seed = 0) noexcept
{
    size_t h = seed ^ 0xcbf29ce484222325ULL;
    for (const QChar c : name) {
        if (c.isSurrogate())
            continue;
        const char16_t u = c.unicode();
        const char16_t folded = u < 0x80 ? (u >= 'A' && u <= 'Z' ? char16_t(u + 32) : u) : QChar::toCaseFolded(u);
        h = (h ^ folded) * 0x100000001b3ULL;
    }
    return h;
}

class IniDocument {
public:
    IniDocument() = default;
    explicit IniDocument(IniEncoding encoding)
        : m_encoding(encoding)
    {
    }

    static IniDocument parse(const QString &text, IniEncoding encoding = IniEncoding::Utf16Le);
    static IniDocument fromBytes(const QByteArray &bytes);
    // Every line followed by the document's line ending.
    QString serialise() const;
    // serialise() in the document's encoding, with its byte-order mark.
    QByteArray toBytes();

    IniEncoding Encoding() const { return m_encoding; }
    void setEncoding(IniEncoding encoding) { m_encoding = encoding; }
    // "\r\n" unless the file read used "\n".
    QString lineEnding() const { return m_lineEnding; }

    std::optional<QString> Value(const QString &section, const QString &key) const;
    // Every key line of `section` as (name, value), duplicates included, in the
    // order Value searches: block by block, first block first, each in line
    // order. So the first line met whose name equals a key is the one Value
    // answers for it, and a reader after many keys walks the few lines present
    // once instead of searching once per key.
    void forEachKey(
        const QString &section, const std::function<void(const QString &name, const QString &value)> &visit) const;
    // Sections that hold at least one key / any header at all.
    bool hasKeys(const QString &section) const;
    QStringList Keys(const QString &section) const;
    QList<QPair<QString, QString>> keyValues(const QString &section) const;
    QStringList sections() const;

    // Each answers whether the document changed. Names must pass the checks above
    // and the value must hold no CR or LF; the callers (IniFile) make sure of it.
    // A new key goes after the last key of its section, a new section at the end.
    bool setValue(const QString &section, const QString &key, const QString &value);
    // Every copy of the key goes, so no older duplicate can show through.
    bool removeKey(const QString &section, const QString &key);
    bool eraseSection(const QString &section);
    // Removes prefix + n for every decimal n >= first ("Item5", "WriteDirList3"):
    // the stale tail of a list stored as a count and numbered keys.
    bool removeNumberedKeys(const QString &section, const QString &prefix, int first);

private:
    // A section name as a hash key that compares without regard to case.
    // Lookups happen for every setting read, so a name is never folded into
    // a new string for them.
    struct Name {
        QString text;
        friend bool operator==(const Name &a, const Name &b)
        {
            return a.text.compare(b.text, Qt::CaseInsensitive) == 0;
        }
        friend size_t qHash(const Name &name, size_t seed) noexcept { return foldedNameHash(name.text, seed); }
    };

    enum class Kind { Blank, Comment, Header, Key, Other };
    struct Line {
        Kind kind = Kind::Other;
        QString raw; // as read; null for a key or header spelled as Serialise writes it
        QString name; // section or key name, trimmed
        QString value; // key value, trimmed
    };
    // One key line of a block in its index: the folded hash of its name and
    // where it stands.
    struct KeyRef {
        size_t hash;
        int line;
        friend bool operator<(const KeyRef &a, const KeyRef &b)
        {
            return a.hash != b.hash ? a.hash < b.hash : a.line < b.line;
        }
    };
    // A header and the lines up to the next one. Block 0 holds the lines before
    // the first header and has no name. The key index is one sorted array per
    // block rather than a hash table: a settings file of thousands of rules
    // has tens of thousands of small blocks, and a table each cost more to
    // build (and to hold) than every lookup in them saves.
    struct Block {
        std::vector<Line> lines;
        std::vector<KeyRef> keys; // every key line, by (hash, line)
    };

    static Line parseLine(const QString &raw);
    void indexBlock(Block &block);
    void indexSections();
    const Line *findKey(const QString &section, const QString &key) const;
    // The blocks of `section`. A load reads one section key after key, so
    // the last answer is kept (edits to the section list drop it).
    const QList<int> &sectionBlocks(const QString &section) const;
    // The index of the first line of `block` holding `key`, or -1.
    static int firstKeyLine(const Block &block, const QString &key, size_t hash);
    Block &appendSection(const QString &section);

    std::vector<Block> m_blocks { Block {} };
    QHash<Name, QList<int>> m_sections; // section name -> its blocks
    mutable bool m_lastValid = false;
    mutable QString m_lastSection; // SectionBlocks' last question (spelled as asked)
    mutable QList<int> m_lastBlocks; // and its answer
    IniEncoding m_encoding = IniEncoding::Utf16Le;
    QString m_lineEnding = QStringLiteral("\r\n");
};

} // namespace travesko::ini
