// GoogleTest prints a QString in a failure message as quoted text rather than
// as UTF-16 code units. One definition for every test: a test program holds
// the tests of a whole folder, compiled several sources to a unit.
#pragma once

#include <QString>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }
