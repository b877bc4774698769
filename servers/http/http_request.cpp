/*
 * Turns a byte stream into HttpRequest values with a stage machine. feed() appends bytes and calls
 * step() until it stalls. step() dispatches on the stage, either to nextLine() for line-based
 * parts (request line, headers, chunk sizes, trailers) or to copying raw body bytes.
 * requestLine(), headerLine() and headersDone() check each part and choose the next stage, while
 * fail() records a status and parks the reader in Done. m_buffer and m_pos are shared by all
 * stages, consumed bytes are dropped after each feed, and take() resets the request state while
 * keeping leftover bytes.
 */
#include "servers/http/http_request.h"

#include "platform/compat/limits.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace travesko::httpsrv {

namespace {

constexpr std::size_t kMaxChunkSizeLine = 1024;
// Longest accepted method token; a longer one fails with 400, like a malformed request line.
constexpr std::size_t kMaxMethod = 16;

std::string lower(std::string_view text)
{
    std::string out(text);
    // Casts through unsigned char because std::tolower on a negative char is undefined; only ASCII
    // letters change.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Strips only blanks and tabs, the optional whitespace of HTTP; CR and LF are left for the
// callers' checks.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// %XX decoded; false for a broken escape.
bool percentDecode(std::string_view text, bool plusIsBlank, std::string &out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Two more characters are needed: for "ab%4" (size 4, i = 2), i + 2 is 4, so the
            // truncated escape fails.
            if (i + 2 >= text.size())
                return false;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0)
                return false;
            // "%2F" gives 2 * 16 + 15 = 47, the byte '/'. Any byte can come out, NUL included, so
            // callers check the output.
            out += char(high * 16 + low);
            i += 2;
        } else {
            // The plus rule applies to form fields only; the request path keeps '+' as it is.
            out += plusIsBlank && c == '+' ? ' ' : c;
        }
    }
    return true;
}

bool isToken(std::string_view text)
{
    // The token characters besides letters and digits; an empty text is never a token.
    static constexpr std::string_view kSpecial = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || kSpecial.find(char(c)) != std::string_view::npos;
    });
}

bool hasControl(std::string_view text)
{
    // Bytes 0x00 to 0x1f and DEL count; bytes 0x80 and above pass, so UTF-8 text is allowed.
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

bool digitsOnly(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Decimal digits, saturating at the largest value.
std::uint64_t decimal(std::string_view digits)
{
    std::uint64_t value = 0;
    for (const char c : digits) {
        const auto d = std::uint64_t(c - '0');
        // Checks before multiplying whether value * 10 + d would pass the maximum, so a 30-digit
        // length yields the maximum instead of wrapping.
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            return std::numeric_limits<std::uint64_t>::max();
        value = value * 10 + d;
    }
    return value;
}

} // namespace

std::string HttpRequest::header(std::string_view name) const
{
    // Linear scan in arrival order, so a repeated header yields its first value; names are stored
    // lower-case, so `name` must be lower-case too.
    for (const auto &[key, value] : headers)
        if (key == name)
            return value;
    return {};
}

std::vector<std::pair<std::string, std::string>> decodeFormFields(std::string_view text)
{
    std::vector<std::pair<std::string, std::string>> fields;
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view field = text.substr(0, amp);
        // Splits on '&' before decoding, so an encoded %26 inside a value does not split it.
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (field.empty())
            continue;
        const std::size_t equals = field.find('=');
        std::string key;
        std::string value;
        // A field with a broken escape is dropped whole, and a field without '=' gets an empty
        // value. So "flag&x=%zz&y=2" yields flag="" and y=2.
        if (!percentDecode(field.substr(0, equals), true, key))
            continue;
        if (equals != std::string_view::npos && !percentDecode(field.substr(equals + 1), true, value))
            continue;
        fields.emplace_back(std::move(key), std::move(value));
    }
    return fields;
}

HttpRequestReader::State HttpRequestReader::fail(int status)
{
    // Once set, m_error makes every later feed() return Failed at once.
    m_error = status;
    m_stage = Stage::Done;
    return State::Failed;
}

