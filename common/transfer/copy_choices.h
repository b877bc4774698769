#pragma once
// The stored choices of how a copy lands at its target: the if-the-file-exists
// option of folder and remote destinations, the backup option and the copy
// function. Each enumerator has the number the settings files hold. The enums
// are over int and a loaded number is kept as it is, so a number no enumerator
// names (a hand-edited file) matches none of them and is saved back unchanged.

#include <type_traits>

namespace travesko {

// The number a stored code is kept as (in logs, and where two codes share
// their numbers).
template <typename Code>
requires std::is_enum_v<Code>
constexpr int codeNumber(Code code) { return static_cast<int>(code); }

// FailIfExistId and FtpFailIfExistId.
enum class IfExist : int {
    Overwrite = 0, // the caller overwrites
    Fail = 1, // the caller fails the file
    CounterSuffix = 2, // name.ext.N
    StampSuffix = 3, // name.ext.yyyymmddhhnnss
    CounterPrefix = 4, // N.name.ext
    StampPrefix = 5, // yyyymmddhhnnss.name.ext
    CounterBeforeExt = 6, // nameN.ext
    Skip = 7, // the caller skips the file without error
    StampBeforeExt = 8, // nameyyyymmddhhnnss.ext
};

// BackupOption. 2 to 5 have the numbers, and the counter and stamp forms, of
// the same IfExist choices.
enum class BackupChoice : int {
    Overwrite = 0,
    Fail = 1,
    CounterSuffix = 2,
    StampSuffix = 3,
    CounterPrefix = 4,
    StampPrefix = 5,
};

// CopyFileFunction.
enum class CopyFunction : int {
    System = 0, // list text "Windows" in the settings of old
    Own = 1,
};

} // namespace travesko
