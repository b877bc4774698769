/*
 * Wraps zlib's inflate and deflate for MODE Z transfers. Each object owns a State holding one
 * z_stream and a 128 KiB output buffer, and the stream is ended in State's destructor only if it
 * was set up. feed() splits the input into chunks that fit zlib's uInt counters and hands each
 * filled part of the output buffer to the sink. A failing sink stops the loop, and its status is
 * returned. The Inflater records the stream's end; a Deflater's caller ends its stream by passing
 * finish on the last feed.
 */
#include "platform/ftp/ftp_zlib.h"

#include <zlib.h>

#include <QByteArray>

#include <climits>

namespace travesko::ftp {

namespace {

// The buffer's size is also the most that any one sink call receives.
constexpr std::size_t kOutBlock = std::size_t { 128 } * 1024;

// zlib may leave msg null, so an empty string is used in its place.
Error zlibError(const char *what, const z_stream &stream, int code)
{
    return makeError(ErrorCode::InvalidData, QStringLiteral("MODE Z %1 failed").arg(QLatin1String(what)),
        QStringLiteral("zlib %1: %2").arg(code).arg(QLatin1String(stream.msg ? stream.msg : "")));
}

} // namespace

struct Inflater::State {
    z_stream stream {};
    // Set only when the init call succeeded. The destructor and feed() both check it, so a failed
    // init surfaces as an error from feed().
    bool ready = false;
    QByteArray out = QByteArray(kOutBlock, Qt::Uninitialized);
    ~State()
    {
        if (ready)
            inflateEnd(&stream);
    }
};

Inflater::Inflater()
    : m_state(std::make_unique<State>())
{
    m_state->ready = inflateInit(&m_state->stream) == Z_OK;
}

Inflater::~Inflater() = default;

Status Inflater::feed(const char *data, std::size_t size, const ByteSink &sink)
{
    z_stream &z = m_state->stream;
    if (!m_state->ready)
        return makeError(ErrorCode::Internal, QStringLiteral("MODE Z: zlib could not be set up"));
    // Once finished, any non-empty input is an error, but an empty feed still succeeds.
    if (m_finished && size > 0)
        return makeError(ErrorCode::InvalidData, QStringLiteral("MODE Z: data after the end of the stream"));
    while (size > 0) {
        // avail_in is a uInt, so any input above UINT_MAX is fed in several turns of the outer
        // loop.
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data)); // zlib does not write its input
        z.avail_in = chunk;
        do {
            z.next_out = reinterpret_cast<Bytef *>(m_state->out.data());
            z.avail_out = static_cast<uInt>(kOutBlock);
            const int rc = inflate(&z, Z_NO_FLUSH);
            // Z_BUF_ERROR only means no progress was possible with these buffers, so it is not
            // fatal.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return zlibError("inflate", z, rc);
            const std::size_t produced = kOutBlock - z.avail_out;
            if (produced > 0)
                if (Status written = sink(m_state->out.constData(), produced); !written)
                    return written;
            if (rc == Z_STREAM_END) {
                m_finished = true;
                // The stream ended while input was still left in this chunk: those bytes are
                // trailing data.
                if (z.avail_in > 0)
                    return makeError(
                        ErrorCode::InvalidData, QStringLiteral("MODE Z: data after the end of the stream"));
                break;
            }
            if (rc == Z_BUF_ERROR && produced == 0)
                break; // needs more input
        } while (z.avail_out == 0 || z.avail_in > 0);
        data += chunk;
        size -= chunk;
    }
    return Status::success();
}

struct Deflater::State {
    z_stream stream {};
    bool ready = false;
    QByteArray out = QByteArray(kOutBlock, Qt::Uninitialized);
    ~State()
    {
        if (ready)
            deflateEnd(&stream);
    }
};

Deflater::Deflater()
    : m_state(std::make_unique<State>())
{
    // Level 6 is zlib's default: most of the gain, little of the cost.
    m_state->ready = deflateInit(&m_state->stream, Z_DEFAULT_COMPRESSION) == Z_OK;
}

Deflater::~Deflater() = default;

Status Deflater::feed(const char *data, std::size_t size, bool finish, const ByteSink &sink)
{
    z_stream &z = m_state->stream;
    if (!m_state->ready)
        return makeError(ErrorCode::Internal, QStringLiteral("MODE Z: zlib could not be set up"));
    for (;;) {
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
        // Z_FINISH goes only with the final chunk, so a large input is finished exactly once.
        const bool last = finish && chunk == size;
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data)); // zlib does not write its input
        z.avail_in = chunk;
        int rc = Z_OK;
        do {
            z.next_out = reinterpret_cast<Bytef *>(m_state->out.data());
            z.avail_out = static_cast<uInt>(kOutBlock);
            rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            // Only Z_STREAM_ERROR is fatal here; Z_BUF_ERROR just means nothing could be done.
            if (rc == Z_STREAM_ERROR)
                return zlibError("deflate", z, rc);
            const std::size_t produced = kOutBlock - z.avail_out;
            if (produced > 0)
                if (Status written = sink(m_state->out.constData(), produced); !written)
                    return written;
        } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
        data += chunk;
        size -= chunk;
        // With size 0 and finish set, the loop runs once with an empty chunk: feed(nullptr, 0,
        // true, sink) still writes the stream's end.
        if (size == 0)
            return Status::success();
    }
}

} // namespace travesko::ftp
