#include "platform/crypto/crypto_registry.h"

#include "platform/crypto/haval.h"
#include "platform/crypto/ice.h"
#include "platform/crypto/misty1.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1 // MD4, MD5 and RC4 live in Weak1
#include <crypto++/arc4.h>
#include <crypto++/argnames.h>
#include <crypto++/blowfish.h>
#include <crypto++/cast.h>
#include <crypto++/des.h>
#include <crypto++/idea.h>
#include <crypto++/mars.h>
#include <crypto++/md4.h>
#include <crypto++/md5.h>
#include <crypto++/rc2.h>
#include <crypto++/rc5.h>
#include <crypto++/rc6.h>
#include <crypto++/rijndael.h>
#include <crypto++/ripemd.h>
#include <crypto++/secblock.h>
#include <crypto++/serpent.h>
#include <crypto++/sha.h>
#include <crypto++/tea.h>
#include <crypto++/tiger.h>
#include <crypto++/twofish.h>

#include <zlib.h>

#include <QString>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <initializer_list>

namespace travesko::crypto {
namespace {

using Bytes = std::span<const std::uint8_t>;

// ---------------------------------------------------------------- hashes

template <class H> class CryptoppHash final : public HashFunction {
public:
    std::size_t digestSize() const override { return H::DIGESTSIZE; }
    void update(std::span<const std::uint8_t> data) override { m_hash.Update(data.data(), data.size()); }
    std::vector<std::uint8_t> final() override
    {
        std::vector<std::uint8_t> digest(H::DIGESTSIZE);
        m_hash.Final(digest.data()); // Crypto++ restarts the hash here
        return digest;
    }

private:
    H m_hash;
};

class Crc32 final : public HashFunction {
public:
    std::size_t digestSize() const override { return 4; }
    void update(std::span<const std::uint8_t> data) override
    {
        // zlib takes a uInt length; feed huge spans in slices.
        const std::uint8_t *p = data.data();
        std::size_t left = data.size();
        while (left > 0) {
            const uInt n = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
            m_crc = ::crc32(m_crc, p, n);
            p += n;
            left -= n;
        }
    }
    std::vector<std::uint8_t> final() override
    {
        const uLong c = m_crc;
        m_crc = ::crc32(0L, Z_NULL, 0);
        return { static_cast<std::uint8_t>(c >> 24), static_cast<std::uint8_t>(c >> 16),
            static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c) };
    }

private:
    uLong m_crc = ::crc32(0L, Z_NULL, 0);
};

// HAVAL-256/5 is in none of the libraries Debian carries: our own class.
Result<std::unique_ptr<HashFunction>> makeHaval()
{
    auto haval = Haval::create(256, 5);
    if (!haval)
        return haval.error();
    return std::unique_ptr<HashFunction>(std::move(haval.value()));
}

struct HashEntry {
    HashInfo info;
    std::function<Result<std::unique_ptr<HashFunction>>()> make;
};

template <class H> Result<std::unique_ptr<HashFunction>> makeCryptopp()
{
    return std::unique_ptr<HashFunction>(std::make_unique<CryptoppHash<H>>());
}

const std::array<HashEntry, kHashCount> &hashTable()
{
    static const std::array<HashEntry, kHashCount> table { {
        { { "SHA-1", 160 }, makeCryptopp<CryptoPP::SHA1> },
        { { "SHA-256", 256 }, makeCryptopp<CryptoPP::SHA256> },
        { { "SHA-384", 384 }, makeCryptopp<CryptoPP::SHA384> },
        { { "SHA-512", 512 }, makeCryptopp<CryptoPP::SHA512> },
        { { "MD4", 128 }, makeCryptopp<CryptoPP::Weak1::MD4> },
        { { "MD5", 128 }, makeCryptopp<CryptoPP::Weak1::MD5> },
        { { "Tiger", 192 }, makeCryptopp<CryptoPP::Tiger> },
        { { "RIPEMD-128", 128 }, makeCryptopp<CryptoPP::RIPEMD128> },
        { { "RIPEMD-160", 160 }, makeCryptopp<CryptoPP::RIPEMD160> },
        { { "HAVAL-256/5", 256 }, makeHaval },
    } };
    return table;
}

// ---------------------------------------------------------------- ciphers

// How a Crypto++ cipher takes its key: through the checked SetKey, or straight
// into the algorithm's key schedule when the algorithm itself defines lengths
// that Crypto++'s length check refuses (RC6 and MARS take any whole number of
// 32-bit words; Crypto++ only admits 16, 24 and 32 bytes).
enum class Keying { Checked, Unchecked };

template <class C> class CryptoppBlockCipher final : public BlockCipher {
public:
    CryptoppBlockCipher(Bytes key, Keying keying, const CryptoPP::NameValuePairs &params)
    {
        if (keying == Keying::Checked) {
            m_enc.SetKey(key.data(), key.size(), params);
            m_dec.SetKey(key.data(), key.size(), params);
        } else {
            m_enc.UncheckedSetKey(key.data(), static_cast<unsigned>(key.size()), params);
            m_dec.UncheckedSetKey(key.data(), static_cast<unsigned>(key.size()), params);
        }
    }
    std::size_t blockSize() const override { return C::BLOCKSIZE; }
    void encryptBlock(const std::uint8_t *in, std::uint8_t *out) const override { m_enc.ProcessBlock(in, out); }
    void decryptBlock(const std::uint8_t *in, std::uint8_t *out) const override { m_dec.ProcessBlock(in, out); }

private:
    typename C::Encryption m_enc;
    typename C::Decryption m_dec;
};

class Arc4 final : public StreamCipher {
public:
    explicit Arc4(Bytes key) { m_rc4.SetKey(key.data(), key.size()); }
    void process(std::span<std::uint8_t> data) override { m_rc4.ProcessData(data.data(), data.data(), data.size()); }

private:
    CryptoPP::Weak1::ARC4 m_rc4; // plain RC4: no key-stream bytes dropped
};

using BlockResult = Result<std::unique_ptr<BlockCipher>>;

template <class C>
BlockResult cryptopp(
    Bytes key, Keying keying = Keying::Checked, const CryptoPP::NameValuePairs &params = CryptoPP::g_nullNameValuePairs)
{
    return std::unique_ptr<BlockCipher>(std::make_unique<CryptoppBlockCipher<C>>(key, keying, params));
}

// `key` followed by zero bytes up to the smallest of `sizes` that holds it.
CryptoPP::SecByteBlock zeroPadded(Bytes key, std::initializer_list<std::size_t> sizes)
{
    std::size_t size = key.size();
    for (std::size_t s : sizes) {
        if (s >= key.size()) {
            size = s;
            break;
        }
    }
    CryptoPP::SecByteBlock out(size);
    std::memset(out.data(), 0, out.size());
    std::copy(key.begin(), key.end(), out.begin());
    return out;
}

Bytes asBytes(const CryptoPP::SecByteBlock &b) { return { b.data(), b.size() }; }

// ICE, Thin-ICE, ICE-2 and MISTY1 are in none of the libraries Debian carries:
// our own classes.
template <class C> BlockResult ours(Result<std::unique_ptr<C>> made)
{
    if (!made)
        return made.error();
    return std::unique_ptr<BlockCipher>(std::move(made.value()));
}

struct CipherEntry {
    CipherInfo info;
    std::function<BlockResult(Bytes)> make; // empty for RC4
};

// The key table. The format derives a key of min(maxKeyBits, digest bits) bits
// (digests give 16, 20, 24, 32, 48 or 64 bytes); each row says how a key of a
// length that is not one of the algorithm's own lengths becomes its key.
//
//  #  cipher      block  max key  key handling
//  0  Blowfish      8     448     any length 4..56 bytes, taken as it is
//  1  CAST-128      8     128     16 bytes (every digest is at least that long)
//  2  CAST-256     16     256     16..32 bytes; RFC 2612 pads with zeros to 256 bits
//  3  DES           8      64     8 bytes; the parity bits are ignored
//  4  Triple DES    8     192     zero-padded to 24 bytes: K1 | K2 | K3, E-D-E
//                                 (a 16-byte key therefore has K3 = 0, not K3 = K1)
//  5  ICE           8      64     8 bytes
//  6  Thin-ICE      8      64     8 bytes
//  7  ICE-2         8     128     16 bytes
//  8  IDEA          8     128     16 bytes
//  9  MARS         16    1248     whole 32-bit words through MARS's own key schedule
//                                 (n = 4..14 words); the AES-round MARS that we run
//                                 holds at most 14 words, so a longer key (SHA-512)
//                                 keeps its first 56 bytes
// 10  MISTY1        8     128     16 bytes
// 11  RC2           8    1024     any length 1..128 bytes, effective key bits 1024
// 12  RC4      stream    2048     any length 1..256 bytes
// 13  RC5           8    2048     any length up to 255 bytes; RC5-32/12 (12 rounds)
// 14  RC6          16    2048     any length up to 255 bytes; RC6-32/20
// 15  Rijndael     16     256     zero-padded to 16, 24 or 32 bytes (AES-128/192/256)
// 16  Serpent      16     256     Serpent's own rule: a short key gets a 1 bit and
//                                 zeros up to 256 bits
// 17  TEA           8     128     16 bytes, 32 cycles, big-endian words
// 18  Twofish      16     256     zero-padded to 16, 24 or 32 bytes (Twofish's rule)
const std::array<CipherEntry, kCipherCount> &cipherTable()
{
    using namespace CryptoPP;
    static const std::array<CipherEntry, kCipherCount> table { {
        { { "Blowfish", 8, 448 }, [](Bytes k) { return cryptopp<Blowfish>(k); } },
        { { "CAST-128", 8, 128 }, [](Bytes k) { return cryptopp<CAST128>(k); } },
        { { "CAST-256", 16, 256 }, [](Bytes k) { return cryptopp<CAST256>(k); } },
        { { "DES", 8, 64 }, [](Bytes k) { return cryptopp<DES>(k); } },
        { { "Triple DES", 8, 192 }, [](Bytes k) { return cryptopp<DES_EDE3>(asBytes(zeroPadded(k, { 24 }))); } },
        { { "ICE", 8, 64 }, [](Bytes k) { return ours(Ice::create(Ice::kStandard, k)); } },
        { { "Thin-ICE", 8, 64 }, [](Bytes k) { return ours(Ice::create(Ice::kThinIce, k)); } },
        { { "ICE-2", 8, 128 }, [](Bytes k) { return ours(Ice::create(Ice::kIce2, k)); } },
        { { "IDEA", 8, 128 }, [](Bytes k) { return cryptopp<IDEA>(k); } },
        { { "MARS", 16, 1248 },
            [](Bytes k) -> BlockResult {
                if (k.size() % 4 != 0 || k.size() < 16)
                    return makeError(ErrorCode::InvalidArgument,
                        QStringLiteral("MARS key of %1 bytes is not 4 to 14 whole words.").arg(k.size()));
                return cryptopp<MARS>(k.first(std::min<std::size_t>(k.size(), 56)), Keying::Unchecked);
            } },
        { { "MISTY1", 8, 128 }, [](Bytes k) { return ours(Misty1::create(k)); } },
        { { "RC2", 8, 1024 },
            [](Bytes k) {
                return cryptopp<RC2>(k, Keying::Checked, MakeParameters(Name::EffectiveKeyLength(), 1024));
            } },
        { { "RC4", 0, 2048 }, {} },
        { { "RC5", 8, 2048 },
            [](Bytes k) { return cryptopp<RC5>(k, Keying::Checked, MakeParameters(Name::Rounds(), 12)); } },
        { { "RC6", 16, 2048 },
            [](Bytes k) { return cryptopp<RC6>(k, Keying::Unchecked, MakeParameters(Name::Rounds(), 20)); } },
        { { "Rijndael", 16, 256 },
            [](Bytes k) {
                return cryptopp<Rijndael>(asBytes(zeroPadded(k, { 16, 24, 32 })));
            } },
        { { "Serpent", 16, 256 },
            [](Bytes k) {
                // Written out so that Crypto++'s 16/24/32-byte check accepts it; the
                // result is the algorithm's own padding of the short key.
                CryptoPP::SecByteBlock full = zeroPadded(k, { 32 });
                if (k.size() < 32)
                    full[k.size()] = 0x01;
                return cryptopp<Serpent>(asBytes(full));
            } },
        { { "TEA", 8, 128 }, [](Bytes k) { return cryptopp<TEA>(k); } },
        { { "Twofish", 16, 256 },
            [](Bytes k) {
                return cryptopp<Twofish>(asBytes(zeroPadded(k, { 16, 24, 32 })));
            } },
    } };
    return table;
}

Error badIndex(const char *what, int index)
{
    return makeError(
        ErrorCode::InvalidArgument, QStringLiteral("%1 index %2 is out of range.").arg(QLatin1String(what)).arg(index));
}

} // namespace

