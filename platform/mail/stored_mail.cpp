#include "platform/mail/stored_mail.h"

#include "platform/compat/limits.h"
#include "platform/mail/vmime_parts.h"

#include <vmime/utility/seekableInputStreamRegionAdapter.hpp>

#include <QFile>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace travesko::mail {

namespace {

// A leaf part: its header as vmime read it, and where its body lies in the file.
struct Leaf {
    vmime::shared_ptr<vmime::bodyPart> part;
    qint64 begin = 0;
    qint64 end = 0;
};

// The part whose header is `header` (its lines with their ends), read by
// vmime without a body.
vmime::shared_ptr<vmime::bodyPart> headerPart(const QByteArray &header)
{
    auto part = vmime::make_shared<vmime::bodyPart>();
    const QByteArray text = header + "\r\n";
    part->parse(std::string(text.constData(), static_cast<std::size_t>(text.size())));
    return part;
}

// The boundary of a multipart part (RFC 2046 section 5.1.1); empty for any other part.
QByteArray boundaryOf(const vmime::bodyPart &part)
{
    const auto header = part.getHeader();
    if (!header->hasField(vmime::fields::CONTENT_TYPE))
        return {};
    const auto field
        = vmime::dynamicCast<const vmime::parameterizedHeaderField>(header->findField(vmime::fields::CONTENT_TYPE));
    const auto type = field ? field->getValue<vmime::mediaType>() : nullptr;
    if (!type || type->getType() != vmime::mediaTypes::MULTIPART || !field->hasParameter("boundary"))
        return {};
    const std::string &boundary = field->findParameter("boundary")->getValue().getBuffer();
    return QByteArray(boundary.data(), static_cast<qsizetype>(boundary.size()));
}

// One pass over the file's lines: the header of each part, the multipart
// boundaries open at each point (innermost last), and the leaves' regions.
class PartScanner {
public:
    explicit PartScanner(QFile &file)
        : m_file(file)
    {
    }

    Status run();
    const QByteArray &topHeader() const { return m_topHeader; }
    std::vector<Leaf> &leaves() { return m_leaves; }

private:
    struct Line {
        QByteArrayView text; // without its end; valid until the next line is read
        qint64 start = 0;
        int eol = 0; // bytes of its end: 2 (CRLF), 1 (LF), 0 (the file's last line, or a piece of a long one)
        bool whole = true; // false: a piece of a line longer than the limit, or its rest
    };
    QByteArray m_buffer;
    bool readLine(Line &line);
    // The header from here to its blank line, then its part: a multipart opens
    // a boundary, any other part starts a leaf.
    Status startPart(QByteArray *headerOut = nullptr);
    void closeLeaf(qint64 end);

