// The HTTP server's own request reader (servers/http/http_request.h) and the
// query and form handling behind it: the input is what a client sends on one
// connection, arriving in pieces of a size the first byte chooses. Each
// complete request becomes the page's request as the server makes it
// (pageRequestOf: query fields, a POST form's fields, a Basic login) and is
// answered by the run-time log page over two scripted rules, one of them
// behind a login of its own; a Range header is read against a few file sizes.
//
// Properties: the reader keeps every bound (request line, header lines,
// body); a decoded path holds no control character; every failure has a
// status of its own; a satisfiable range lies inside the file; nothing of
// the request reaches the page unescaped (a "<" from the client never
// stands in the HTML).
#include "fuzz/fuzz_check.h"

#include "platform/compat/limits.h"
#include "servers/http/http_page.h"
#include "servers/http/http_request.h"
#include "servers/http/http_rules.h"
#include "servers/http/http_server.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

using namespace travesko;
using namespace travesko::httpsrv;

namespace {

class ScriptedRules final : public HttpRules {
public:
    int count() const override { return 2; }
    HttpRuleState state(int index) const override
    {
        HttpRuleState rule;
        rule.displayName = index == 0 ? QStringLiteral("Incoming") : QStringLiteral("Archive");
        rule.enabled = true;
        rule.enaExecute = rule.enaHold = rule.enaClearLog = rule.enaClearLogs = true;
        if (index == 1) {
            rule.httpUsername = QStringLiteral("archive");
            rule.httpPassword = QStringLiteral("secret");
        }
        return rule;
    }
    QStringList logLines(int index) const override
    {
        return { QStringLiteral("15.12.26 08:00:00 line of rule ") + QString::number(index) };
    }
    void clearLog(int) override { }
    void setHold(int, bool) override { }
    void execute(int) override { }
    void log(int, const QString &) override { }
};

void checkRequest(const HttpRequest &request)
{
    TRAVESKO_FUZZ_CHECK(request.target.size() <= limits::kMaxHttpRequestLine);
    TRAVESKO_FUZZ_CHECK(request.headers.size() <= limits::kMaxHttpHeaderLines);
    TRAVESKO_FUZZ_CHECK(request.body.size() <= limits::kMaxHttpBody);
    for (const char c : request.path)
        TRAVESKO_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    for (const auto &[name, value] : request.headers)
        TRAVESKO_FUZZ_CHECK(std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));

    const std::string range = request.header("range");
    if (!range.empty())
        for (const std::uint64_t size : std::array<std::uint64_t, 4> { 0, 1, 1000, UINT64_MAX }) {
            const ByteRange wanted = byteRangeOf(range, size);
            if (wanted.kind == ByteRange::Kind::Part)
                TRAVESKO_FUZZ_CHECK(wanted.first <= wanted.last && wanted.last < size);
        }

    static ScriptedRules rules;
    static HttpPage page(rules);
    HttpPageSettings settings;
    settings.username = QStringLiteral("admin");
    settings.password = QStringLiteral("admin-password");
    settings.programText = QStringLiteral("Travesko v8");
    settings.formKey = QByteArrayLiteral("0123456789abcdef0123456789abcdef");
    const HttpPageRequest pageRequest = pageRequestOf(request, QStringLiteral("127.0.0.1"));
    const HttpPageAnswer answer = page.answer(pageRequest, settings);
    // The templates are empty and the page's own HTML names no "<fuzz":
    // one in the answer came from the client unescaped.
    TRAVESKO_FUZZ_CHECK(!answer.body.contains("<fuzz"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[0];
    HttpRequestReader reader;
    for (std::size_t pos = 1; pos < size; pos += piece) {
        const std::string_view bytes(reinterpret_cast<const char *>(data + pos), std::min(piece, size - pos));
        HttpRequestReader::State state = reader.feed(bytes);
        while (state == HttpRequestReader::State::Complete) {
            checkRequest(reader.take());
            state = reader.feed({});
        }
        if (state == HttpRequestReader::State::Failed) {
            const int status = reader.errorStatus();
            TRAVESKO_FUZZ_CHECK(status >= 400 && status <= 599);
            return 0;
        }
    }
    return 0;
}
