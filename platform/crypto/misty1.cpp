#include "platform/crypto/misty1.h"

#include <QString>

#include <cstring>

// RFC 2994: a Feistel network of eight rounds of FO (itself a three-round
// network of FI, which uses the S-boxes S7 and S9), with key-dependent linear
// FL layers every second round; the key schedule expands the 128-bit key
// through FI.

namespace travesko::crypto {
namespace {

// S7 and S9 from their algebraic normal form as the MISTY1 paper gives it:
// S7 is cubic and S9 quadratic over GF(2); x0 and y0 are the least
// significant input and output bits. RFC 2994 lists the same boxes as tables.
constexpr unsigned s7(unsigned v)
{
    unsigned x[7] = {};
    for (int i = 0; i < 7; ++i)
        x[i] = (v >> i) & 1;
    const unsigned y[7] = {
        x[0] ^ (x[1] & x[3]) ^ (x[0] & x[3] & x[4]) ^ (x[1] & x[5]) ^ (x[0] & x[2] & x[5]) ^ (x[4] & x[5])
            ^ (x[0] & x[1] & x[6]) ^ (x[2] & x[6]) ^ (x[0] & x[5] & x[6]) ^ (x[3] & x[5] & x[6]) ^ 1,
        (x[0] & x[2]) ^ (x[0] & x[4]) ^ (x[3] & x[4]) ^ (x[1] & x[5]) ^ (x[2] & x[4] & x[5]) ^ x[6] ^ (x[0] & x[6])
            ^ (x[3] & x[6]) ^ (x[2] & x[3] & x[6]) ^ (x[1] & x[4] & x[6]) ^ (x[0] & x[5] & x[6]) ^ 1,
        (x[1] & x[2]) ^ (x[0] & x[2] & x[3]) ^ x[4] ^ (x[1] & x[4]) ^ (x[0] & x[1] & x[4]) ^ (x[0] & x[5])
            ^ (x[0] & x[4] & x[5]) ^ (x[3] & x[4] & x[5]) ^ (x[1] & x[6]) ^ (x[3] & x[6]) ^ (x[0] & x[3] & x[6])
            ^ (x[4] & x[6]) ^ (x[2] & x[4] & x[6]),
        x[0] ^ x[1] ^ (x[0] & x[1] & x[2]) ^ (x[0] & x[3]) ^ (x[2] & x[4]) ^ (x[1] & x[4] & x[5]) ^ (x[2] & x[6])
            ^ (x[1] & x[3] & x[6]) ^ (x[0] & x[4] & x[6]) ^ (x[5] & x[6]) ^ 1,
        (x[2] & x[3]) ^ (x[0] & x[4]) ^ (x[1] & x[3] & x[4]) ^ x[5] ^ (x[2] & x[5]) ^ (x[1] & x[2] & x[5])
            ^ (x[0] & x[3] & x[5]) ^ (x[1] & x[6]) ^ (x[1] & x[5] & x[6]) ^ (x[4] & x[5] & x[6]) ^ 1,
        x[0] ^ x[1] ^ x[2] ^ (x[0] & x[1] & x[2]) ^ (x[0] & x[3]) ^ (x[1] & x[2] & x[3]) ^ (x[1] & x[4])
            ^ (x[0] & x[2] & x[4]) ^ (x[0] & x[5]) ^ (x[0] & x[1] & x[5]) ^ (x[3] & x[5]) ^ (x[0] & x[6])
            ^ (x[2] & x[5] & x[6]),
        (x[0] & x[1]) ^ x[3] ^ (x[0] & x[3]) ^ (x[2] & x[3] & x[4]) ^ (x[0] & x[5]) ^ (x[2] & x[5]) ^ (x[3] & x[5])
            ^ (x[1] & x[3] & x[5]) ^ (x[1] & x[6]) ^ (x[1] & x[2] & x[6]) ^ (x[0] & x[3] & x[6]) ^ (x[4] & x[6])
            ^ (x[2] & x[5] & x[6]),
    };
    unsigned out = 0;
    for (int i = 0; i < 7; ++i)
        out |= y[i] << i;
    return out;
}

constexpr unsigned s9(unsigned v)
{
    unsigned x[9] = {};
    for (int i = 0; i < 9; ++i)
        x[i] = (v >> i) & 1;
    const unsigned y[9] = {
        (x[0] & x[4]) ^ (x[0] & x[5]) ^ (x[1] & x[5]) ^ (x[1] & x[6]) ^ (x[2] & x[6]) ^ (x[2] & x[7]) ^ (x[3] & x[7])
            ^ (x[3] & x[8]) ^ (x[4] & x[8]) ^ 1,
        (x[0] & x[2]) ^ x[3] ^ (x[1] & x[3]) ^ (x[2] & x[3]) ^ (x[3] & x[4]) ^ (x[4] & x[5]) ^ (x[0] & x[6])
            ^ (x[2] & x[6]) ^ x[7] ^ (x[0] & x[8]) ^ (x[3] & x[8]) ^ (x[5] & x[8]) ^ 1,
        (x[0] & x[1]) ^ (x[1] & x[3]) ^ x[4] ^ (x[0] & x[4]) ^ (x[2] & x[4]) ^ (x[3] & x[4]) ^ (x[4] & x[5])
            ^ (x[0] & x[6]) ^ (x[5] & x[6]) ^ (x[1] & x[7]) ^ (x[3] & x[7]) ^ x[8],
        x[0] ^ (x[1] & x[2]) ^ (x[2] & x[4]) ^ x[5] ^ (x[1] & x[5]) ^ (x[3] & x[5]) ^ (x[4] & x[5]) ^ (x[5] & x[6])
            ^ (x[1] & x[7]) ^ (x[6] & x[7]) ^ (x[2] & x[8]) ^ (x[4] & x[8]),
        x[1] ^ (x[0] & x[3]) ^ (x[2] & x[3]) ^ (x[0] & x[5]) ^ (x[3] & x[5]) ^ x[6] ^ (x[2] & x[6]) ^ (x[4] & x[6])
            ^ (x[5] & x[6]) ^ (x[6] & x[7]) ^ (x[2] & x[8]) ^ (x[7] & x[8]),
        x[2] ^ (x[0] & x[3]) ^ (x[1] & x[4]) ^ (x[3] & x[4]) ^ (x[1] & x[6]) ^ (x[4] & x[6]) ^ x[7] ^ (x[3] & x[7])
            ^ (x[5] & x[7]) ^ (x[6] & x[7]) ^ (x[0] & x[8]) ^ (x[7] & x[8]),
        (x[0] & x[1]) ^ x[3] ^ (x[1] & x[4]) ^ (x[2] & x[5]) ^ (x[4] & x[5]) ^ (x[2] & x[7]) ^ (x[5] & x[7]) ^ x[8]
            ^ (x[0] & x[8]) ^ (x[4] & x[8]) ^ (x[6] & x[8]) ^ (x[7] & x[8]) ^ 1,
        x[1] ^ (x[0] & x[1]) ^ (x[1] & x[2]) ^ (x[2] & x[3]) ^ (x[0] & x[4]) ^ x[5] ^ (x[1] & x[6]) ^ (x[3] & x[6])
            ^ (x[0] & x[7]) ^ (x[4] & x[7]) ^ (x[6] & x[7]) ^ (x[1] & x[8]) ^ 1,
        x[0] ^ (x[0] & x[1]) ^ (x[1] & x[2]) ^ x[4] ^ (x[0] & x[5]) ^ (x[2] & x[5]) ^ (x[3] & x[6]) ^ (x[5] & x[6])
            ^ (x[0] & x[7]) ^ (x[0] & x[8]) ^ (x[3] & x[8]) ^ (x[6] & x[8]) ^ 1,
    };
    unsigned out = 0;
    for (int i = 0; i < 9; ++i)
        out |= y[i] << i;
    return out;
}

template <std::size_t N, unsigned (*Box)(unsigned)> constexpr std::array<std::uint16_t, N> tabulate()
{
    std::array<std::uint16_t, N> table {};
    for (unsigned i = 0; i < N; ++i)
        table[i] = std::uint16_t(Box(i));
    return table;
}

constexpr auto kS7 = tabulate<128, s7>();
constexpr auto kS9 = tabulate<512, s9>();

// Both boxes are permutations (RFC 2994 relies on FI being invertible). One
// pass, so that compilers with a low constant-evaluation budget accept it.
template <std::size_t N> constexpr bool isPermutation(const std::array<std::uint16_t, N> &table)
{
    std::array<bool, N> seen {};
    for (const std::uint16_t value : table) {
        if (value >= N || seen[value])
            return false;
        seen[value] = true;
    }
    return true;
}
static_assert(isPermutation(kS7) && isPermutation(kS9));

// Function FI (RFC 2994 section 2.3): the 16-bit input as 9 high and 7 low
// bits; the key's top 7 bits go into the 7-bit half, its low 9 bits into the
// 9-bit half.
std::uint16_t fi(std::uint16_t in, std::uint16_t key)
{
    unsigned d9 = in >> 7;
    unsigned d7 = in & 0x7f;
    d9 = kS9[d9] ^ d7;
    d7 = (kS7[d7] ^ d9) & 0x7f;
    d7 ^= key >> 9;
    d9 ^= key & 0x1ff;
    d9 = kS9[d9] ^ d7;
    return std::uint16_t((d7 << 9) | d9);
}

std::uint64_t loadBigEndian64(const std::uint8_t *p)
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

void storeBigEndian64(std::uint64_t v, std::uint8_t *p)
{
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = std::uint8_t(v);
}

} // namespace

Result<std::unique_ptr<Misty1>> Misty1::create(std::span<const std::uint8_t> key)
{
    if (key.size() != kKeySize)
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("MISTY1: the key must be %1 bytes, not %2").arg(kKeySize).arg(key.size()));
    return std::unique_ptr<Misty1>(new Misty1(key));
}