    QFile &m_file;
    QByteArray m_topHeader;
    std::vector<Leaf> m_leaves;
    std::vector<QByteArray> m_boundaries;
    bool m_inLeaf = false;
    bool m_atLineStart = true;
    int m_lastEol = 0; // the end of the line before, 0 when a body has just begun
};

bool PartScanner::readLine(Line &line)
{
    line.start = m_file.pos();
    // One buffer for every line: a line is read into it, never allocated anew.
    if (m_buffer.isEmpty())
        m_buffer.resize(static_cast<qsizetype>(limits::kMaxMailLineLength) + 3);
    const qint64 n = m_file.readLine(m_buffer.data(), m_buffer.size());
    if (n <= 0)
        return false;
    const QByteArrayView raw(m_buffer.constData(), static_cast<qsizetype>(n));
    line.whole = m_atLineStart;
    line.eol = raw.endsWith("\r\n") ? 2 : (raw.endsWith('\n') ? 1 : 0);
    m_atLineStart = line.eol > 0;
    if (!m_atLineStart && m_file.atEnd())
        m_atLineStart = true;
    line.text = raw.first(raw.size() - line.eol);
    return true;
}

void PartScanner::closeLeaf(qint64 end)
{
    if (!m_inLeaf)
        return;
    Leaf &leaf = m_leaves.back();
    leaf.end = std::max(leaf.begin, end);
    m_inLeaf = false;
}

Status PartScanner::startPart(QByteArray *headerOut)
{
    QByteArray header;
    Line line;
    while (readLine(line)) {
        if (line.whole && line.text.isEmpty() && line.eol > 0)
            break;
        header += line.text;
        header += "\r\n";
        if (header.size() > limits::kMaxMailHeaderBytes)
            return makeError(ErrorCode::InvalidData, QStringLiteral("Mail message has a header too long"));
    }
    if (headerOut)
        *headerOut = header;
    m_lastEol = 0;
    vmime::shared_ptr<vmime::bodyPart> part = headerPart(header);
    const QByteArray boundary = boundaryOf(*part);
    if (!boundary.isEmpty()) {
        if (static_cast<int>(m_boundaries.size()) >= limits::kMaxMailNesting)
            return makeError(ErrorCode::InvalidData, QStringLiteral("Mail message nests its parts too deeply"));
        m_boundaries.push_back(boundary);
        return Status::success();
    }
    if (static_cast<qsizetype>(m_leaves.size()) >= limits::kMaxMailParts)
        return makeError(ErrorCode::InvalidData, QStringLiteral("Mail message has too many parts"));
    m_leaves.push_back({ part, m_file.pos(), m_file.pos() });
    m_inLeaf = true;
    return Status::success();
}

Status PartScanner::run()
{
    if (Status top = startPart(&m_topHeader); !top)
        return top;
    Line line;
    while (readLine(line)) {
        const int eolBefore = m_lastEol;
        m_lastEol = line.eol;
        if (!line.whole || !line.text.startsWith("--") || m_boundaries.empty())
            continue;
        // "--" boundary, or "--" boundary "--" for the last; blanks after it
        // are transport padding (RFC 2046 section 5.1.1).
        QByteArray rest = line.text.sliced(2).toByteArray();
        while (!rest.isEmpty() && (rest.back() == ' ' || rest.back() == '\t'))
            rest.chop(1);
        // An inner boundary first; an outer one also ends every part inside it.
        for (auto open = m_boundaries.size(); open-- > 0;) {
            const QByteArray &boundary = m_boundaries[open];
            const bool last = rest == boundary + "--";
            if (!last && rest != boundary)
                continue;
            // The line end before the delimiter belongs to the delimiter.
            closeLeaf(line.start - eolBefore);
            m_boundaries.resize(open + (last ? 0 : 1));
            if (!last)
                if (Status next = startPart(); !next)
                    return next;
            break;
        }
    }
    if (m_file.error() != QFileDevice::NoError)
        return makeError(
            ErrorCode::Io, QStringLiteral("Mail message not read. File: ") + m_file.fileName(), m_file.errorString());
    closeLeaf(m_file.pos());
    return Status::success();
}

// vmime writes a part's decoded bytes here; a failed write ends the
// decoding (vmime has no other way to stop it) and is kept for the caller.
class PartDeviceOutput final : public vmime::utility::outputStream {
public:
    explicit PartDeviceOutput(QIODevice &device)
        : m_device(device)
    {
    }
    void flush() override { }
    const QString &failure() const { return m_failure; }

protected:
    void writeImpl(const vmime::byte_t *const data, const std::size_t count) override
    {
        const auto size = static_cast<qint64>(count);
        if (m_device.write(reinterpret_cast<const char *>(data), size) != size) {
            m_failure = m_device.errorString();
            throw std::runtime_error("write failed");
        }
    }

private:
    QIODevice &m_device;
    QString m_failure;
};

} // namespace

struct StoredMail::Impl {
    QString path;
    std::vector<Leaf> leaves;
    ParsedMail mail;

