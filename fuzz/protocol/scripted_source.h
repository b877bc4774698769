#pragma once
// The bytes of a fuzz input as a peer's stream for the shared reply reader:
// handed out in pieces of at most `piece` bytes (so a line may arrive split
// anywhere), then the peer's orderly end.
#include "platform/net/connection.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace travesko::fuzz {

class ScriptedSource final : public net::ByteSource {
public:
    ScriptedSource(const uint8_t *data, std::size_t size, std::size_t piece)
        : m_data(data)
        , m_size(size)
        , m_piece(piece)
    {
    }

    Result<std::size_t> readSome(char *buffer, std::size_t size, int /*timeoutMs*/) override
    {
        const std::size_t n = std::min({ size, m_piece, m_size - m_pos });
        if (n > 0)
            std::memcpy(buffer, m_data + m_pos, n);
        m_pos += n;
        return n;
    }

private:
    const uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_piece;
    std::size_t m_pos = 0;
};

} // namespace travesko::fuzz
