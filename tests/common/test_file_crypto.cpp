// Encrypted files: round trips of every cipher at the lengths around a block,
// the header layout, openssl as an outside decrypter (key derived here with
// Qt's own hashes), wrong passphrases; and the checksum side files.

#include "common/checksums/checksum_files.h"
#include "common/checksums/checksums.h"
#include "common/checksums/file_crypto.h"
#include "platform/crypto/cbc_short_block.h"
#include "platform/crypto/crypto_registry.h"
#include "tests/common/checksum_test_support.h"
#include "tests/support/test_paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <string_view>

using namespace travesko;
using travesko::test::pseudoRandom;
using travesko::test::readFile;
using travesko::test::runTool;
using travesko::test::writeFile;

namespace {

// Turns the hex text of the vector table into raw bytes for keys and blocks.
QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

// Views the array's storage as unsigned bytes without copying, so the span is valid only while the
// array lives unchanged. It hands salts and keys to the crypto calls.
std::span<const std::uint8_t> bytes(const QByteArray &b)
{
    return { reinterpret_cast<const std::uint8_t *>(b.constData()), static_cast<std::size_t>(b.size()) };
}

// The algorithms another branch of the tree supplies may not be in this build yet.
bool available(int cipherIndex, int hashIndex)
{
    // Probes a cipher and a hash by building them. The key is min(16, maxKeyBits / 8) bytes of 1,
    // so a cipher whose table allows 64 bits gets 8 bytes and one allowing 256 bits gets 16.
    const auto *info = crypto::cipherInfo(cipherIndex);
    const std::vector<std::uint8_t> key(std::min<std::size_t>(16, info->maxKeyBits / 8), 1);
    // A block size of 0 marks a stream cipher, which createBlockCipher refuses, so for those
    // ciphers only the hash is probed.
    const bool cipherOk = info->blockSize == 0 || crypto::createBlockCipher(cipherIndex, key).ok();
    return cipherOk && crypto::createHash(hashIndex).ok();
}

// Each test gets its own temporary directory, removed afterwards. make writes a file there and
// returns its path, and reusing a name overwrites the earlier content.
class FileCrypto : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }
    QString make(const QString &name, const QByteArray &content) const
    {
        writeFile(path(name), content);
        return path(name);
    }
};

// A passphrase outside ASCII, so the key derivation must encode it before hashing; the openssl
// test checks that the bytes it hashes are kPassCp1252.
const QString kPass = QStringLiteral("p\u00E4ss \u20AC"); // "päss €"
const QByteArray kPassCp1252("p\xE4ss \x80"); // the same in code page 1252

} // namespace

TEST_F(FileCrypto, EveryCipherRoundTripsAroundTheBlockSize)
{
    // Every cipher in the registry, stream ciphers included, goes through the same lengths, always
    // with hash 1 for the key.
    for (int c = 0; c < crypto::kCipherCount; ++c) {
        const auto *info = crypto::cipherInfo(c);
        SCOPED_TRACE(info->name);
        if (!available(c, 1)) {
            // A missing cipher fails the test instead of being skipped, and the loop goes on to
            // the next one.
            ADD_FAILURE() << info->name << " is not available in this build";
            continue;
        }
        // A stream cipher gets the lengths 0, 1, 7, 8, 9 and 1048579; a 16-byte block cipher gets
        // 0, 1, 15, 16, 17 and 1048579.
        const qsizetype bs = info->blockSize ? static_cast<qsizetype>(info->blockSize) : 8;
        for (qsizetype len : { qsizetype(0), qsizetype(1), bs - 1, bs, bs + 1, qsizetype((1 << 20) + 3) }) {
            SCOPED_TRACE(len);
            // The seed differs per cipher and length, so each pass encrypts other bytes.
            const QByteArray plain = pseudoRandom(len, static_cast<quint32>(c * 7919 + len + 1));
            const QString src = make(QStringLiteral("plain"), plain);
            // The same file names are reused, so each pass overwrites plain, enc and dec.
            ASSERT_TRUE(encipherFile(src, path(QStringLiteral("enc")), 1, c, kPass).ok());
            const QByteArray enc = readFile(path(QStringLiteral("enc")));
            // The output is the salt, one block-sized vector and the ciphertext with no padding.
            // With the 8-byte salt that HeaderSizes expects, a 16-byte block and 17 bytes give 8 +
            // 16 + 17 = 41 bytes, and a stream cipher adds only the salt.
            EXPECT_EQ(enc.size(), static_cast<qsizetype>(kFileCryptoSaltSize + info->blockSize) + len);
            // Below 8 bytes the tail is not compared; at length 0 both sides are empty and equal.
            if (len >= 8) {
                EXPECT_NE(enc.right(len), plain);
            }
            // Decryption uses the same hash, cipher and passphrase and must give back the input
            // byte for byte at every length.
            ASSERT_TRUE(decipherFile(path(QStringLiteral("enc")), path(QStringLiteral("dec")), 1, c, kPass).ok());
            EXPECT_EQ(readFile(path(QStringLiteral("dec"))), plain);
        }
    }
}

