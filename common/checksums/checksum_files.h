#pragma once
// Checksum side files: report.txt's SHA-1 lives in report.txt.sha1 beside it.
// Written as one line: for CRC-32 the SFV form "name CRC", for the others the
// bare checksum. Read back in that form, in the "checksum *name" /
// "checksum  name" and "ALGO (name) = checksum" forms of the *sum tools, and
// from SFV files; a file that lists several files gives the line that names
// the data file (by its name field alone, never by text found elsewhere).

#include "common/logs/debug_trace.h"
#include "platform/compat/result.h"

#include <QString>

namespace travesko {

// The side file of `dataFile` for `algorithmIndex`; empty when the index has
// no side file (an index outside 0..10).
QString checksumSideFile(const QString &dataFile, int algorithmIndex);

// The side-file mask of the algorithm ("*.sha1"), or empty when the ";"-list
// `maskList` already holds it (compared without regard to case) or the index
// has no side file.
QString getCrcFileMask(const QString &maskList, int algorithmIndex);

// The checksum read from the side file of `dataFile`. `extension`, when given,
// receives the side-file extension of the index in any case. Fails when there
// is no side file (no trace), it cannot be read, or it holds no checksum.
Result<QString> readCrcFromFile(
    const Trace &trace, const QString &dataFile, int algorithmIndex, QString *extension = nullptr);

// Writes the side file of `dataFile`, replacing one that exists (read-only or
// not). The line goes to a temporary file in the same folder that is then
// renamed over the old one, so a failure leaves the old side file as it was.
Status writeCrcToFile(const QString &checksum, int algorithmIndex, const QString &dataFile);

} // namespace travesko
