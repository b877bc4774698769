#include "platform/crypto/haval.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstring>

// The algorithm as the HAVAL paper gives it (section numbers are the paper's):
// a message is taken in blocks of 32 little-endian words; each block runs
// through 3, 4 or 5 passes of 32 steps over eight 32-bit registers; padding
// carries the version, pass count and output length; outputs shorter than
// 256 bits fold the last three registers into the first ones.

namespace travesko::crypto {
namespace {

std::uint32_t rotr(std::uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// The first 136 words of the fractional part of pi: the first eight are the
// initial chaining value, the rest the step constants of passes 2 to 5.
// clang-format off
constexpr std::uint32_t kPiWords[136] = {
    0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344, 0xA4093822, 0x299F31D0, 0x082EFA98, 0xEC4E6C89,
    0x452821E6, 0x38D01377, 0xBE5466CF, 0x34E90C6C, 0xC0AC29B7, 0xC97C50DD, 0x3F84D5B5, 0xB5470917,
    0x9216D5D9, 0x8979FB1B, 0xD1310BA6, 0x98DFB5AC, 0x2FFD72DB, 0xD01ADFB7, 0xB8E1AFED, 0x6A267E96,
    0xBA7C9045, 0xF12C7F99, 0x24A19947, 0xB3916CF7, 0x0801F2E2, 0x858EFC16, 0x636920D8, 0x71574E69,
    0xA458FEA3, 0xF4933D7E, 0x0D95748F, 0x728EB658, 0x718BCD58, 0x82154AEE, 0x7B54A41D, 0xC25A59B5,
    0x9C30D539, 0x2AF26013, 0xC5D1B023, 0x286085F0, 0xCA417918, 0xB8DB38EF, 0x8E79DCB0, 0x603A180E,
    0x6C9E0E8B, 0xB01E8A3E, 0xD71577C1, 0xBD314B27, 0x78AF2FDA, 0x55605C60, 0xE65525F3, 0xAA55AB94,
    0x57489862, 0x63E81440, 0x55CA396A, 0x2AAB10B6, 0xB4CC5C34, 0x1141E8CE, 0xA15486AF, 0x7C72E993,
    0xB3EE1411, 0x636FBC2A, 0x2BA9C55D, 0x741831F6, 0xCE5C3E16, 0x9B87931E, 0xAFD6BA33, 0x6C24CF5C,
    0x7A325381, 0x28958677, 0x3B8F4898, 0x6B4BB9AF, 0xC4BFE81B, 0x66282193, 0x61D809CC, 0xFB21A991,
    0x487CAC60, 0x5DEC8032, 0xEF845D5D, 0xE98575B1, 0xDC262302, 0xEB651B88, 0x23893E81, 0xD396ACC5,
    0x0F6D6FF3, 0x83F44239, 0x2E0B4482, 0xA4842004, 0x69C8F04A, 0x9E1F9B5E, 0x21C66842, 0xF6E96C9A,
    0x670C9C61, 0xABD388F0, 0x6A51A0D2, 0xD8542F68, 0x960FA728, 0xAB5133A3, 0x6EEF0B6C, 0x137A3BE4,
    0xBA3BF050, 0x7EFB2A98, 0xA1F1651D, 0x39AF0176, 0x66CA593E, 0x82430E88, 0x8CEE8619, 0x456F9FB4,
    0x7D84A5C3, 0x3B8B5EBE, 0xE06F75D8, 0x85C12073, 0x401A449F, 0x56C16AA6, 0x4ED3AA62, 0x363F7706,
    0x1BFEDF72, 0x429B023D, 0x37D0D724, 0xD00A1248, 0xDB0FEAD3, 0x49F1C09B, 0x075372C9, 0x80991B7B,
    0x25D479D8, 0xF6E8DEF7, 0xE3FE501A, 0xB6794C3B, 0x976CE0BD, 0x04C006BA, 0xC1A94FB6, 0x409F60C4,
};
// clang-format on

// The five Boolean functions F1 ... F5 of seven words x6 ... x0.
struct Args {
    std::uint32_t x6, x5, x4, x3, x2, x1, x0;
};

std::uint32_t f1(const Args &a) { return (a.x1 & a.x4) ^ (a.x2 & a.x5) ^ (a.x3 & a.x6) ^ (a.x0 & a.x1) ^ a.x0; }

std::uint32_t f2(const Args &a)
{
    return (a.x1 & a.x2 & a.x3) ^ (a.x2 & a.x4 & a.x5) ^ (a.x1 & a.x2) ^ (a.x1 & a.x4) ^ (a.x2 & a.x6) ^ (a.x3 & a.x5)
        ^ (a.x4 & a.x5) ^ (a.x0 & a.x2) ^ a.x0;
}

std::uint32_t f3(const Args &a)
{
    return (a.x1 & a.x2 & a.x3) ^ (a.x1 & a.x4) ^ (a.x2 & a.x5) ^ (a.x3 & a.x6) ^ (a.x0 & a.x3) ^ a.x0;
}

std::uint32_t f4(const Args &a)
{
    return (a.x1 & a.x2 & a.x3) ^ (a.x2 & a.x4 & a.x5) ^ (a.x3 & a.x4 & a.x6) ^ (a.x1 & a.x4) ^ (a.x2 & a.x6)
        ^ (a.x3 & a.x4) ^ (a.x3 & a.x5) ^ (a.x3 & a.x6) ^ (a.x4 & a.x5) ^ (a.x4 & a.x6) ^ (a.x0 & a.x4) ^ a.x0;
}

std::uint32_t f5(const Args &a)
{
    return (a.x1 & a.x4) ^ (a.x2 & a.x5) ^ (a.x3 & a.x6) ^ (a.x0 & a.x1 & a.x2 & a.x3) ^ (a.x0 & a.x5) ^ a.x0;
}

using BooleanFunction = std::uint32_t (*)(const Args &);
constexpr BooleanFunction kFunctions[5] = { f1, f2, f3, f4, f5 };

// The permutations phi(passes, pass): which register feeds each argument
// x6 ... x0 of the pass's function.
using Phi = std::array<std::uint8_t, 7>;
constexpr Phi kPhi3[3] = { { 1, 0, 3, 5, 6, 2, 4 }, { 4, 2, 1, 0, 5, 3, 6 }, { 6, 1, 2, 3, 4, 5, 0 } };
constexpr Phi kPhi4[4]
    = { { 2, 6, 1, 4, 5, 3, 0 }, { 3, 5, 2, 0, 1, 6, 4 }, { 1, 4, 3, 6, 0, 2, 5 }, { 6, 4, 0, 5, 2, 1, 3 } };
constexpr Phi kPhi5[5] = { { 3, 4, 1, 0, 5, 2, 6 }, { 6, 2, 1, 0, 3, 4, 5 }, { 2, 6, 0, 4, 3, 1, 5 },
    { 1, 5, 3, 2, 0, 4, 6 }, { 2, 5, 0, 6, 4, 3, 1 } };

// The order in which each pass reads the 32 message words.
// clang-format off
constexpr std::uint8_t kWordOrder[5][32] = {
    {  0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,
      16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31 },
    {  5, 14, 26, 18, 11, 28,  7, 16,  0, 23, 20, 22,  1, 10,  4,  8,
      30,  3, 21,  9, 17, 24, 29,  6, 19, 12, 15, 13,  2, 25, 31, 27 },
    { 19,  9,  4, 20, 28, 17,  8, 22, 29, 14, 25, 12, 24, 30, 16, 26,
      31, 15,  7,  3,  1,  0, 18, 27, 13,  6, 21, 10, 23, 11,  5,  2 },
    { 24,  4,  0, 14,  2,  7, 28, 23, 26,  6, 30, 20, 18, 25, 19,  3,
      22, 11, 31, 21,  8, 27, 12,  9,  1, 29,  5, 15, 17, 10, 16, 13 },
    { 27,  3, 21, 26, 17, 11, 20, 29, 19,  0, 12,  7, 13,  8, 31, 10,
       5,  9, 14, 30, 18,  6, 28, 24,  2, 23, 16, 22,  4,  1, 25, 15 },
};
// clang-format on

const Phi &phiFor(unsigned passes, unsigned pass)
{
    if (passes == 3)
        return kPhi3[pass];
    if (passes == 4)
        return kPhi4[pass];
    return kPhi5[pass];
}

std::uint32_t loadLittleEndian(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

constexpr unsigned kVersion = 1;

} // namespace

Result<std::unique_ptr<Haval>> Haval::create(unsigned digestBits, unsigned passes)
{
    const bool bitsOk = digestBits >= 128 && digestBits <= 256 && digestBits % 32 == 0;
    if (!bitsOk || passes < 3 || passes > 5)
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("HAVAL: unsupported form %1 bits, %2 passes "
                           "(128, 160, 192, 224 or 256 bits; 3, 4 or 5 passes)")
                .arg(digestBits)
                .arg(passes));
    return std::unique_ptr<Haval>(new Haval(digestBits, passes));
}

Haval::Haval(unsigned digestBits, unsigned passes)
    : m_digestBits(digestBits)
    , m_passes(passes)
{
    reset();
}

Haval::~Haval() { wipe(); }

void Haval::wipe()
{
    // The input may be a salt and a passphrase (key derivation); leave nothing behind.
    explicit_bzero(m_state.data(), sizeof m_state);
    explicit_bzero(m_buffer.data(), sizeof m_buffer);
    m_buffered = 0;
    m_messageBytes = 0;
}

void Haval::reset()
{
    wipe();
    std::copy(kPiWords, kPiWords + 8, m_state.begin());
}

void Haval::update(std::span<const std::uint8_t> data)
{
    if (data.empty()) // an empty span may carry a null pointer; memcpy must not see it
        return;
    m_messageBytes += data.size();
    std::size_t offset = 0;
    if (m_buffered > 0) {
        const std::size_t take = std::min(kBlockSize - m_buffered, data.size());
        std::memcpy(m_buffer.data() + m_buffered, data.data(), take);
        m_buffered += take;
        offset = take;
        if (m_buffered < kBlockSize)
            return;
        compress(m_buffer.data());
        m_buffered = 0;
    }
    for (; data.size() - offset >= kBlockSize; offset += kBlockSize)
        compress(data.data() + offset);
    const std::size_t rest = data.size() - offset;
    if (rest > 0)
        std::memcpy(m_buffer.data(), data.data() + offset, rest);
    m_buffered = rest;
}

void Haval::compress(const std::uint8_t *block)
{
    std::uint32_t w[32];
    for (int i = 0; i < 32; ++i)
        w[i] = loadLittleEndian(block + std::ptrdiff_t(4) * i);

    // t[] are the registers; at step s the register written ("x7") is
    // t[(7 - s) mod 8] and argument xk is t[(k - s) mod 8], so the registers
    // shift by one place per step without moving any data.
    std::uint32_t t[8];
    std::copy(m_state.begin(), m_state.end(), t);
    unsigned step = 0;
    for (unsigned pass = 0; pass < m_passes; ++pass) {
        const Phi &phi = phiFor(m_passes, pass);
        const BooleanFunction f = kFunctions[pass];
        for (unsigned i = 0; i < 32; ++i, ++step) {
            auto reg = [&](unsigned k) -> std::uint32_t & { return t[(k + 8 - step % 8) % 8]; };
            const Args args { reg(phi[0]), reg(phi[1]), reg(phi[2]), reg(phi[3]), reg(phi[4]), reg(phi[5]),
                reg(phi[6]) };
            const std::uint32_t constant = pass == 0 ? 0 : kPiWords[8 + 32 * (pass - 1) + i];
            std::uint32_t &x7 = reg(7);
            x7 = rotr(f(args), 7) + rotr(x7, 11) + w[kWordOrder[pass][i]] + constant;
        }
    }
    for (int i = 0; i < 8; ++i)
        m_state[i] += t[i];
    explicit_bzero(w, sizeof w);
    explicit_bzero(t, sizeof t);
}

// Section "tailoring the output": the 256-bit result is folded to the
// requested length, each of the first words taking bit fields of the last ones.
void Haval::foldToDigestLength()
{
    auto &s = m_state;
    const std::uint32_t t4 = s[4], t5 = s[5], t6 = s[6], t7 = s[7];
    switch (m_digestBits) {
    case 128:
        s[0] += rotr((t7 & 0x000000FF) | (t6 & 0xFF000000) | (t5 & 0x00FF0000) | (t4 & 0x0000FF00), 8);
        s[1] += rotr((t7 & 0x0000FF00) | (t6 & 0x000000FF) | (t5 & 0xFF000000) | (t4 & 0x00FF0000), 16);
        s[2] += rotr((t7 & 0x00FF0000) | (t6 & 0x0000FF00) | (t5 & 0x000000FF) | (t4 & 0xFF000000), 24);
        s[3] += (t7 & 0xFF000000) | (t6 & 0x00FF0000) | (t5 & 0x0000FF00) | (t4 & 0x000000FF);
        break;
    case 160:
        s[0] += rotr((t7 & 0x3F) | (t6 & (0x7Fu << 25)) | (t5 & (0x3Fu << 19)), 19);
        s[1] += rotr((t7 & (0x3Fu << 6)) | (t6 & 0x3F) | (t5 & (0x7Fu << 25)), 25);
        s[2] += (t7 & (0x7Fu << 12)) | (t6 & (0x3Fu << 6)) | (t5 & 0x3F);
        s[3] += ((t7 & (0x3Fu << 19)) | (t6 & (0x7Fu << 12)) | (t5 & (0x3Fu << 6))) >> 6;
        s[4] += ((t7 & (0x7Fu << 25)) | (t6 & (0x3Fu << 19)) | (t5 & (0x7Fu << 12))) >> 12;
        break;
    case 192:
        s[0] += rotr((t7 & 0x1F) | (t6 & (0x3Fu << 26)), 26);
        s[1] += (t7 & (0x1Fu << 5)) | (t6 & 0x1F);
        s[2] += ((t7 & (0x3Fu << 10)) | (t6 & (0x1Fu << 5))) >> 5;
        s[3] += ((t7 & (0x1Fu << 16)) | (t6 & (0x3Fu << 10))) >> 10;
        s[4] += ((t7 & (0x1Fu << 21)) | (t6 & (0x1Fu << 16))) >> 16;
        s[5] += ((t7 & (0x3Fu << 26)) | (t6 & (0x1Fu << 21))) >> 21;
        break;
    case 224:
        s[0] += (t7 >> 27) & 0x1F;
        s[1] += (t7 >> 22) & 0x1F;
        s[2] += (t7 >> 18) & 0x0F;
        s[3] += (t7 >> 13) & 0x1F;
        s[4] += (t7 >> 9) & 0x0F;
        s[5] += (t7 >> 4) & 0x1F;
        s[6] += t7 & 0x0F;
        break;
    default: // 256: nothing to fold
        break;
    }
}

std::vector<std::uint8_t> Haval::final()
{
    // Padding: a single 1 bit (bits are taken least significant first), zeros
    // up to 944 bits modulo 1024, then 3 bits version, 3 bits passes, 10 bits
    // output length, and the message length in bits as 64 bits, little-endian.
    const std::uint64_t messageBits = m_messageBytes * 8;
    std::uint8_t tail[2 * kBlockSize] = {};
    const std::size_t padTo = m_buffered < 118 ? 118 : 118 + kBlockSize;
    std::memcpy(tail, m_buffer.data(), m_buffered);
    tail[m_buffered] = 0x01;
    tail[padTo] = std::uint8_t(((m_digestBits & 0x3) << 6) | ((m_passes & 0x7) << 3) | kVersion);
    tail[padTo + 1] = std::uint8_t(m_digestBits >> 2);
    for (int i = 0; i < 8; ++i)
        tail[padTo + 2 + i] = std::uint8_t(messageBits >> (8 * i));
    compress(tail);
    if (padTo > 118)
        compress(tail + kBlockSize);
    explicit_bzero(tail, sizeof tail);

    foldToDigestLength();
    std::vector<std::uint8_t> digest(digestSize());
    for (std::size_t i = 0; i < digest.size(); ++i)
        digest[i] = std::uint8_t(m_state[i / 4] >> (8 * (i % 4)));
    reset();
    return digest;
}

} // namespace travesko::crypto
