/*
 * Extracts an option's placeholder code: the first three characters of the trimmed text.
 */
#include "common/naming/placeholder_codes.h"

#include "platform/compat/delphi_strings.h"

namespace travesko {

QString getOptionCode(const QString &option) { return compat::trim(option).left(3); }

} // namespace travesko