TEST_F(FileCrypto, EveryCipherWithEveryKeyDerivationHash)
{
    // The hashes give keys of 16, 20, 24, 32, 48 and 64 bytes: every key
    // shaping of the cipher table is used.
    const QByteArray plain = pseudoRandom(100);
    // 100 bytes is six 16-byte blocks plus 4, or twelve 8-byte blocks plus 4, so every block
    // cipher also handles a short final part.
    const QString src = make(QStringLiteral("plain"), plain);
    for (int c = 0; c < crypto::kCipherCount; ++c) {
        for (int h = 0; h < crypto::kHashCount; ++h) {
            SCOPED_TRACE(qPrintable(QStringLiteral("%1 / %2").arg(
                QLatin1String(crypto::cipherInfo(c)->name), QLatin1String(crypto::hashInfo(h)->name))));
            // Each pair is probed on its own, so a missing hash fails only the pairs that use it.
            if (!available(c, h)) {
                ADD_FAILURE() << "not available in this build";
                continue;
            }
            ASSERT_TRUE(encipherFile(src, path(QStringLiteral("enc")), h, c, kPass).ok());
            ASSERT_TRUE(decipherFile(path(QStringLiteral("enc")), path(QStringLiteral("dec")), h, c, kPass).ok());
            EXPECT_EQ(readFile(path(QStringLiteral("dec"))), plain);
        }
    }
}

TEST_F(FileCrypto, HeaderSizes)
{
    const QString empty = make(QStringLiteral("empty"), {});
    // Cipher 15 with hash 1 on an empty file, so only the header is written.
    ASSERT_TRUE(encipherFile(empty, path(QStringLiteral("aes")), 1, 15, kPass).ok());
    // 8 bytes of salt plus a 16-byte vector, and no ciphertext, since nothing is padded.
    EXPECT_EQ(QFileInfo(path(QStringLiteral("aes"))).size(), 8 + 16);
    ASSERT_TRUE(encipherFile(empty, path(QStringLiteral("rc4")), 1, 12, kPass).ok());
    // Cipher 12 has no block, so its header is just the 8-byte salt.
    EXPECT_EQ(QFileInfo(path(QStringLiteral("rc4"))).size(), 8);
    for (const char *name : { "aes", "rc4" }) {
        // Maps each output name back to the cipher that wrote it; both empty files must decrypt to
        // empty output.
        const int cipher = QByteArray(name) == "aes" ? 15 : 12;
        ASSERT_TRUE(decipherFile(path(QLatin1String(name)), path(QStringLiteral("out")), 1, cipher, kPass).ok());
        EXPECT_EQ(QFileInfo(path(QStringLiteral("out"))).size(), 0);
    }

    const QByteArray twenty = pseudoRandom(20);
    // Cipher 0 with hash 5, a cipher with an 8-byte block.
    ASSERT_TRUE(encipherFile(make(QStringLiteral("20"), twenty), path(QStringLiteral("bf")), 5, 0, kPass).ok());
    // Salt 8, vector 8, then the 20 bytes at unchanged length: 36 in all.
    EXPECT_EQ(QFileInfo(path(QStringLiteral("bf"))).size(), 8 + 8 + 20);
    ASSERT_TRUE(decipherFile(path(QStringLiteral("bf")), path(QStringLiteral("out")), 5, 0, kPass).ok());
    EXPECT_EQ(readFile(path(QStringLiteral("out"))), twenty);

    // Salt and vector are fresh for every file.
    ASSERT_TRUE(encipherFile(path(QStringLiteral("20")), path(QStringLiteral("bf2")), 5, 0, kPass).ok());
    // For this 8-byte-block cipher the first 16 bytes are salt and vector. Encrypting the same
    // file twice with the same passphrase must give different ones.
    EXPECT_NE(readFile(path(QStringLiteral("bf"))).left(16), readFile(path(QStringLiteral("bf2"))).left(16));
}