// Key scheduling part (RFC 2994 section 2.2).
Misty1::Misty1(std::span<const std::uint8_t> key)
{
    for (std::size_t i = 0; i < 8; ++i)
        m_ek[i] = std::uint16_t((key[2 * i] << 8) | key[2 * i + 1]);
    for (std::size_t i = 0; i < 8; ++i)
        m_ek[i + 8] = fi(m_ek[i], m_ek[(i + 1) % 8]);
}

Misty1::~Misty1() { explicit_bzero(m_ek.data(), sizeof m_ek); }

std::uint32_t Misty1::fo(std::uint32_t in, unsigned k) const
{
    std::uint16_t t0 = std::uint16_t(in >> 16);
    std::uint16_t t1 = std::uint16_t(in);
    t0 ^= m_ek[k];
    t0 = fi(t0, m_ek[(k + 5) % 8 + 8]);
    t0 ^= t1;
    t1 ^= m_ek[(k + 2) % 8];
    t1 = fi(t1, m_ek[(k + 1) % 8 + 8]);
    t1 ^= t0;
    t0 ^= m_ek[(k + 7) % 8];
    t0 = fi(t0, m_ek[(k + 3) % 8 + 8]);
    t0 ^= t1;
    t1 ^= m_ek[(k + 4) % 8];
    return (std::uint32_t(t1) << 16) | t0;
}