const HashInfo *hashInfo(int index)
{
    if (index < 0 || index >= kHashCount)
        return nullptr;
    return &hashTable()[static_cast<std::size_t>(index)].info;
}

Result<std::unique_ptr<HashFunction>> createHash(int index)
{
    if (!hashInfo(index))
        return badIndex("Hash", index);
    return hashTable()[static_cast<std::size_t>(index)].make();
}

std::unique_ptr<HashFunction> createCrc32() { return std::make_unique<Crc32>(); }

const CipherInfo *cipherInfo(int index)
{
    if (index < 0 || index >= kCipherCount)
        return nullptr;
    return &cipherTable()[static_cast<std::size_t>(index)].info;
}

Result<std::unique_ptr<BlockCipher>> createBlockCipher(int index, std::span<const std::uint8_t> key)
{
    const CipherInfo *info = cipherInfo(index);
    if (!info)
        return badIndex("Cipher", index);
    const CipherEntry &entry = cipherTable()[static_cast<std::size_t>(index)];
    if (!entry.make)
        return makeError(
            ErrorCode::InvalidArgument, QStringLiteral("%1 is not a block cipher.").arg(QLatin1String(info->name)));
    if (key.empty() || key.size() * 8 > info->maxKeyBits)
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("%1 key of %2 bytes is out of range.").arg(QLatin1String(info->name)).arg(key.size()));
    try {
        return entry.make(key);
    } catch (const CryptoPP::Exception &e) {
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("%1 refused its key.").arg(QLatin1String(info->name)), QString::fromStdString(e.what()));
    }
}

Result<std::unique_ptr<StreamCipher>> createStreamCipher(int index, std::span<const std::uint8_t> key)
{
    const CipherInfo *info = cipherInfo(index);
    if (!info)
        return badIndex("Cipher", index);
    if (info->blockSize != 0)
        return makeError(
            ErrorCode::InvalidArgument, QStringLiteral("%1 is not a stream cipher.").arg(QLatin1String(info->name)));
    if (key.empty() || key.size() * 8 > info->maxKeyBits)
        return makeError(
            ErrorCode::InvalidArgument, QStringLiteral("RC4 key of %1 bytes is out of range.").arg(key.size()));
    return std::unique_ptr<StreamCipher>(std::make_unique<Arc4>(key));
}

} // namespace travesko::crypto