namespace {

// A file encrypted by us, decrypted by openssl enc from the key and vector we
// work out here with Qt's hashes: whole blocks by openssl's CBC, the short
// final part by XOR with openssl's encryption of the last ciphertext block.
struct OpensslCase {
    // Registry index of the cipher under test.
    int cipher;
    // Registry index of the key derivation hash.
    int hash;
    // The Qt hash giving the same digest, so the key can be recomputed without the registry.
    QCryptographicHash::Algorithm qtHash;
    qsizetype keyBytes; // the derived key cut to this, then zero-padded to `padTo`
    qsizetype padTo;
    // Cipher name handed to openssl enc as -<name>.
    const char *openssl;
    // When true, openssl enc also loads its legacy provider next to the default one.
    bool legacy;
};

// Recomputes the file key as the hash of the salt followed by the passphrase's code page 1252
// bytes, cut to keyBytes and zero-padded to padTo. With SHA-1 for aes-192-cbc that is 20 digest
// bytes plus 4 zeros to reach 24; with MD5 for des-ede3-cbc it is 16 bytes plus 8 zeros.
QByteArray opensslKey(const OpensslCase &c, const QByteArray &salt)
{
    QByteArray key = QCryptographicHash::hash(QByteArray(salt + kPassCp1252), c.qtHash).left(c.keyBytes);
    key.append(QByteArray(c.padTo - key.size(), '\0'));
    return key;
}

// Runs openssl enc with the raw key and vector as hex, so openssl derives nothing of its own.
// -nopad is used because the files carry no padding and every input here is whole blocks, or the
// RC4 stream. A failed start or a nonzero exit is recorded as a failure, and the output is still
// returned for the caller to compare.
QByteArray opensslEnc(
    const OpensslCase &c, bool decrypt, const QByteArray &key, const QByteArray &iv, const QString &inFile)
{
    QStringList args { QStringLiteral("enc"), decrypt ? QStringLiteral("-d") : QStringLiteral("-e"),
        QLatin1Char('-') + QLatin1String(c.openssl), QStringLiteral("-nopad"), QStringLiteral("-K"),
        QString::fromLatin1(key.toHex()) };
    // RC4 is called with an empty vector, and then no -iv is passed.
    if (!iv.isEmpty())
        args << QStringLiteral("-iv") << QString::fromLatin1(iv.toHex());
    if (c.legacy)
        args << QStringLiteral("-provider") << QStringLiteral("legacy") << QStringLiteral("-provider")
             << QStringLiteral("default");
    args << QStringLiteral("-in") << inFile;
    const auto run = runTool(QStringLiteral("openssl"), args);
    EXPECT_TRUE(run.started) << "cannot start openssl";
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    return run.out;
}

} // namespace

TEST_F(FileCrypto, OpensslDecryptsOurFiles)
{
    using A = QCryptographicHash::Algorithm;
    // Each row pairs a registry cipher and hash with the openssl cipher and key length that should
    // decrypt them. The rows cover cut keys, zero-padded keys, and both the default and the legacy
    // provider.
    const std::vector<OpensslCase> cases {
        { 15, 1, A::Sha256, 32, 32, "aes-256-cbc", false },
        { 15, 5, A::Md5, 16, 16, "aes-128-cbc", false },
        { 15, 0, A::Sha1, 20, 24, "aes-192-cbc", false }, // 160-bit key zero-padded
        { 0, 5, A::Md5, 16, 16, "bf-cbc", true },
        { 1, 0, A::Sha1, 16, 16, "cast5-cbc", true }, // 128-bit cipher: key cut
        { 3, 1, A::Sha256, 8, 8, "des-cbc", true },
        { 4, 5, A::Md5, 16, 24, "des-ede3-cbc", false }, // K3 = 0
        { 4, 3, A::Sha512, 24, 24, "des-ede3-cbc", false },
        { 12, 5, A::Md5, 16, 16, "rc4", true },
    };
    for (const OpensslCase &c : cases) {
        // Zero for the stream cipher, which then has no vector in the header.
        const std::size_t bs = crypto::cipherInfo(c.cipher)->blockSize;
        // 5 bytes are shorter than any block, so only the XOR path runs, with the vector as
        // chaining block. 131120 is a multiple of 8 and 16, so it is whole blocks only. 131125
        // adds a 5-byte tail for both block sizes.
        for (qsizetype len : { qsizetype(5), qsizetype(2 * 65536 + 48), qsizetype(2 * 65536 + 53) }) {
            SCOPED_TRACE(qPrintable(QStringLiteral("%1, %2 bytes").arg(QLatin1String(c.openssl)).arg(len)));
            const QByteArray plain = pseudoRandom(len, static_cast<quint32>(len));
            ASSERT_TRUE(
                encipherFile(make(QStringLiteral("plain"), plain), path(QStringLiteral("enc")), c.hash, c.cipher, kPass)
                    .ok());
            const QByteArray enc = readFile(path(QStringLiteral("enc")));
            // Splits the header into 8 bytes of salt, then a block-sized vector, then the
            // ciphertext.
            const QByteArray salt = enc.left(8);
            const QByteArray iv = enc.mid(8, static_cast<qsizetype>(bs));
            const QByteArray body = enc.mid(8 + static_cast<qsizetype>(bs));
            const QByteArray key = opensslKey(c, salt);

            // The library's own key must equal the recomputed digest before padding, so both sides
            // use the same derivation; the zero-padding is only what openssl's key length needs.
            const auto derived = deriveFileKey(c.hash, c.cipher, bytes(salt), kPass);
            ASSERT_TRUE(derived.ok());
            EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(derived.value().data()),
                          static_cast<qsizetype>(derived.value().size())),
                key.left(c.keyBytes));

            if (bs == 0) { // RC4: the whole body at once
                EXPECT_EQ(opensslEnc(c, true, key, {}, make(QStringLiteral("body"), body)), plain);
                continue;
            }
            // Body length rounded down to whole blocks. 131125 bytes with a 16-byte block give
            // 131120 and a 5-byte tail; 5 bytes give 0, and openssl is then not run for blocks at
            // all.
            const qsizetype whole = body.size() / static_cast<qsizetype>(bs) * static_cast<qsizetype>(bs);
            QByteArray got;
            if (whole > 0)
                got = opensslEnc(c, true, key, iv, make(QStringLiteral("body"), body.left(whole)));
            if (whole < body.size()) {
                // The chaining block before the tail is the last whole ciphertext block, or the
                // vector when the body has no whole block.
                const QByteArray last
                    = whole > 0 ? body.mid(whole - static_cast<qsizetype>(bs), static_cast<qsizetype>(bs)) : iv;
                // CBC of one zero block from vector `last` is E(last).
                const QByteArray stream = opensslEnc(
                    c, false, key, last, make(QStringLiteral("zero"), QByteArray(static_cast<qsizetype>(bs), '\0')));
                // Each tail byte is the ciphertext byte XOR the byte at the same offset of
                // E(last); this must give the plaintext for the comparison below to pass.
                for (qsizetype i = whole; i < body.size(); ++i)
                    got.append(static_cast<char>(body[i] ^ stream[i - whole]));
            }
            EXPECT_EQ(got, plain);
        }
    }
}

