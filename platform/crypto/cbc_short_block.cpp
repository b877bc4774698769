#include "platform/crypto/cbc_short_block.h"

#include <crypto++/misc.h>

#include <QString>

#include <algorithm>
#include <cassert>

namespace travesko::crypto {

CbcShortBlock::CbcShortBlock(std::unique_ptr<BlockCipher> cipher, std::span<const std::uint8_t> iv, Direction direction)
    : m_cipher(std::move(cipher))
    , m_direction(direction)
    , m_chain(iv.begin(), iv.end())
    , m_scratch(m_chain.size())
{
    assert(m_cipher && iv.size() == m_cipher->blockSize());
}

CbcShortBlock::~CbcShortBlock() { wipe(); }

void CbcShortBlock::wipe()
{
    CryptoPP::SecureWipeBuffer(m_chain.data(), m_chain.size());
    CryptoPP::SecureWipeBuffer(m_scratch.data(), m_scratch.size());
}

Status CbcShortBlock::process(std::span<std::uint8_t> data)
{
    if (data.empty())
        return Status::success();
    if (m_ended)
        return makeError(
            ErrorCode::InvalidArgument, QStringLiteral("Chaining: data after the short final block of the message."));

    const std::size_t bs = m_chain.size();
    std::uint8_t *p = data.data();
    const std::size_t whole = data.size() / bs * bs;
    std::uint8_t *const end = p + whole;

    for (; p != end; p += bs) {
        if (m_direction == Direction::Encrypt) {
            for (std::size_t i = 0; i < bs; ++i)
                p[i] ^= m_chain[i];
            m_cipher->encryptBlock(p, p);
            std::copy(p, p + bs, m_chain.begin());
        } else {
            std::copy(p, p + bs, m_scratch.begin()); // this ciphertext block chains the next
            m_cipher->decryptBlock(p, p);
            for (std::size_t i = 0; i < bs; ++i)
                p[i] ^= m_chain[i];
            m_chain.swap(m_scratch);
        }
    }

    const std::size_t tail = data.size() - whole;
    if (tail != 0) {
        // Same in both directions: the key stream is E(last ciphertext block).
        m_cipher->encryptBlock(m_chain.data(), m_scratch.data());
        for (std::size_t i = 0; i < tail; ++i)
            p[i] ^= m_scratch[i];
        m_ended = true;
        wipe();
    }
    return Status::success();
}

} // namespace travesko::crypto
