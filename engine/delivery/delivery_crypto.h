#pragma once
// The encryption step of a delivery: the file is encrypted (or decrypted) into
// a work file of the rule's private crypto folder, which is delivered in its
// place and removed afterwards.
//
// The work file is made fresh for every delivery: created exclusively, never
// through a symbolic link, readable by this user only (0600), inside a folder
// that is checked to be private (0700, ours, no link) before each use, since
// the file holds the decrypted data of a decrypting rule.

#include "engine/scan/scan_cycle_context.h"

#include <QString>

namespace travesko::engine {

class CryptoWorkFile {
public:
    // `tag` heads the log lines ("[Win32]", "[FtpPut]" ...).
    CryptoWorkFile(const CycleContext &ctx, const CycleFile &file, QString tag);
    // Deletes the work file.
    ~CryptoWorkFile();
    CryptoWorkFile(const CryptoWorkFile &) = delete;
    CryptoWorkFile &operator=(const CryptoWorkFile &) = delete;

    // Encrypts (CryptoEncDec 0) or decrypts (1) `source` into the work file
    // with the rule's algorithms and passphrase, and logs the outcome at level 1.
    // `readPath` (when given) is where its bytes are read: the held input.
    bool process(const QString &source, const QString &readPath = QString());
    // The work file: CryptoTempDir, the file name and the rule's marker.
    const QString &path() const { return m_path; }

private:
    Status create();

    const CycleContext &m_ctx;
    QString m_tag;
    QString m_path;
    bool m_created = false;
};

} // namespace travesko::engine