TEST(CipherRegistry, PublishedVectorsForOurRoundsAndKeying)
{
    struct Vector {
        int cipher;
        const char *key, *plain, *cipherText;
    };
    // Each row holds a registry cipher, a key, one plaintext block and the expected ciphertext,
    // all as lowercase hex.
    const Vector vectors[] = {
        { 13, "00000000000000000000000000000000", "0000000000000000", "21a5dbee154b8f6d" }, // RC5-32/12/16
        { 14, "00000000000000000000000000000000", "00000000000000000000000000000000",
            "8fc3a53656b1f778c129df4e9848a41e" }, // RC6-32/20/16
        { 17, "00000000000000000000000000000000", "0000000000000000", "41ea3a0a94baa940" }, // TEA, 32 cycles
        { 15, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
            "69c4e0d86a7b0430d8cdb78070b4c55a" }, // FIPS-197 C.1
    };
    for (const Vector &v : vectors) {
        SCOPED_TRACE(crypto::cipherInfo(v.cipher)->name);
        const QByteArray key = hex(v.key);
        // The cipher is keyed with the decoded bytes; a refusal stops the test and shows the
        // registry's message.
        auto cipher = crypto::createBlockCipher(v.cipher, bytes(key));
        ASSERT_TRUE(cipher.ok()) << qPrintable(cipher.error().message);
        QByteArray block = hex(v.plain);
        auto *p = reinterpret_cast<std::uint8_t *>(block.data());
        // Encrypts in place, with input and output the same pointer, so the cipher must allow
        // that.
        cipher.value()->encryptBlock(p, p);
        // Compared as lowercase hex, the form toHex gives and the table uses.
        EXPECT_EQ(block.toHex(), QByteArray(v.cipherText));
        // Decrypting the result in place must give the plaintext back.
        cipher.value()->decryptBlock(p, p);
        EXPECT_EQ(block, hex(v.plain));
    }
}

TEST(CipherRegistry, RefusesWhatItCannotKey)
{
    // A 16-byte key, which suits cipher 15 but not every cipher in the table.
    const std::vector<std::uint8_t> key(16, 7);
    // Index 19 must be refused like -1; the file tests rely on 19 being refused too.
    EXPECT_FALSE(crypto::createBlockCipher(19, key).ok());
    EXPECT_FALSE(crypto::createBlockCipher(-1, key).ok());
    EXPECT_FALSE(crypto::createBlockCipher(12, key).ok()); // RC4 is no block cipher
    // Cipher 15 is a block cipher, so asking for it as a stream cipher fails.
    EXPECT_FALSE(crypto::createStreamCipher(15, key).ok());
    EXPECT_FALSE(crypto::createBlockCipher(3, key).ok()); // DES holds 8 bytes
    // An empty key is refused.
    EXPECT_FALSE(crypto::createBlockCipher(15, {}).ok());
    // Hash index 10 is refused, as the encryption failure test also relies on.
    EXPECT_FALSE(crypto::createHash(10).ok());
}