HttpRequestReader::State HttpRequestReader::feed(std::string_view bytes)
{
    if (m_error != 0)
        return State::Failed;
    m_buffer.append(bytes);
    State state = State::NeedMore;
    // Repeats step() while it makes progress. It stops at Complete or Failed, or when a NeedMore
    // step neither consumed bytes nor changed stage, meaning the buffer holds no usable input yet.
    while (state == State::NeedMore) {
        const std::size_t before = m_pos;
        const Stage stage = m_stage;
        state = step();
        if (state == State::NeedMore && m_pos == before && m_stage == stage)
            break; // waits for bytes
    }
    // Drops the consumed prefix so only unread bytes stay: a partial line, or a pipelined next
    // request.
    m_buffer.erase(0, m_pos);
    m_pos = 0;
    return state;
}

bool HttpRequestReader::nextLine(std::string &line, std::size_t bound, int tooLong, State &failed)
{
    const std::size_t end = m_buffer.find('\n', m_pos);
    // Measures the partial line too, so an over-long line is refused before its newline arrives
    // and the buffer cannot grow without limit.
    const std::size_t length = (end == std::string::npos ? m_buffer.size() : end) - m_pos;
    if (length > bound) {
        failed = fail(tooLong);
        return false;
    }
    if (end == std::string::npos)
        return false;
    line.assign(m_buffer, m_pos, length);
    // A bare LF is accepted as a line end as well as CR LF.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    m_pos = end + 1;
    return true;
}

HttpRequestReader::State HttpRequestReader::step()
{
    State failed = State::NeedMore;
    std::string line;
    switch (m_stage) {
    case Stage::RequestLine:
        // started() turns true as soon as any unread byte waits for a new request, even a blank
        // line.
        if (m_pos < m_buffer.size())
            m_started = true;
        if (!nextLine(line, limits::kMaxHttpRequestLine, 414, failed))
            return failed;
        // m_headerLines counts leading blank lines here. Four are skipped, and the fifth reaches
        // requestLine() and fails there with 400.
        if (line.empty() && m_request.method.empty() && m_headerLines++ < 4)
            return State::NeedMore; // RFC 9112 2.2: blank lines before a request are skipped
        m_headerLines = 0;
        return requestLine(line);
    case Stage::Headers:
    case Stage::Trailers: {
        // Remaining header budget for this line; the min keeps the subtraction from wrapping once
        // the total has reached the bound.
        const std::size_t room = limits::kMaxHttpHeaderBytes - std::min(m_headerBytes, limits::kMaxHttpHeaderBytes);
        if (!nextLine(line, room, 431, failed))
            return failed;
        // Every line is charged two bytes for its line end, even when only LF was sent.
        m_headerBytes += line.size() + 2;
        if (line.empty())
            return m_stage == Stage::Headers ? headersDone() : (m_stage = Stage::Done, State::Complete);
        return headerLine(line, m_stage == Stage::Trailers);
    }
    case Stage::Body: {
        // Takes what is buffered up to what is still owed: with m_remaining 100 and 30 buffered
        // bytes it copies 30 and waits for 70 more.
        const std::size_t take = std::min<std::uint64_t>(m_remaining, m_buffer.size() - m_pos);
        m_request.body.append(m_buffer, m_pos, take);
        m_pos += take;
        m_remaining -= take;
        if (m_remaining > 0)
            return State::NeedMore;
        m_stage = Stage::Done;
        return State::Complete;
    }
    case Stage::ChunkSize: {
        if (!nextLine(line, kMaxChunkSizeLine, 400, failed))
            return failed;
        // Chunk extensions after ';' and surrounding blanks are ignored: "1A ; name=x" gives "1A",
        // parsed as 26.
        const std::string_view size = trimmed(std::string_view(line).substr(0, line.find(';')));
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), value, 16);
        // The whole field must be hex digits. A sign, a "0x" prefix or trailing junk fails, and
        // from_chars reports a too-large value as an error.
        if (size.empty() || error != std::errc() || end != size.data() + size.size())
            return fail(400);
        // Compares against what is left of the body bound, written so that no sum can overflow.
        if (value > limits::kMaxHttpBody - m_request.body.size())
            return fail(413);
        m_remaining = value;
        // A zero-size chunk is the last one; trailers follow and end with a blank line.
        m_stage = value == 0 ? Stage::Trailers : Stage::ChunkData;
        return State::NeedMore;
    }
    case Stage::ChunkData: {
        const std::size_t take = std::min<std::uint64_t>(m_remaining, m_buffer.size() - m_pos);
        m_request.body.append(m_buffer, m_pos, take);
        m_pos += take;
        m_remaining -= take;
        // Once the chunk is fully copied, its closing line end is expected next.
        if (m_remaining == 0)
            m_stage = Stage::ChunkEnd;
        return State::NeedMore;
    }
    case Stage::ChunkEnd:
        // Bound 2 leaves room for the CR of CR LF; any data before the line end fails with 400.
        if (!nextLine(line, 2, 400, failed))
            return failed;
        if (!line.empty())
            return fail(400);
        m_stage = Stage::ChunkSize;
        return State::NeedMore;
    case Stage::Done:
        return m_error != 0 ? State::Failed : State::Complete;
    }
    return State::NeedMore;
}

