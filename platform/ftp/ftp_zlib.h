#pragma once
// MODE Z (draft-preston-ftpext-deflate): the data connection carries one zlib
// stream (RFC 1950) per transfer. These wrap zlib's z_stream for the transfer
// loops; output goes to a sink in blocks of at most the output buffer's size.

#include "platform/compat/result.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace travesko::ftp {

using ByteSink = std::function<Status(const char *data, std::size_t size)>;

class Inflater {
public:
    Inflater();
    ~Inflater();
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    // Feeds compressed bytes; plain bytes go to `sink`. Bytes after the end of
    // the stream are an error.
    Status feed(const char *data, std::size_t size, const ByteSink &sink);
    // True once the stream's end (with its checksum) was seen: only then is
    // the transfer complete.
    bool finished() const { return m_finished; }

private:
    struct State;
    std::unique_ptr<State> m_state;
    bool m_finished = false;
};

class Deflater {
public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    // Feeds plain bytes; compressed bytes go to `sink`. `finish` ends the stream.
    Status feed(const char *data, std::size_t size, bool finish, const ByteSink &sink);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace travesko::ftp
