#include "platform/ini/ini_document.h"

#include "platform/compat/cp1252.h"
#include "platform/compat/delphi_strings.h"

#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <iterator>

namespace travesko::ini {

using compat::trim;

namespace {

constexpr char kBomUtf16Le[] = "\xFF\xFE";
constexpr char kBomUtf16Be[] = "\xFE\xFF";
constexpr char kBomUtf8[] = "\xEF\xBB\xBF";

const QString kLineBreakCode = QStringLiteral("#00#10");

QString decodeWith(QStringConverter::Encoding encoding, QByteArrayView bytes)
{
    // The mark has been taken off already; a second one stays in the text.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder(bytes);
}

QByteArray encodeWith(QStringConverter::Encoding encoding, const QString &text)
{
    QStringEncoder encoder(encoding, QStringConverter::Flag::Stateless);
    return encoder(text);
}

bool hasLineBreak(const QString &s) { return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n')); }

Error nameError(const QString &what, const QString &name, const QString &reason)
{
    return makeError(ErrorCode::InvalidArgument,
        QStringLiteral("Settings %1 name not usable. Name: \"%2\" Reason: %3").arg(what, name, reason));
}

// "Item12" with prefix "Item" gives 12; anything but canonical decimal digits after
// the prefix gives nothing, so "Item01" or "ItemX" are never taken for list items.
std::optional<qint64> numberAfterPrefix(const QString &name, const QString &prefix)
{
    if (!name.startsWith(prefix, Qt::CaseInsensitive))
        return std::nullopt;
    const QStringView rest = QStringView(name).mid(prefix.size());
    if (rest.isEmpty() || rest.size() > 18 || (rest.size() > 1 && rest[0] == u'0'))
        return std::nullopt;
    for (const QChar c : rest)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    return rest.toLongLong();
}

// A settings file saved as UTF-16 without a mark. Its keys, sections and
// numbers are ASCII, so in most code units one byte is 0: the second in
// little-endian, the first in big-endian order. Text in UTF-8 or code page
// 1252 has no NUL byte at all, so the test cannot take such a file for UTF-16.
std::optional<IniEncoding> sniffUtf16WithoutMark(QByteArrayView bytes)
{
    constexpr qsizetype kSniffBytes = 4096;
    const qsizetype pairs = std::min(bytes.size(), kSniffBytes) / 2;
    qsizetype littleEndian = 0;
    qsizetype bigEndian = 0;
    for (qsizetype i = 0; i < pairs; ++i) {
        const bool firstZero = bytes[2 * i] == 0;
        const bool secondZero = bytes[2 * i + 1] == 0;
        if (secondZero && !firstZero)
            ++littleEndian;
        else if (firstZero && !secondZero)
            ++bigEndian;
    }
    // At least half the code units look like ASCII in one order, and hardly
    // any in the other.
    if (pairs > 0 && littleEndian * 2 >= pairs && bigEndian * 16 <= pairs)
        return IniEncoding::Utf16Le;
    if (pairs > 0 && bigEndian * 2 >= pairs && littleEndian * 16 <= pairs)
        return IniEncoding::Utf16Be;
    return std::nullopt;
}

} // namespace

QString encodingName(IniEncoding encoding)
{
    switch (encoding) {
    case IniEncoding::Utf16Le:
        return QStringLiteral("UTF-16LE");
    case IniEncoding::Utf16Be:
        return QStringLiteral("UTF-16BE");
    case IniEncoding::Utf8Bom:
        return QStringLiteral("UTF-8 with BOM");
    case IniEncoding::Utf8:
        return QStringLiteral("UTF-8");
    case IniEncoding::Cp1252:
        return QStringLiteral("Windows-1252");
    }
    return {};
}

DecodedText decodeIniBytes(const QByteArray &bytes)
{
    if (bytes.startsWith(kBomUtf16Le))
        return { decodeWith(QStringConverter::Utf16LE, QByteArrayView(bytes).sliced(2)), IniEncoding::Utf16Le };
    if (bytes.startsWith(kBomUtf16Be))
        return { decodeWith(QStringConverter::Utf16BE, QByteArrayView(bytes).sliced(2)), IniEncoding::Utf16Be };
    if (bytes.startsWith(kBomUtf8))
        return { decodeWith(QStringConverter::Utf8, QByteArrayView(bytes).sliced(3)), IniEncoding::Utf8Bom };
    if (const std::optional<IniEncoding> utf16 = sniffUtf16WithoutMark(bytes)) {
        // Saved with a mark from then on, so the next read need not guess.
        const auto codec = *utf16 == IniEncoding::Utf16Le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
        return { decodeWith(codec, bytes), *utf16 };
    }
    QStringDecoder utf8(
        QStringConverter::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return { std::move(text), IniEncoding::Utf8 };
    return { compat::fromCp1252(bytes), IniEncoding::Cp1252 };
}

bool looksLikeSettingsText(QStringView text)
{
    qsizetype odd = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == 0)
            return false;
        const bool allowedControl = u == u'\t' || u == u'\n' || u == u'\r' || u == u'\f' || u == 0x1A;
        // C0 and C1 controls (code page 1252 turns its five unused bytes into
        // C1), and what a decoder puts in place of bytes it could not decode.
        if ((u < 0x20 && !allowedControl) || (u >= 0x7F && u <= 0x9F) || u == 0xFFFD)
            ++odd;
    }
    constexpr qsizetype kOddPerHundred = 1;
    return odd * 100 <= text.size() * kOddPerHundred;
}

QByteArray encodeIniText(const QString &text, IniEncoding &encoding)
{
    switch (encoding) {
    case IniEncoding::Utf16Le:
        return QByteArray(kBomUtf16Le) + encodeWith(QStringConverter::Utf16LE, text);
    case IniEncoding::Utf16Be:
        return QByteArray(kBomUtf16Be) + encodeWith(QStringConverter::Utf16BE, text);
    case IniEncoding::Utf8Bom:
        return QByteArray(kBomUtf8) + text.toUtf8();
    case IniEncoding::Utf8:
        return text.toUtf8();
    case IniEncoding::Cp1252: {
        // Without a mark the reader guesses the encoding again from the
        // bytes: code page 1252 bytes that happen to be valid UTF-8 (once
        // an edit took out the only byte that was not) or begin like a mark
        // would read back as other text, so they go as UTF-8 with a mark too.
        bool ok = true;
        QByteArray bytes = compat::toCp1252(text, &ok);
        if (ok && decodeIniBytes(bytes).text == text)
            return bytes;
        encoding = IniEncoding::Utf8Bom;
        return QByteArray(kBomUtf8) + text.toUtf8();
    }
    }
    return {};
}

QString encodeLineBreaks(const QString &text)
{
    QString s = text;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    s.replace(QLatin1Char('\n'), kLineBreakCode);
    return s;
}

QString decodeLineBreaks(const QString &text)
{
    QString s = text;
    s.replace(kLineBreakCode, QStringLiteral("\r\n"));
    return s;
}

namespace {

// What section and key names share: something to read back, on one line, with
// nothing the reader would trim.
Status checkName(const QString &what, const QString &name)
{
    if (name.isEmpty())
        return nameError(what, name, QStringLiteral("empty"));
    if (hasLineBreak(name))
        return nameError(what, name, QStringLiteral("holds a line break"));
    if (trim(name) != name)
        return nameError(what, name, QStringLiteral("begins or ends with a blank"));
    return {};
}

} // namespace

Status checkSectionName(const QString &section) { return checkName(QStringLiteral("section"), section); }

Status checkKeyName(const QString &key)
{
    const QString what = QStringLiteral("key");
    if (Status s = checkName(what, key); !s)
        return s;
    if (key.contains(QLatin1Char('=')))
        return nameError(what, key, QStringLiteral("holds \"=\""));
    if (key.startsWith(QLatin1Char('[')) || key.startsWith(QLatin1Char(';')))
        return nameError(what, key, QStringLiteral("begins with \"[\" or \";\""));
    return {};
}

namespace {

// compat::Trim on a view: every character up to U+0020 off both ends. A file
// of thousands of rules has a hundred thousand lines, so a line is cut into
// its parts without a string for each step.
QStringView trimmedView(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 0x20)
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace

IniDocument::Line IniDocument::parseLine(const QString &raw)
{
    Line line;
    line.raw = raw;
    const QStringView t = trimmedView(line.raw);
    if (t.isEmpty()) {
        line.kind = Kind::Blank;
    } else if (t.startsWith(QLatin1Char(';'))) {
        line.kind = Kind::Comment;
    } else if (t.size() >= 2 && t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
        line.kind = Kind::Header;
        line.name = trimmedView(t.sliced(1, t.size() - 2)).toString();
    } else if (const qsizetype eq = t.indexOf(QLatin1Char('=')); eq > 0) {
        // t starts with neither a blank nor "=", so the name is never empty.
        line.kind = Kind::Key;
        line.name = trimmedView(t.first(eq)).toString();
        line.value = trimmedView(t.sliced(eq + 1)).toString();
    }
    // A line spelled exactly as it would be written keeps no copy of its text
    // (Serialise makes it again): most lines of a settings file are such, and
    // the copy was a third of what each line kept.
    if ((line.kind == Kind::Key && line.raw.size() == line.name.size() + 1 + line.value.size())
        || (line.kind == Kind::Header && line.raw.size() == line.name.size() + 2))
        line.raw = QString();
    return line;
}

IniDocument IniDocument::parse(const QString &text, IniEncoding encoding)
{
    IniDocument doc(encoding);
    // The file's own line ending is kept; a lone CR counts as CR LF.
    const auto firstBreak = std::find_if(text.cbegin(), text.cend(), [](QChar c) { return c == u'\r' || c == u'\n'; });
    if (firstBreak != text.cend() && *firstBreak == u'\n')
        doc.m_lineEnding = QStringLiteral("\n");

    // A block's lines are gathered first and moved in at their exact count: the
    // document lives as long as its file is read, and vectors grown line by line
    // would keep up to half their room unused in each of thousands of blocks.
    std::vector<Line> pending;
    const auto closeBlock = [&] {
        std::vector<Line> &lines = doc.m_blocks.back().lines;
        lines.reserve(lines.size() + pending.size());
        std::move(pending.begin(), pending.end(), std::back_inserter(lines));
        pending.clear();
    };
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        qsizetype j = i;
        while (j < n && text[j] != u'\r' && text[j] != u'\n')
            ++j;
        Line line = parseLine(text.mid(i, j - i));
        if (line.kind == Kind::Header) {
            closeBlock();
            doc.m_blocks.push_back(Block {});
        }
        pending.push_back(std::move(line));
        i = (j + 1 < n && text[j] == u'\r' && text[j + 1] == u'\n') ? j + 2 : j + 1;
    }
    closeBlock();
    doc.m_blocks.shrink_to_fit();
    for (Block &block : doc.m_blocks)
        doc.indexBlock(block);
    doc.indexSections();
    return doc;
}

IniDocument IniDocument::fromBytes(const QByteArray &bytes)
{
    DecodedText decoded = decodeIniBytes(bytes);
    return parse(decoded.text, decoded.encoding);
}

QString IniDocument::serialise() const
{
    QString out;
    for (const Block &block : m_blocks) {
        for (const Line &line : block.lines) {
            if (!line.raw.isNull())
                out += line.raw;
            else if (line.kind == Kind::Key)
                out += line.name + QLatin1Char('=') + line.value;
            else if (line.kind == Kind::Header)
                out += QLatin1Char('[') + line.name + QLatin1Char(']');
            out += m_lineEnding;
        }
    }
    return out;
}

QByteArray IniDocument::toBytes() { return encodeIniText(serialise(), m_encoding); }

void IniDocument::indexBlock(Block &block)
{
    block.keys.clear();
    block.keys.reserve(static_cast<size_t>(
        std::count_if(block.lines.cbegin(), block.lines.cend(), [](const Line &l) { return l.kind == Kind::Key; })));
    for (int i = 0; i < static_cast<int>(block.lines.size()); ++i) {
        const Line &line = block.lines[static_cast<size_t>(i)];
        if (line.kind == Kind::Key)
            block.keys.push_back(KeyRef { foldedNameHash(line.name), i });
    }
    // Equal hashes stay in line order, so the first of duplicate keys is met first.
    std::sort(block.keys.begin(), block.keys.end());
}

int IniDocument::firstKeyLine(const Block &block, const QString &key, size_t hash)
{
    auto it = std::lower_bound(block.keys.cbegin(), block.keys.cend(), KeyRef { hash, -1 });
    for (; it != block.keys.cend() && it->hash == hash; ++it) {
        if (block.lines[static_cast<size_t>(it->line)].name.compare(key, Qt::CaseInsensitive) == 0)
            return it->line;
    }
    return -1;
}

void IniDocument::indexSections()
{
    m_lastValid = false;
    m_sections.clear();
    for (int b = 1; b < static_cast<int>(m_blocks.size()); ++b)
        m_sections[Name { m_blocks[static_cast<size_t>(b)].lines.front().name }].append(b);
}

const QList<int> &IniDocument::sectionBlocks(const QString &section) const
{
    if (!m_lastValid || m_lastSection != section) {
        m_lastBlocks = m_sections.value(Name { section });
        m_lastSection = section;
        m_lastValid = true;
    }
    return m_lastBlocks;
}

const IniDocument::Line *IniDocument::findKey(const QString &section, const QString &key) const
{
    const size_t hash = foldedNameHash(key);
    for (const int b : sectionBlocks(section)) {
        const Block &block = m_blocks[static_cast<size_t>(b)];
        if (const int line = firstKeyLine(block, key, hash); line >= 0)
            return &block.lines[static_cast<size_t>(line)];
    }
    return nullptr;
}

std::optional<QString> IniDocument::Value(const QString &section, const QString &key) const
{
    if (const Line *line = findKey(section, key))
        return line->value;
    return std::nullopt;
}

void IniDocument::forEachKey(
    const QString &section, const std::function<void(const QString &name, const QString &value)> &visit) const
{
    for (const int b : sectionBlocks(section)) {
        for (const Line &line : m_blocks[static_cast<size_t>(b)].lines) {
            if (line.kind == Kind::Key)
                visit(line.name, line.value);
        }
    }
}

bool IniDocument::hasKeys(const QString &section) const
{
    const QList<int> blocks = m_sections.value(Name { section });
    return std::any_of(
        blocks.cbegin(), blocks.cend(), [this](int b) { return !m_blocks[static_cast<size_t>(b)].keys.empty(); });
}

QList<QPair<QString, QString>> IniDocument::keyValues(const QString &section) const
{
    QList<QPair<QString, QString>> result;
    QSet<Name> seen;
    for (const int b : m_sections.value(Name { section })) {
        for (const Line &line : m_blocks[static_cast<size_t>(b)].lines) {
            if (line.kind != Kind::Key)
                continue;
            if (seen.contains(Name { line.name }))
                continue;
            seen.insert(Name { line.name });
            result.append({ line.name, line.value });
        }
    }
    return result;
}

QStringList IniDocument::Keys(const QString &section) const
{
    QStringList keys;
    for (const auto &[key, value] : keyValues(section))
        keys.append(key);
    return keys;
}

QStringList IniDocument::sections() const
{
    QStringList names;
    QSet<Name> seen;
    for (size_t b = 1; b < m_blocks.size(); ++b) {
        const QString &name = m_blocks[b].lines.front().name;
        if (!seen.contains(Name { name })) {
            seen.insert(Name { name });
            names.append(name);
        }
    }
    return names;
}

IniDocument::Block &IniDocument::appendSection(const QString &section)
{
    // A blank line between sections, as the files were always written.
    const Block &last = m_blocks.back();
    if (!last.lines.empty() && last.lines.back().kind != Kind::Blank)
        m_blocks.back().lines.push_back(parseLine(QString()));
    Block block;
    block.lines.push_back(parseLine(QLatin1Char('[') + section + QLatin1Char(']')));
    m_blocks.push_back(std::move(block));
    m_lastValid = false;
    m_sections[Name { section }].append(static_cast<int>(m_blocks.size()) - 1);
    return m_blocks.back();
}

bool IniDocument::setValue(const QString &section, const QString &key, const QString &value)
{
    const size_t hash = foldedNameHash(key);
    const QList<int> blocks = m_sections.value(Name { section });
    for (const int b : blocks) {
        Block &block = m_blocks[static_cast<size_t>(b)];
        const int found = firstKeyLine(block, key, hash);
        if (found < 0)
            continue;
        Line &line = block.lines[static_cast<size_t>(found)];
        if (line.value == value)
            return false;
        line.value = value;
        line.raw = QString(); // written as name=value, the stored spelling of the name kept
        return true;
    }

    Block &block = blocks.isEmpty() ? appendSection(section) : m_blocks[static_cast<size_t>(blocks.front())];
    // After the last key; in a section without keys after its last non-blank line,
    // so the blank line that separates it from the next section stays below.
    auto &lines = block.lines;
    auto pos = std::find_if(lines.rbegin(), lines.rend(), [](const Line &l) { return l.kind == Kind::Key; });
    if (pos == lines.rend())
        pos = std::find_if(lines.rbegin(), lines.rend(), [](const Line &l) { return l.kind != Kind::Blank; });
    Line line;
    line.kind = Kind::Key;
    line.name = key;
    line.value = value;
    lines.insert(pos.base(), std::move(line));
    indexBlock(block);
    return true;
}

bool IniDocument::removeKey(const QString &section, const QString &key)
{
    const size_t hash = foldedNameHash(key);
    bool changed = false;
    for (const int b : m_sections.value(Name { section })) {
        Block &block = m_blocks[static_cast<size_t>(b)];
        if (firstKeyLine(block, key, hash) < 0)
            continue;
        std::erase_if(block.lines,
            [&](const Line &l) { return l.kind == Kind::Key && l.name.compare(key, Qt::CaseInsensitive) == 0; });
        indexBlock(block);
        changed = true;
    }
    return changed;
}

bool IniDocument::removeNumberedKeys(const QString &section, const QString &prefix, int first)
{
    bool changed = false;
    for (const int b : m_sections.value(Name { section })) {
        Block &block = m_blocks[static_cast<size_t>(b)];
        const auto removed = std::erase_if(block.lines, [&](const Line &l) {
            if (l.kind != Kind::Key)
                return false;
            const auto n = numberAfterPrefix(l.name, prefix);
            return n && *n >= first;
        });
        if (removed > 0) {
            indexBlock(block);
            changed = true;
        }
    }
    return changed;
}

bool IniDocument::eraseSection(const QString &section)
{
    const QList<int> blocks = m_sections.value(Name { section });
    if (blocks.isEmpty())
        return false;
    for (auto it = blocks.crbegin(); it != blocks.crend(); ++it)
        m_blocks.erase(m_blocks.begin() + *it);
    indexSections();
    return true;
}

} // namespace travesko::ini
