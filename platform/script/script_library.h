#pragma once
// The standard library every script sees, in the rule and in the editor alike:
// string and number conversions, maths, dates and times (local time, day
// numbers from 1899-12-30), file-name parts, exceptions and Sleep. The
// intrinsics that need the compiler (Inc, Length, Copy, Format ...) and
// TStringList are in the parser itself.

namespace travesko::script {

class Imports; // script_imports.h

void addStandardLibrary(Imports &imports);

} // namespace travesko::script
