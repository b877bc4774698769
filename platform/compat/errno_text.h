#pragma once
// The text of an errno value, for an error's detail or a log line. Safe on
// any thread: std::strerror may hand every thread the same buffer.

#include <QString>

namespace travesko {

QString errnoText(int error);

} // namespace travesko
