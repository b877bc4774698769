#pragma once
// One HTTP/1.1 request as a client sends it (RFC 9112), read piece by piece
// with every part bounded before it is kept:
//  1. The request line is at most limits::kMaxHttpRequestLine bytes (else
//     414), the header section at most limits::kMaxHttpHeaderBytes in all and
//     limits::kMaxHttpHeaderLines lines (else 431); chunk trailers count
//     against the same bounds.
//  2. A body is at most limits::kMaxHttpBody bytes: a larger Content-Length
//     is refused (413) before any of it is read, a chunked body (RFC 9112
//     7.1) as soon as its decoded size passes the bound.
//  3. SECURITY: what a request could be read two ways is refused (400):
//     Content-Length together with Transfer-Encoding, differing lengths, a
//     coding other than "chunked" (501), folded header lines, a decoded path
//     holding a NUL or another control character.
//  4. Bytes after a complete request stay for the next one (pipelining).
// The reader never holds more than the bounds above plus one read.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace travesko::httpsrv {

struct HttpRequest {
    std::string method;
    std::string target; // as sent
    std::string path; // percent-decoded
    std::string query; // as sent, after "?"
    std::vector<std::pair<std::string, std::string>> params; // the query's, decoded
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case
    std::string body; // de-chunked
    bool keepAlive = true;

    // The first header of that (lower-case) name, or empty.
    std::string header(std::string_view name) const;
};

// "a=b&c=d" form or query fields: "+" is a blank, %XX a byte.
std::vector<std::pair<std::string, std::string>> decodeFormFields(std::string_view text);

class HttpRequestReader {
public:
    enum class State { NeedMore, Complete, Failed };

    // Adds received bytes and reads on; Complete leaves the request in
    // take(), Failed the answer's status in errorStatus().
    State feed(std::string_view bytes);
    int errorStatus() const { return m_error; }
    // The complete request; the reader starts on the next one with the bytes
    // it already holds (call feed({}) to read them).
    HttpRequest take();
    // Any byte of the current request has arrived.
    bool started() const { return m_started; }

private:
    enum class Stage { RequestLine, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailers, Done };
    State fail(int status);
    State step();
    // The next line (without CR LF) when it is complete; `bound` is what the
    // line may reach (status `tooLong` past it).
    bool nextLine(std::string &line, std::size_t bound, int tooLong, State &failed);
    State requestLine(const std::string &line);
    State headerLine(const std::string &line, bool trailer);
    State headersDone();

    std::string m_buffer;
    std::size_t m_pos = 0;
    Stage m_stage = Stage::RequestLine;
    HttpRequest m_request;
    std::size_t m_headerBytes = 0;
    std::size_t m_headerLines = 0;
    std::uint64_t m_remaining = 0; // of the body or the current chunk
    int m_error = 0;
    bool m_started = false;
    bool m_http10 = false;
};

// The answer to a Range header (RFC 9110 14.2) for a file of `size` bytes.
// One satisfiable range is a part; several ranges get the whole file, as
// does a header that is not a valid byte-range set; 416 only when no range
// can be met.
struct ByteRange {
    enum class Kind { Whole, Part, Unsatisfiable };
    Kind kind = Kind::Whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0; // inclusive
};
ByteRange byteRangeOf(std::string_view header, std::uint64_t size);

} // namespace travesko::httpsrv
