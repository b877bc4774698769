#pragma once
// The placeholder codes: "%" and two capital letters at the start of an option
// text (placeholders.h reads the rest of it), and how an option's code is found.

#include <QString>

namespace travesko {

// The codes, as they stand in option texts.
namespace placeholder {
inline constexpr char16_t kInputSubDir[] = u"%IS";
inline constexpr char16_t kFileName[] = u"%FN";
inline constexpr char16_t kFileNameWithoutExt[] = u"%FW";
inline constexpr char16_t kFileExt[] = u"%FE";
inline constexpr char16_t kSystemDate[] = u"%SD";
inline constexpr char16_t kFileDate[] = u"%FD";
inline constexpr char16_t kInputDir[] = u"%ID";
inline constexpr char16_t kOutputDir[] = u"%OD";
inline constexpr char16_t kOutputFileName[] = u"%ON";
inline constexpr char16_t kMp3Title[] = u"%MT";
inline constexpr char16_t kMp3Album[] = u"%MA";
inline constexpr char16_t kMp3LeadArtist[] = u"%ML";
inline constexpr char16_t kMp3Composer[] = u"%MC";
inline constexpr char16_t kMp3Year[] = u"%MY";
inline constexpr char16_t kMp3Genre[] = u"%MG";
inline constexpr char16_t kMp3Track[] = u"%MK";
} // namespace placeholder

// The first three characters of the trimmed option text.
QString getOptionCode(const QString &option);

} // namespace travesko