    ~Impl()
    {
        // vmime's objects go under its lock, as they were made.
        const std::unique_lock<std::mutex> vmimeLock = detail::lockVmime();
        leaves.clear();
    }
};

StoredMail::StoredMail() = default;
StoredMail::~StoredMail() = default;
StoredMail::StoredMail(StoredMail &&) noexcept = default;
StoredMail &StoredMail::operator=(StoredMail &&) noexcept = default;

const ParsedMail &StoredMail::mail() const { return m_impl->mail; }

Result<StoredMail> StoredMail::open(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return makeError(ErrorCode::Io, QStringLiteral("Mail message not read. File: ") + path, file.errorString());
    if (file.size() > limits::kMaxMailMessageBytes)
        return makeError(ErrorCode::InvalidData, QStringLiteral("Mail message too large"));
    StoredMail stored;
    stored.m_impl = std::make_unique<Impl>();
    Impl &d = *stored.m_impl;
    d.path = path;
    const std::unique_lock<std::mutex> vmimeLock = detail::lockVmime();
    try {
        PartScanner scanner(file);
        if (Status scanned = scanner.run(); !scanned)
            return scanned.error();
        d.mail.subject = detail::subjectOf(*headerPart(scanner.topHeader())->getHeader());
        d.leaves = std::move(scanner.leaves());
        for (const Leaf &leaf : d.leaves)
            d.mail.parts.append(detail::leafInfo(leaf.part));
    } catch (const vmime::exception &e) {
        return makeError(
            ErrorCode::InvalidData, QStringLiteral("Mail message unreadable"), QString::fromUtf8(e.what()));
    } catch (const std::exception &e) {
        return makeError(ErrorCode::Internal, QStringLiteral("Mail message unreadable"), QString::fromUtf8(e.what()));
    }
    return stored;
}

Status StoredMail::savePart(int index, QIODevice &out) const
{
    if (!m_impl || index < 0 || static_cast<std::size_t>(index) >= m_impl->leaves.size())
        return makeError(ErrorCode::InvalidArgument, QStringLiteral("No such mail part"));
    const Leaf &leaf = m_impl->leaves[static_cast<std::size_t>(index)];
    std::ifstream file(QFile::encodeName(m_impl->path).toStdString(), std::ios::in | std::ios::binary);
    if (!file)
        return makeError(ErrorCode::Io, QStringLiteral("Mail message not read. File: ") + m_impl->path);
    const std::unique_lock<std::mutex> vmimeLock = detail::lockVmime();
    PartDeviceOutput output(out);
    try {
        const auto length = static_cast<std::size_t>(leaf.end - leaf.begin);
        auto region = vmime::make_shared<vmime::utility::seekableInputStreamRegionAdapter>(
            vmime::make_shared<vmime::utility::inputStreamAdapter>(file), static_cast<std::size_t>(leaf.begin), length);
        const auto header = leaf.part->getHeader();
        vmime::encoding encoding = vmime::contentHandler::NO_ENCODING;
        if (header->hasField(vmime::fields::CONTENT_TRANSFER_ENCODING))
            if (const auto named
                = header->findField(vmime::fields::CONTENT_TRANSFER_ENCODING)->getValue<vmime::encoding>())
                encoding = *named;
        // A part's body is decoded as it is read: vmime's encoders work on streams.
        const vmime::streamContentHandler body(region, length, encoding);
        body.extract(output);
        output.flush();
    } catch (const vmime::exception &e) {
        return makeError(ErrorCode::InvalidData, QStringLiteral("Mail part not decoded"), QString::fromUtf8(e.what()));
    } catch (const std::exception &e) {
        if (!output.failure().isEmpty())
            return makeError(ErrorCode::Io, QStringLiteral("Mail part not written"), output.failure());
        return makeError(ErrorCode::Internal, QStringLiteral("Mail part not decoded"), QString::fromUtf8(e.what()));
    }
    return Status::success();
}

} // namespace travesko::mail