TEST(CbcShortBlock, PiecesChainLikeOneMessageAndNothingFollowsAShortPart)
{
    // A 32-byte key and a 16-byte vector for cipher 15.
    const std::vector<std::uint8_t> key(32, 3), iv(16, 9);
    // 87 bytes: five 16-byte blocks and a 7-byte tail.
    QByteArray whole = pseudoRandom(16 * 5 + 7);
    QByteArray pieces = whole;
    // Each CbcShortBlock gets a cipher object of its own. value() is taken unchecked, so the key
    // must be accepted.
    auto cipher = [&] { return crypto::createBlockCipher(15, key).value(); };
    crypto::CbcShortBlock one(cipher(), iv, crypto::CbcShortBlock::Direction::Encrypt);
    // The reference: the whole buffer encrypted in place in one call.
    ASSERT_TRUE(
        one.process({ reinterpret_cast<std::uint8_t *>(whole.data()), static_cast<std::size_t>(whole.size()) }).ok());

    crypto::CbcShortBlock split(cipher(), iv, crypto::CbcShortBlock::Direction::Encrypt);
    auto *p = reinterpret_cast<std::uint8_t *>(pieces.data());
    // The same bytes in pieces of 32, 48 and 7. The state carried between calls must chain the
    // blocks so the result equals the single call.
    ASSERT_TRUE(split.process({ p, 32 }).ok());
    ASSERT_TRUE(split.process({ p + 32, 48 }).ok());
    ASSERT_TRUE(split.process({ p + 80, 7 }).ok());
    EXPECT_EQ(pieces, whole);
    // Nothing may follow a short part, so a further call is refused.
    EXPECT_FALSE(split.process({ p, 16 }).ok());
}

TEST_F(FileCrypto, WrongPassphraseOrHashGivesOtherBytesOfTheSameLength)
{
    // The format has no check value: decryption "succeeds" with garbage.
    const QByteArray plain = pseudoRandom(1000);
    // Cipher 18 with hash 1, on 1000 bytes.
    ASSERT_TRUE(encipherFile(make(QStringLiteral("plain"), plain), path(QStringLiteral("enc")), 1, 18, kPass).ok());
    struct Wrong {
        int hash;
        QString pass;
    };
    // Three wrong settings: another passphrase, another hash with the right passphrase, and an
    // empty passphrase.
    for (const Wrong &w : { Wrong { 1, QStringLiteral("pass \u20AC") }, Wrong { 0, kPass }, Wrong { 1, QString() } }) {
        // With no check value, decryption reports success in each case.
        ASSERT_TRUE(decipherFile(path(QStringLiteral("enc")), path(QStringLiteral("dec")), w.hash, 18, w.pass).ok());
        const QByteArray dec = readFile(path(QStringLiteral("dec")));
        // The length is the same, since nothing is padded, but the bytes differ.
        EXPECT_EQ(dec.size(), plain.size());
        EXPECT_NE(dec, plain);
    }
}

TEST_F(FileCrypto, FailuresNameTheFileAndNeverThePassphrase)
{
    const QString src = make(QStringLiteral("plain"), "data");
    // Cipher index 19 is refused in both directions, and hash index 10 for encryption.
    EXPECT_FALSE(encipherFile(src, path(QStringLiteral("enc")), 1, 19, kPass).ok());
    EXPECT_FALSE(decipherFile(src, path(QStringLiteral("dec")), 1, 19, kPass).ok());
    EXPECT_FALSE(encipherFile(src, path(QStringLiteral("enc")), 10, 15, kPass).ok());

    const auto missing = encipherFile(path(QStringLiteral("nope")), path(QStringLiteral("enc")), 1, 15, kPass);
    ASSERT_FALSE(missing.ok());
    // The error names the missing source file.
    EXPECT_TRUE(missing.error().message.contains(path(QStringLiteral("nope"))));
    // The error never holds the passphrase.
    EXPECT_FALSE(missing.error().message.contains(kPass));

    // Shorter than salt + vector.
    const auto shortFile
        = decipherFile(make(QStringLiteral("short"), "12345678abc"), path(QStringLiteral("dec")), 1, 15, kPass);
    // 11 bytes, against the 8 + 16 = 24 that salt and vector take for cipher 15; the error names
    // that file.
    ASSERT_FALSE(shortFile.ok());
    EXPECT_TRUE(shortFile.error().message.contains(path(QStringLiteral("short"))));

    // A target that cannot be created.
    EXPECT_FALSE(encipherFile(src, dir.path(), 1, 15, kPass).ok());
}

// ---------------------------------------------------------------- side files

