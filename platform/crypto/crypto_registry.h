#pragma once
// The hashes and ciphers of the encrypted file format, by the index that rules
// store: hash index 0..9 and cipher index 0..18. Adapters put Crypto++ (and our
// own algorithms) behind HashFunction and BlockCipher; the chaining mode lives
// in cbc_short_block.h. Also the CRC-32 of the checksum list (zlib).

#include "platform/compat/result.h"
#include "platform/crypto/block_cipher.h"
#include "platform/crypto/hash_function.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace travesko::crypto {

// Key-derivation hash index: 0 SHA-1, 1 SHA-256, 2 SHA-384, 3 SHA-512, 4 MD4,
// 5 MD5, 6 Tiger, 7 RIPEMD-128, 8 RIPEMD-160, 9 HAVAL (256 bits, 5 passes).
inline constexpr int kHashCount = 10;

struct HashInfo {
    const char *name;
    std::size_t digestBits;
};

// nullptr for an index outside 0..kHashCount-1.
const HashInfo *hashInfo(int index);
// A fresh hash; fails for an index outside the table or an algorithm this
// build does not carry.
Result<std::unique_ptr<HashFunction>> createHash(int index);

// The standard CRC-32 (ISO 3309, as zlib computes it); the digest is the four
// bytes most significant first, so its hex text reads like "CBF43926".
std::unique_ptr<HashFunction> createCrc32();

// A keyed stream cipher; encryption and decryption are the same operation.
class StreamCipher {
public:
    virtual ~StreamCipher() = default;
    virtual void process(std::span<std::uint8_t> data) = 0; // in place
};

// Cipher index: 0 Blowfish, 1 CAST-128, 2 CAST-256, 3 DES, 4 Triple DES, 5 ICE,
// 6 Thin-ICE, 7 ICE-2, 8 IDEA, 9 MARS, 10 MISTY1, 11 RC2, 12 RC4, 13 RC5, 14 RC6,
// 15 Rijndael, 16 Serpent, 17 TEA, 18 Twofish.
inline constexpr int kCipherCount = 19;

struct CipherInfo {
    const char *name;
    std::size_t blockSize; // bytes; 0 for the stream cipher (RC4)
    std::size_t maxKeyBits; // the largest key the format hands this cipher
};

// nullptr for an index outside 0..kCipherCount-1.
const CipherInfo *cipherInfo(int index);

// Keys a block cipher with `key` (1 .. maxKeyBits/8 bytes); a key of another
// length than the algorithm's own is shaped as the table in the .cpp says.
// Fails for an index outside the table, for RC4, for a key of a bad length,
// or for an algorithm this build does not carry.
Result<std::unique_ptr<BlockCipher>> createBlockCipher(int index, std::span<const std::uint8_t> key);
// The same for the stream cipher (RC4, index 12); every other index fails.
Result<std::unique_ptr<StreamCipher>> createStreamCipher(int index, std::span<const std::uint8_t> key);

} // namespace travesko::crypto
