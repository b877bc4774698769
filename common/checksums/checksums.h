#pragma once
// File checksums by the algorithm index that rules store (VerifyFileAlg,
// VerifyBkpFileAlg): 0 SHA-1, 1 SHA-256, 2 SHA-384, 3 SHA-512, 4 MD4, 5 MD5,
// 6 Tiger, 7 RIPEMD-128, 8 RIPEMD-160, 9 CRC-32, 10 HAVAL (256 bits, 5 passes);
// any other index is MD5 without a side file. The checksum text is the digest
// in capital hex; the CRC-32 is eight digits, most significant first.

#include "common/logs/debug_trace.h"
#include "platform/compat/result.h"

#include <QString>

#include <cstdint>
#include <span>

namespace travesko {

inline constexpr int kChecksumCount = 11;
inline constexpr int kChecksumCrc32 = 9;

struct ChecksumAlgorithm {
    QString name; // "SHA1", "RipeMD-160", "CRC32", "Haval" ...
    int digestBits = 0;
    QString extension; // side-file extension with its dot, empty for none
    QString mask; // "*" + extension, empty for none
};

ChecksumAlgorithm checksumAlgorithm(int index);

// Capital hexadecimal, two digits a byte.
QString checksumText(std::span<const std::uint8_t> digest);

// The checksum text of `file` by `algorithmIndex`; its name is
// checksumAlgorithm(algorithmIndex).name. The file is read as a stream.
// Fails when the file is missing (no trace), cannot be opened or read, or the
// algorithm is not available.
Result<QString> getCrcFromFile(const Trace &trace, const QString &file, int algorithmIndex);

} // namespace travesko
