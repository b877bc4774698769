#pragma once
// FTPVerifyFile: compares the checksum of a file transferred over FTP, one
// side computed here (common/checksums/checksums.h), the other by the server
// (XSHA1/XMD5/XCRC), logs the outcome, fires the verification event, and may
// delete the copy that does not match.

#include "engine/scan/scan_cycle_context.h"

#include <QString>

namespace travesko::engine {

class FtpModule;

struct FtpVerifyRequest {
    QString stepInfo; // traced in front of every line
    bool enabled = false; // the rule's verification switch
    // An upload: the input is local, the output on the server; else a
    // download: the input on the server, the output local.
    bool upload = false;
    QString inputFile;
    QString outputFile;
    // A download's local file as it lies on disk while it is verified (its
    // temporary name); empty: outputFile. The log lines name outputFile.
    QString localFile;
    // The event's file: name, folders, size and date.
    CycleFile file;
    QString writeDir;
};

// True when the file passed, or was not checked (verification off, or the
// server offers no checksum the rule's VerifyFileFtpAlg can use: then a
// level-1 line says so). With VerifyFileDOF a copy that does not match is
// deleted: on the server after an upload, the local file after a download.
bool ftpVerifyFile(const CycleContext &ctx, FtpModule &module, const FtpVerifyRequest &request);

} // namespace travesko::engine
