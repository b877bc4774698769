#pragma once
// The functions a rule adds to the script language, with the declarations
// operators' scripts were written against, in this order:
//   ChangeFileExt, DeleteFile, FileAge, FileExists, FileGetAttr, FileSetAttr,
//   RenameFile, CreateDir, DirectoryExists, DiskFree, DiskSize, RemoveDir,
//   psCopyFile, psMoveFile, psPing, psTFtpSend, psFtpSend, psCreateProcess,
//   psExecuteRule, ShowMessage
// and the rule's own psLogWrite. The seven variables a rule hands to a script
// (psExitCode ... psFileDateTime) are added by AddRuleVariables.
//
// What each does on Linux:
// - File attributes: read-only $01 is "no owner write bit", hidden $02 a name
//   starting with ".", directory $10, archive $20 any regular file; setting
//   changes only the read-only bit (the write bits). FileSetAttr gives 0 or
//   the errno.
// - FileAge: the local modification time as a packed DOS date-time, -1 when
//   the file is missing or its date cannot be packed.
// - DiskFree / DiskSize: drive 0 is the current folder's file system; drive
//   letters have no meaning here, so 1 .. 26 give -1.
// - RenameFile / psMoveFile never replace an existing target (a move across
//   file systems copies, then deletes the source only after the copy is
//   whole). psCopyFile writes a temporary file beside the target and renames
//   it over, so a failed copy never leaves a half target nor loses the old one.
// - psCreateProcess never runs a shell: the command line is split into
//   arguments (quotes group, as a shell would, but nothing else is
//   interpreted) and the program is ApplicationName, else the first argument.
//   A program that cannot be started gives High(Cardinal) (4294967295) and a
//   trace line, never 0. Waiting ends when the rule is told to stop (the
//   program is then ended).
// - psPing: one ICMP echo over a raw socket (root or CAP_NET_RAW), else an
//   unprivileged ICMP socket, else iputils' ping as a program; 4 s to answer.
// - psTFtpSend: an RFC 1350 write request in octet mode; 5 tries of 2 s per
//   packet; files over 65535 blocks (32 MiB) are refused.
// - Files a function reads (psCopyFile, psTFtpSend, psFtpSend,
//   TStringList.LoadFromFile) must be regular files: a FIFO or a device is
//   refused rather than waited on or read without end. The copies and sends
//   end as soon as the script is told to stop.

#include "platform/script/script_engine.h"

#include <QString>

#include <functional>

namespace travesko::script {

// What the functions need from the program that runs the script.
struct HostServices {
    std::function<void(int level, const QString &text)> logWrite; // psLogWrite
    std::function<bool(int ruleId)> executeRule; // psExecuteRule; null: false
    std::function<void(const QString &text)> showMessage; // ShowMessage; null: ignored
    // psFtpSend; null: fails with "psFtpSend: no FTP client is available".
    // `stopRequested` is true once the script is told to stop: the send then
    // ends at once (a server that never answers must not hold a stop).
    std::function<bool(const QString &localFile, const QString &host, int port, const QString &user,
        const QString &pass, const QString &directory, const QString &fileName, QString &error,
        const std::function<bool()> &stopRequested)>
        ftpSend;
    std::function<void(const QString &text)> trace; // failures worth a debug line
};

// psExitCode (LongInt), psFileName, psFileDir, psInputDir, psFileChecksum
// (String), psFileSize (Int64), psFileDateTime (Double), in that order.
void addRuleVariables(Imports &imports);
// The 20 functions and psLogWrite. `services` must outlive the imports.
void addHostFunctions(Imports &imports, const HostServices &services);

// Single functions, for the hosts and the tests.
std::uint32_t createProcess(const QString &applicationName, const QString &commandLine, const QString &currentDirectory,
    bool wait, const std::function<bool()> &stopRequested, const std::function<void(const QString &)> &trace);
bool Ping(const QString &host, int timeoutMs = 4000);
// Ends with false as soon as `stopRequested` answers true (asked every 50 ms).
bool tftpSend(const QString &fileName, const QString &host, int port, QString *error = nullptr,
    const std::function<bool()> &stopRequested = {});

} // namespace travesko::script