HttpRequestReader::State HttpRequestReader::requestLine(const std::string &line)
{
    const std::size_t first = line.find(' ');
    // The request line must hold exactly two spaces. "GET / HTTP/1.1" splits into method, target
    // and version, while a blank inside the target makes a third space and 400.
    const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos)
        return fail(400);
    const std::string_view method = std::string_view(line).substr(0, first);
    const std::string_view target = std::string_view(line).substr(first + 1, second - first - 1);
    const std::string_view version = std::string_view(line).substr(second + 1);
    if (method.size() > kMaxMethod || !isToken(method))
        return fail(400);
    if (version == "HTTP/1.0")
        m_http10 = true;
    else if (version != "HTTP/1.1")
        return fail(version.substr(0, 5) == "HTTP/" ? 505 : 400);
    // Only targets starting with '/' are accepted, so absolute URLs and "*" fail.
    if (target.empty() || target.front() != '/' || hasControl(target))
        return fail(400);
    m_request.method = std::string(method);
    m_request.target = std::string(target);
    const std::size_t question = target.find('?');
    // The decoded path is checked again because "%00" or "%0A" become control bytes only after
    // decoding.
    if (!percentDecode(target.substr(0, question), false, m_request.path) || hasControl(m_request.path))
        return fail(400);
    if (question != std::string_view::npos) {
        m_request.query = std::string(target.substr(question + 1));
        m_request.params = decodeFormFields(m_request.query);
    }
    m_stage = Stage::Headers;
    return State::NeedMore;
}

HttpRequestReader::State HttpRequestReader::headerLine(const std::string &line, bool trailer)
{
    // Header and trailer lines share this counter; headersDone resets it before a chunked body.
    if (++m_headerLines > limits::kMaxHttpHeaderLines)
        return fail(431);
    // A leading blank would continue the previous header line; such folding is refused.
    if (line.front() == ' ' || line.front() == '\t')
        return fail(400); // RFC 9112 5.2: obsolete line folding
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || !isToken(std::string_view(line).substr(0, colon)))
        return fail(400);
    const std::string_view value = trimmed(std::string_view(line).substr(colon + 1));
    // The value is trimmed first; this check still catches a NUL or a stray CR inside it.
    if (std::any_of(value.begin(), value.end(), [](unsigned char c) { return c == 0 || c == '\r' || c == '\n'; }))
        return fail(400);
    // Trailer fields are checked but dropped, so they cannot add headers after the body.
    if (!trailer)
        m_request.headers.emplace_back(lower(std::string_view(line).substr(0, colon)), std::string(value));
    return State::NeedMore;
}