class SideFiles : public FileCrypto {
protected:
    // Built after the base's directory exists, so every SideFiles test starts with report.txt
    // holding "payload".
    QString data = make(QStringLiteral("report.txt"), "payload");
    // Lists the file names in the directory, hidden ones included, so a leftover temporary file
    // would show; directories are not listed.
    QStringList leftovers() const
    {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

TEST_F(SideFiles, WrittenAsOneLine)
{
    // Index 0 writes the checksum alone on one line into report.txt.sha1.
    ASSERT_TRUE(writeCrcToFile(QStringLiteral("A9993E364706816ABA3E25717850C26C9CD0D89D"), 0, data).ok());
    EXPECT_EQ(readFile(data + QStringLiteral(".sha1")), QByteArray("A9993E364706816ABA3E25717850C26C9CD0D89D\n"));
    // Index 9 writes an SFV line, the file name then the checksum, into report.txt.sfv.
    ASSERT_TRUE(writeCrcToFile(QStringLiteral("CBF43926"), 9, data).ok());
    EXPECT_EQ(readFile(data + QStringLiteral(".sfv")), QByteArray("report.txt CBF43926\n"));
    // Exactly these three files remain, so no temporary file is left behind.
    EXPECT_EQ(leftovers(),
        (QStringList {
            QStringLiteral("report.txt"), QStringLiteral("report.txt.sfv"), QStringLiteral("report.txt.sha1") }));

    // Both forms read back to the bare checksum.
    for (int index : { 0, 9 })
        EXPECT_EQ(readCrcFromFile(Trace {}, data, index).value(),
            index == 0 ? QStringLiteral("A9993E364706816ABA3E25717850C26C9CD0D89D") : QStringLiteral("CBF43926"));
}

TEST_F(SideFiles, ReadInTheCommonForms)
{
    const QString md5 = QStringLiteral("D41D8CD98F00B204E9800998ECF8427E");
    const struct {
        int index;
        QByteArray content;
        QString expected;
    } cases[] = {
        { 5, "D41D8CD98F00B204E9800998ECF8427E *report.txt\n", md5 },
        { 5, "d41d8cd98f00b204e9800998ecf8427e  report.txt\n", md5.toLower() }, // md5sum's text mode, as written
        { 5, "D41D8CD98F00B204E9800998ECF8427E *REPORT.TXT\r\n", md5 }, // name compared without case
        { 5, "\xEF\xBB\xBF D41D8CD98F00B204E9800998ECF8427E\r\n\r\n", md5 }, // BOM and blank lines
        { 9, "report.txt CBF43926\r\n", QStringLiteral("CBF43926") },
        { 9, "; made by hand\nreport.txt CBF43926", QStringLiteral("CBF43926") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content.constData());
        // Each side file is written at the path checksumSideFile gives and read back. The
        // extension out-parameter must be the algorithm's own.
        writeFile(checksumSideFile(data, c.index), c.content);
        QString ext;
        const auto read = readCrcFromFile(Trace {}, data, c.index, &ext);
        ASSERT_TRUE(read.ok()) << qPrintable(read.error().message);
        EXPECT_EQ(read.value(), c.expected);
        EXPECT_EQ(ext, checksumAlgorithm(c.index).extension);
    }

    // An md5sum line made by the real program.
    const auto run = runTool(QStringLiteral("md5sum"), { QStringLiteral("report.txt") }, {}, dir.path());
    // md5sum runs inside the temporary directory with the bare name, so its line names report.txt.
    ASSERT_EQ(run.exitCode, 0);
    writeFile(checksumSideFile(data, 5), run.out);
    // md5sum writes lowercase hex, so the value read is uppercased before it is compared with what
    // getCrcFromFile gives for the same file and index.
    EXPECT_EQ(readCrcFromFile(Trace {}, data, 5).value().toUpper(), getCrcFromFile(Trace {}, data, 5).value());
}

// The name field of a side file is where the name is, nowhere else: a name
// that is part of the checksum ("a" in 5d41402abc...), holds it, or holds
// blanks, "*", brackets or a backslash reads back the checksum unchanged.
TEST_F(SideFiles, NameIsRemovedOnlyWhereItStands)
{
    const QByteArray md5 = "5d41402abc4b2a76b9719d911017c592"; // of "hello"
    // A checksum that must never be returned for the data file; in the list form it belongs to
    // another name.
    const QByteArray other = "00112233445566778899aabbccddeeff";
    const QStringList names { QStringLiteral("a"), QStringLiteral("5d41"), QStringLiteral("2"),
        QStringLiteral("my file.txt"), QString::fromLatin1(md5), QString::fromLatin1(md5 + ".md5.txt"),
        QStringLiteral("x*y"), QStringLiteral("(b) = c"), QStringLiteral(" lead"), QStringLiteral("back\\slash") };
    // The forms, by hand: the bare checksum, md5sum's text and binary
    // lines, one blank, a path, the tagged form, another file's line first.
    const struct {
        const char *form;
        std::function<QByteArray(const QByteArray &name)> line;
    } forms[] = {
        { "bare", [&](const QByteArray &) -> QByteArray { return md5 + "\n"; } },
        { "text", [&](const QByteArray &n) -> QByteArray { return md5 + "  " + n + "\n"; } },
        { "binary", [&](const QByteArray &n) -> QByteArray { return md5.toUpper() + " *" + n + "\r\n"; } },
        { "one blank", [&](const QByteArray &n) -> QByteArray { return md5 + " " + n; } },
        { "path", [&](const QByteArray &n) -> QByteArray { return md5 + "  ./" + n + "\n"; } },
        { "tagged", [&](const QByteArray &n) -> QByteArray { return "MD5 (" + n + ") = " + md5 + "\n"; } },
        { "list",
            [&](const QByteArray &n) -> QByteArray { return other + "  " + n + ".bak\n" + md5 + "  " + n + "\n"; } },
    };
    for (const QString &name : names) {
        // The data file takes each name in turn, and the side file's path follows it.
        const QString data = make(name, "hello");
        // Lines are built from the UTF-8 bytes of the name.
        const QByteArray bytes = name.toUtf8();
        for (const auto &f : forms) {
            if (name.contains(u'\\') && f.form != std::string_view("bare"))
                continue; // the tools escape such names; below
            SCOPED_TRACE(QString(name + u' ' + QLatin1String(f.form)).toStdString());
            // Every form overwrites the same index-5 side file.
            writeFile(checksumSideFile(data, 5), f.line(bytes));
            const auto read = readCrcFromFile(Trace {}, data, 5);
            ASSERT_TRUE(read.ok()) << qPrintable(read.error().message);
            // Compared in lowercase because the binary form writes uppercase hex.
            EXPECT_EQ(read.value().toLower(), QString::fromLatin1(md5));
        }
        // What the tools themselves write, escapes included.
        for (const QStringList &args :
            { QStringList {}, QStringList { QStringLiteral("-b") }, QStringList { QStringLiteral("--tag") } }) {
            SCOPED_TRACE(QString(name + u' ' + args.join(u' ')).toStdString());
            // The plain, binary (-b) and tagged (--tag) output of md5sum for the name, run inside
            // the directory.
            const auto run = runTool(QStringLiteral("md5sum"), args + QStringList { name }, {}, dir.path());
            ASSERT_EQ(run.exitCode, 0);
            writeFile(checksumSideFile(data, 5), run.out);
            EXPECT_EQ(readCrcFromFile(Trace {}, data, 5).value().toLower(), QString::fromLatin1(md5));
        }
        // SFV: the name first, the CRC-32 (of "hello") last.
        for (const QByteArray &sfv : QList<QByteArray> {
                 bytes + " 3610A686\n", "; comment\n" + bytes + ".bak 00000000\n" + bytes + "   3610a686\r\n" }) {
            SCOPED_TRACE(sfv.constData());
            writeFile(checksumSideFile(data, 9), sfv);
            // Uppercased before comparison, since one form writes lowercase.
            EXPECT_EQ(readCrcFromFile(Trace {}, data, 9).value().toUpper(), QStringLiteral("3610A686"));
        }
        // Only the data file is removed; its side files stay and are overwritten for the next
        // name.
        QFile::remove(data);
    }

    // A side file that lists only other files has no checksum for this one.
    const QString data = make(QStringLiteral("a"), "hello");
    writeFile(checksumSideFile(data, 5), other + "  b\n" + other + " *ab\n");
    EXPECT_FALSE(readCrcFromFile(Trace {}, data, 5).ok());
    // The SFV side file lists only "b".
    writeFile(checksumSideFile(data, 9), "b 3610A686\n");
    EXPECT_FALSE(readCrcFromFile(Trace {}, data, 9).ok());
}

TEST_F(SideFiles, MissingOrEmptySideFile)
{
    // Captures debug output so trace lines can be counted.
    auto sink = std::make_shared<CaptureDebugSink>();
    setDebugSink(sink);
    QString ext;
    // Index 6 uses the .tiger extension; tracing is on, with the prefix "S ".
    const auto missing = readCrcFromFile(Trace { QStringLiteral("S "), true }, data, 6, &ext);
    // A missing side file gives NotFound, still reports its extension, and writes no trace line.
    EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
    EXPECT_EQ(ext, QStringLiteral(".tiger"));
    EXPECT_TRUE(sink->lines().isEmpty());

    // A line of blanks and the name only, so the checksum field is empty.
    writeFile(data + QStringLiteral(".tiger"), "  *report.txt \n");
    EXPECT_FALSE(readCrcFromFile(Trace { QStringLiteral("S "), true }, data, 6).ok());
    EXPECT_EQ(sink->lines().size(), 2); // "ReadCrcFromFile <side>" and its empty checksum
    // Clears the sink so later tests do not write into this capture.
    setDebugSink(nullptr);
}

TEST_F(SideFiles, ReplacesWritableAndReadOnlyOldFiles)
{
    // Index 5 writes report.txt.md5.
    const QString side = data + QStringLiteral(".md5");
    for (bool readOnly : { false, true }) {
        writeFile(side, "OLD\n");
        // On the second pass the old file is made read-only for its owner before it is replaced.
        if (readOnly)
            QFile::setPermissions(side, QFileDevice::ReadOwner);
        ASSERT_TRUE(writeCrcToFile(QStringLiteral("NEW"), 5, data).ok());
        EXPECT_EQ(readFile(side), QByteArray("NEW\n"));
        // The new file must be writable again after it replaces a read-only one.
        EXPECT_TRUE(QFileInfo(side).isWritable());
    }
    // Only the data file and the .md5 file remain.
    EXPECT_EQ(leftovers().size(), 2);
}

TEST_F(SideFiles, FailedWriteKeepsTheOldOne)
{
    // Something that cannot be replaced stands at the side file's name.
    const QString side = data + QStringLiteral(".sha256");
    // A directory, with a file inside, stands at the index-1 side file's name.
    ASSERT_TRUE(QDir().mkpath(side));
    writeFile(side + QStringLiteral("/keep"), "x");
    // The write must fail rather than remove the directory.
    EXPECT_FALSE(writeCrcToFile(QStringLiteral("ABC"), 1, data).ok());
    EXPECT_EQ(readFile(side + QStringLiteral("/keep")), QByteArray("x"));
    // leftovers lists files only, so the directory does not show, but any temporary file would.
    EXPECT_EQ(leftovers(), QStringList { QStringLiteral("report.txt") }); // no temporary file left
}

TEST_F(SideFiles, WriteThatRunsOutOfSpaceKeepsTheOldOne)
{
    // A file-size limit makes the new line's write fail for root too, the way
    // a full disk would; the old side file must survive it.
    const QString side = data + QStringLiteral(".sha512");
    writeFile(side, "OLD\n");
    struct rlimit saved { };
    // Saves the current limit so it can be restored.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes a write past the limit return an error instead of ending the test
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    // At 16 bytes the 4-byte old file fits, but the 128-character checksum line does not.
    tiny.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // Index 3 writes the .sha512 side file. Limit and handler are restored before any check, so
    // failing checks do not run under the limit.
    const Status written = writeCrcToFile(QString(128, QLatin1Char('A')), 3, data);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    // The write must fail and name the side file, keep the old content, and leave no temporary
    // file.
    EXPECT_FALSE(written.ok());
    EXPECT_TRUE(written.error().message.contains(side));
    EXPECT_EQ(readFile(side), QByteArray("OLD\n"));
    EXPECT_EQ(leftovers(), (QStringList { QStringLiteral("report.txt"), QStringLiteral("report.txt.sha512") }));
}

TEST_F(SideFiles, IndexWithoutSideFileNeverTouchesTheDataFile)
{
    // Index 11 has no side file name at all.
    EXPECT_TRUE(checksumSideFile(data, 11).isEmpty());
    // Writing fails without touching the data file, and reading fails too.
    EXPECT_FALSE(writeCrcToFile(QStringLiteral("ABC"), 11, data).ok());
    EXPECT_EQ(readFile(data), QByteArray("payload"));
    EXPECT_FALSE(readCrcFromFile(Trace {}, data, 11).ok());
}

TEST(SideFileMask, MissingMaskIsNamed)
{
    const struct {
        QString list;
        int index;
        QString expected;
    } cases[] = {
        { QStringLiteral("*.tmp"), 0, QStringLiteral("*.sha1") }, { QStringLiteral(" *.tmp;*.sha1 "), 0, QString() },
        { QStringLiteral("*.tmp; *.SFV"), 9, QString() },
        { QStringLiteral("report*.md5"), 5, QStringLiteral("*.md5") }, // only that name, not every side file
        { QString(), 10, QStringLiteral("*.haval") },
        { QStringLiteral("*.tmp"), 11, QString() }, // no side file, nothing to add
    };
    // getCrcFileMask returns the mask to add when the list does not already cover the index's side
    // files, and empty when it does. Blanks around entries are ignored and the match ignores case.
    // A mask limited to one name does not count, and an index without side files needs nothing.
    for (const auto &c : cases)
        EXPECT_EQ(getCrcFileMask(c.list, c.index), c.expected) << qPrintable(c.list);
}
