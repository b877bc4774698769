#pragma once
// The test the server setups and the FTP client pages apply to a bind address.

#include <QString>

namespace travesko {

// True when `text` is NOT a dotted IPv4 address: after trimming, four groups
// of one to three digits, each below 256, separated by single dots; leading
// zeros are accepted ("010" counts as 10). Texts of 16 characters or more are
// invalid.
bool isInvalidIPv4(const QString &text);

} // namespace travesko
