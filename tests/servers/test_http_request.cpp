// The HTTP request reader and the Range answer, fed as a hostile client
// would: every bound, the requests that could be read two ways, pipelining,
// and a request arriving byte by byte.

#include "platform/compat/limits.h"
#include "servers/http/http_request.h"

#include <gtest/gtest.h>

#include <string>

namespace travesko::httpsrv {
namespace {

using State = HttpRequestReader::State;

// One feed's outcome. status is copied whether or not the feed failed, and request holds a taken
// request only when state is Complete; otherwise it is a default one.
struct Fed {
    State state;
    int status;
    HttpRequest request;
};

// Gives the whole string to a fresh reader in a single call, so each bound is tested on bytes that
// arrive at once. take() is called only on Complete.
Fed feedAll(const std::string &bytes)
{
    HttpRequestReader reader;
    const State state = reader.feed(bytes);
    return { state, reader.errorStatus(), state == State::Complete ? reader.take() : HttpRequest() };
}

// Builds count header lines, each "X-<i>: " plus length 'v's and CRLF, so headerLines(2, 3) gives
// "X-0: vvv\r\nX-1: vvv\r\n". No empty line follows, so the head stays open.
std::string headerLines(std::size_t count, std::size_t length)
{
    std::string lines;
    for (std::size_t i = 0; i < count; ++i)
        lines += "X-" + std::to_string(i) + ": " + std::string(length, 'v') + "\r\n";
    return lines;
}

// Each row is fed whole. The expected status is compared only for Failed rows, so the 0 in the
// other rows is never read.
TEST(HttpRequestReader, TableOfRequests)
{
    struct Case {
        const char *name;
        std::string bytes;
        State state;
        int status; // of a failure
    };
    // A request line and one header, without the empty line that ends the head. Rows add "\r\n" to
    // finish it, or more header lines after it.
    const std::string get = "GET /log HTTP/1.1\r\nHost: a\r\n";
    // Some rows have no line end at all (request line too long, one header line too large), so
    // they must fail on the buffered bytes alone. "huge length" does not fit in 64 bits and still
    // gives 413, not 400. The chunk size 10001 in hex is 65537, the same length that "body too
    // large" sends as Content-Length. "two lengths" fails even though four body bytes follow.
    const Case cases[] = {
        { "plain", get + "\r\n", State::Complete, 0 },
        { "LF only", "GET / HTTP/1.1\nHost: a\n\n", State::Complete, 0 },
        { "head incomplete", get, State::NeedMore, 0 },
        { "HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", State::Complete, 0 },
        { "HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", State::Failed, 505 },
        { "no version", "GET /\r\n\r\n", State::Failed, 400 },
        { "not origin form", "GET http://a/ HTTP/1.1\r\n\r\n", State::Failed, 400 },
        { "NUL in the path", "GET /index.html%00.png HTTP/1.1\r\n\r\n", State::Failed, 400 },
        { "CR in the path", "GET /a%0d%0aX: y HTTP/1.1\r\n\r\n", State::Failed, 400 },
        { "broken escape", "GET /a%2 HTTP/1.1\r\n\r\n", State::Failed, 400 },
        { "request line too long", "GET /" + std::string(limits::kMaxHttpRequestLine, 'a'), State::Failed, 414 },
        { "header section too large", get + headerLines(20, 1000), State::Failed, 431 },
        { "one header line too large", get + "X: " + std::string(limits::kMaxHttpHeaderBytes, 'v'), State::Failed,
            431 },
        { "too many header lines", get + headerLines(limits::kMaxHttpHeaderLines + 1, 1), State::Failed, 431 },
        { "folded header", get + "X: a\r\n b\r\n\r\n", State::Failed, 400 },
        { "length and chunked", get + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", State::Failed, 400 },
        { "two lengths", get + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", State::Failed, 400 },
        { "signed length", get + "Content-Length: -1\r\n\r\n", State::Failed, 400 },
        { "other coding", get + "Transfer-Encoding: gzip\r\n\r\n", State::Failed, 501 },
        { "body too large", get + "Content-Length: 65537\r\n\r\n", State::Failed, 413 },
        { "huge length", get + "Content-Length: 99999999999999999999999\r\n\r\n", State::Failed, 413 },
        { "body awaited", get + "Content-Length: 5\r\n\r\nabc", State::NeedMore, 0 },
        { "chunked", get + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\nT: 1\r\n\r\n",
            State::Complete, 0 },
        { "chunk size not hex", get + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", State::Failed, 400 },
        { "chunk without its CRLF", get + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n", State::Failed, 400 },
        { "chunk past the bound", get + "Transfer-Encoding: chunked\r\n\r\n10001\r\n", State::Failed, 413 },
    };
    for (const Case &c : cases) {
        const Fed fed = feedAll(c.bytes);
        EXPECT_EQ(fed.state, c.state) << c.name;
        if (c.state == State::Failed) {
            EXPECT_EQ(fed.status, c.status) << c.name;
        }
    }
    // The chunked row again, this time for its body. The extension ";x=y" is dropped and the
    // chunks of 3 and 2 bytes join to "abcde"; this copy ends without a trailer line.
    EXPECT_EQ(
        feedAll(get + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n").request.body, "abcde");
}

// A chunked body that never ends. Each chunk carries 0x400 = 1024 data bytes, 1031 bytes with its
// size line and CRLF. No zero chunk ever comes, so only a bound counted while chunks arrive can
// stop it.
TEST(HttpRequestReader, ChunkedBodyIsRefusedWhileItArrives)
{
    HttpRequestReader reader;
    // Chunked coding and no Content-Length: the head is complete and the reader waits for the
    // first chunk.
    ASSERT_EQ(reader.feed("POST /log HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"), State::NeedMore);
    const std::string chunk = "400\r\n" + std::string(0x400, 'x') + "\r\n";
    std::size_t fed = 0;
    State state = State::NeedMore;
    // The 8 MiB cap (8 << 20) ends the loop if the reader never fails; the state check below then
    // fails the test.
    while (state == State::NeedMore && fed < (std::size_t { 8 } << 20)) {
        state = reader.feed(chunk);
        fed += chunk.size();
    }
    EXPECT_EQ(state, State::Failed);
    EXPECT_EQ(reader.errorStatus(), 413);
    // The refusal must come at most two chunks after kMaxHttpBody bytes were fed, not only after
    // the whole 8 MiB.
    EXPECT_LE(fed, limits::kMaxHttpBody + 2 * chunk.size());
}

TEST(HttpRequestReader, FieldsPipeliningAndByteByByte)
{
    // Two pipelined requests in one buffer. Content-Length 7 covers exactly "hold=1&", and the
    // HEAD request follows it directly.
    const std::string two = "POST /log?id=2&a+b=%41%2B HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                            "Content-Length: 7\r\n\r\nhold=1&"
                            "HEAD /sub/x.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";
    HttpRequestReader reader;
    State state = State::NeedMore;
    std::size_t i = 0;
    // One byte per call until the first request completes. The loop's ++i runs after the
    // completing feed, so i then indexes the first byte of the second request.
    for (; i < two.size() && state == State::NeedMore; ++i)
        state = reader.feed(std::string_view(two).substr(i, 1));
    ASSERT_EQ(state, State::Complete);
    const HttpRequest first = reader.take();
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.path, "/log");
    // query keeps the raw text, while params is decoded form-style: '+' in a name becomes a space,
    // %41 becomes 'A' and %2B becomes '+'.
    EXPECT_EQ(first.query, "id=2&a+b=%41%2B");
    ASSERT_EQ(first.params.size(), 2U);
    EXPECT_EQ(first.params[1].first, "a b");
    EXPECT_EQ(first.params[1].second, "A+");
    // A lowercase name finds "Host", so header lookup ignores letter case.
    EXPECT_EQ(first.header("host"), "x");
    EXPECT_EQ(first.body, "hold=1&");
    // Connection: close turns keep-alive off on HTTP/1.1. The HTTP/1.0 request below turns it on
    // with Connection: keep-alive.
    EXPECT_FALSE(first.keepAlive);
    // After take(), nothing of the next request is buffered, because every byte fed so far
    // belonged to the first one.
    EXPECT_FALSE(reader.started());
    ASSERT_EQ(reader.feed(std::string_view(two).substr(i)), State::Complete);
    const HttpRequest second = reader.take();
    EXPECT_EQ(second.method, "HEAD");
    EXPECT_EQ(second.path, "/sub/x.txt");
    EXPECT_TRUE(second.keepAlive);
}

// A file of kMiB = 1048576 bytes. "-10" is a suffix: bytes 1048566 to 1048575. A suffix larger
// than the file, or a last past the end, is clamped to the file. Unsatisfiable comes from a first
// at or past the size, "-0", an empty file, an overflowing number, or only unsatisfiable ranges.
// Several ranges with one satisfiable, a reversed range, non-digits, another unit, an empty spec
// and the upper-case spaced form are all answered as Whole.
TEST(ByteRange, Table)
{
    using Kind = ByteRange::Kind;
    constexpr std::uint64_t kMiB = 1 << 20;
    struct Case {
        const char *header;
        std::uint64_t size;
        Kind kind;
        std::uint64_t first, last;
    };
    const Case cases[] = {
        { "bytes=0-9", kMiB, Kind::Part, 0, 9 },
        { "bytes=10-", kMiB, Kind::Part, 10, kMiB - 1 },
        { "bytes=-10", kMiB, Kind::Part, kMiB - 10, kMiB - 1 },
        { "bytes=-2000000", kMiB, Kind::Part, 0, kMiB - 1 },
        { "bytes=1048570-2000000", kMiB, Kind::Part, kMiB - 6, kMiB - 1 },
        { "BYTES = 1-1", kMiB, Kind::Whole, 0, 0 },
        { "bytes=2000000-", kMiB, Kind::Unsatisfiable, 0, 0 },
        { "bytes=1048576-", kMiB, Kind::Unsatisfiable, 0, 0 },
        { "bytes=-0", kMiB, Kind::Unsatisfiable, 0, 0 },
        { "bytes=0-", 0, Kind::Unsatisfiable, 0, 0 },
        { "bytes=99999999999999999999999-", kMiB, Kind::Unsatisfiable, 0, 0 },
        { "bytes=2000000-,3000000-", kMiB, Kind::Unsatisfiable, 0, 0 },
        { "bytes=0-,0-", kMiB, Kind::Whole, 0, 0 },
        { "bytes=0-0,5-9", kMiB, Kind::Whole, 0, 0 },
        { "bytes=5-2", kMiB, Kind::Whole, 0, 0 },
        { "bytes=a-b", kMiB, Kind::Whole, 0, 0 },
        { "items=0-9", kMiB, Kind::Whole, 0, 0 },
        { "bytes=", kMiB, Kind::Whole, 0, 0 },
    };
    for (const Case &c : cases) {
        const ByteRange range = byteRangeOf(c.header, c.size);
        EXPECT_EQ(range.kind, c.kind) << c.header;
        if (c.kind == Kind::Part) {
            EXPECT_EQ(range.first, c.first) << c.header;
            EXPECT_EQ(range.last, c.last) << c.header;
        }
    }
}

} // namespace
} // namespace travesko::httpsrv