std::uint32_t Misty1::fl(std::uint32_t in, unsigned k) const
{
    std::uint16_t d0 = std::uint16_t(in >> 16);
    std::uint16_t d1 = std::uint16_t(in);
    if (k % 2 == 0) {
        d1 ^= d0 & m_ek[k / 2];
        d0 ^= d1 | m_ek[(k / 2 + 6) % 8 + 8];
    } else {
        d1 ^= d0 & m_ek[((k - 1) / 2 + 2) % 8 + 8];
        d0 ^= d1 | m_ek[((k - 1) / 2 + 4) % 8];
    }
    return (std::uint32_t(d0) << 16) | d1;
}

std::uint32_t Misty1::flInverse(std::uint32_t in, unsigned k) const
{
    std::uint16_t d0 = std::uint16_t(in >> 16);
    std::uint16_t d1 = std::uint16_t(in);
    if (k % 2 == 0) {
        d0 ^= d1 | m_ek[(k / 2 + 6) % 8 + 8];
        d1 ^= d0 & m_ek[k / 2];
    } else {
        d0 ^= d1 | m_ek[((k - 1) / 2 + 4) % 8];
        d1 ^= d0 & m_ek[((k - 1) / 2 + 2) % 8 + 8];
    }
    return (std::uint32_t(d0) << 16) | d1;
}

// Data randomizing part (RFC 2994 section 2.3): rounds 0 to 7 in pairs, an
// FL layer before each pair and after the last.
void Misty1::encryptBlock(const std::uint8_t *in, std::uint8_t *out) const
{
    const std::uint64_t p = loadBigEndian64(in);
    std::uint32_t d0 = std::uint32_t(p >> 32);
    std::uint32_t d1 = std::uint32_t(p);
    for (unsigned round = 0; round < 8; round += 2) {
        d0 = fl(d0, round);
        d1 = fl(d1, round + 1);
        d1 ^= fo(d0, round);
        d0 ^= fo(d1, round + 1);
    }
    d0 = fl(d0, 8);
    d1 = fl(d1, 9);
    storeBigEndian64((std::uint64_t(d1) << 32) | d0, out);
}

void Misty1::decryptBlock(const std::uint8_t *in, std::uint8_t *out) const
{
    const std::uint64_t c = loadBigEndian64(in);
    std::uint32_t d0 = std::uint32_t(c);
    std::uint32_t d1 = std::uint32_t(c >> 32);
    d0 = flInverse(d0, 8);
    d1 = flInverse(d1, 9);
    for (unsigned round = 8; round >= 2; round -= 2) {
        d0 ^= fo(d1, round - 1);
        d1 ^= fo(d0, round - 2);
        d0 = flInverse(d0, round - 2);
        d1 = flInverse(d1, round - 1);
    }
    storeBigEndian64((std::uint64_t(d0) << 32) | d1, out);
}

} // namespace travesko::crypto