HttpRequestReader::State HttpRequestReader::headersDone()
{
    std::string length;
    std::string coding;
    bool hasLength = false;
    bool hasCoding = false;
    for (const auto &[name, value] : m_request.headers) {
        if (name == "content-length") {
            // Repeated Content-Length headers are accepted only with identical digit strings; "10"
            // and "010" count as different.
            if (!digitsOnly(value) || (hasLength && value != length))
                return fail(400);
            hasLength = true;
            length = value;
        } else if (name == "transfer-encoding") {
            // All Transfer-Encoding headers are joined, so "gzip" then "chunked" becomes
            // "gzip,chunked" and gets 501; only exactly "chunked" passes.
            coding += (hasCoding ? "," : "") + lower(value);
            hasCoding = true;
        }
    }
    const std::string connection = lower(m_request.header("connection"));
    // HTTP/1.0 stays open only when keep-alive is asked for; HTTP/1.1 stays open unless the
    // Connection header mentions close.
    m_request.keepAlive
        = m_http10 ? connection.find("keep-alive") != std::string::npos : connection.find("close") == std::string::npos;
    if (hasCoding) {
        // Transfer-Encoding together with Content-Length is ambiguous, and HTTP/1.0 is refused
        // here when it names a coding.
        if (hasLength || m_http10)
            return fail(400);
        if (trimmed(coding) != "chunked")
            return fail(501);
        // Trailers get a fresh line count, while the byte total carries on from the headers.
        m_headerLines = 0;
        m_stage = Stage::ChunkSize;
        return State::NeedMore;
    }
    // decimal() saturates, so an absurd length such as 99999999999999999999999 exceeds the bound
    // and gets 413 instead of wrapping to a small number.
    m_remaining = hasLength ? decimal(length) : 0;
    if (m_remaining > limits::kMaxHttpBody)
        return fail(413);
    // Without a body the request completes right after its headers.
    m_stage = m_remaining > 0 ? Stage::Body : Stage::Done;
    return m_remaining > 0 ? State::NeedMore : State::Complete;
}

HttpRequest HttpRequestReader::take()
{
    // Buffer and position stay untouched, so bytes of a pipelined next request wait for the next
    // feed().
    HttpRequest request = std::move(m_request);
    m_request = HttpRequest();
    m_stage = Stage::RequestLine;
    m_headerBytes = 0;
    m_headerLines = 0;
    m_remaining = 0;
    m_started = false;
    m_http10 = false;
    return request;
}

ByteRange byteRangeOf(std::string_view header, std::uint64_t size)
{
    ByteRange whole;
    header = trimmed(header);
    // The unit is matched case-insensitively; any other unit means the header is ignored.
    if (header.size() < 6 || lower(header.substr(0, 6)) != "bytes=")
        return whole;
    header.remove_prefix(6);
    std::vector<ByteRange> ranges;
    while (!header.empty()) {
        const std::size_t comma = header.find(',');
        const std::string_view spec = trimmed(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        // Empty list elements, as in "bytes=0-1,,", are skipped.
        if (spec.empty())
            continue;
        const std::size_t dash = spec.find('-');
        if (dash == std::string_view::npos)
            return whole;
        const std::string_view from = spec.substr(0, dash);
        const std::string_view to = spec.substr(dash + 1);
        ByteRange range;
        range.kind = ByteRange::Kind::Part;
        if (from.empty()) { // "-N": the last N bytes
            if (!digitsOnly(to))
                return whole;
            const std::uint64_t count = decimal(to);
            // For size 1000, "-200" gives 800-999 and "-5000" gives 0-999; "-0", or any suffix on
            // an empty file, cannot be met.
            if (count == 0 || size == 0)
                range.kind = ByteRange::Kind::Unsatisfiable;
            else
                range.first = size - std::min(count, size), range.last = size - 1;
        } else {
            if (!digitsOnly(from) || (!to.empty() && !digitsOnly(to)))
                return whole;
            range.first = decimal(from);
            // An open end runs to the maximum and is then clipped: "500-" on a 1000-byte file
            // gives 500-999, and "1200-1300" is unsatisfiable.
            range.last = to.empty() ? std::numeric_limits<std::uint64_t>::max() : decimal(to);
            if (range.last < range.first)
                return whole; // not a valid range: the header is ignored
            if (range.first >= size)
                range.kind = ByteRange::Kind::Unsatisfiable;
            else
                range.last = std::min(range.last, size - 1);
        }
        ranges.push_back(range);
    }
    if (ranges.empty())
        return whole;
    // A mix of met and unmet ranges still counts as satisfiable.
    const bool anyMet
        = std::any_of(ranges.begin(), ranges.end(), [](const ByteRange &r) { return r.kind == ByteRange::Kind::Part; });
    if (!anyMet)
        return { ByteRange::Kind::Unsatisfiable, 0, 0 };
    // Two or more ranges, such as "0-9,20-29", get the whole file even when all can be met.
    return ranges.size() == 1 ? ranges.front() : whole;
}

} // namespace travesko::httpsrv
