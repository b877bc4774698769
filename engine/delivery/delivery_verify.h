#pragma once
// VerifyLocalFile: compares the checksum of a copied file (a backup or a
// delivered file) with that of its source, logs the outcome, fires the
// verification event, and may write the copy's checksum side file or delete a
// copy that does not match.

#include "engine/scan/scan_cycle_context.h"

#include <QString>

namespace travesko::engine {

struct VerifyRequest {
    bool isBackup = false; // "[BackupVerify] ", else "[Win32Verify] "
    bool deleteOnFailure = false;
    bool writeChecksumFile = false; // the copy's side file, after a match
    bool useInputChecksumFile = false; // the source's side file, when it can be read
    bool logChecksum = false;
    int algorithm = 0; // checksums.h
    bool enabled = false;
    QString outputPath;
    // The destination or backup folder the copy lies below: a copy that
    // fails is deleted only below it, so a link swapped in after the copy
    // cannot turn that into the deletion of a file elsewhere. Empty: by path.
    QString outputRoot;
    QString inputPath;
    // Where the input's bytes are read (the held input, source_folder.h);
    // empty: inputPath.
    QString inputReadPath;
};

// True when the copy matches its source, or when verification is off.
// Checksum texts are compared without regard to case (a side file written by
// another tool may hold small letters).
bool verifyLocalFile(const CycleContext &ctx, const QString &step, const VerifyRequest &request, const CycleFile &file);

} // namespace travesko::engine
