#pragma once
// The program version, from the project version of the build.

#include <QString>

namespace travesko {

// "major.minor.release.build", each part a decimal number.
QString getVersionString();

} // namespace travesko
