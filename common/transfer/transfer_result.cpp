/*
 * Maps each TransferCode to its text and nearest common ErrorCode through a table indexed by the
 * enum's value, and turns a TransferResult into the common Error, giving the errno text instead of
 * the code's text when an errno is known.
 */
#include "common/transfer/transfer_result.h"

#include "platform/compat/errno_text.h"

#include <cstddef>
#include <iterator>

namespace travesko {

namespace {

struct CodeRow {
    TransferCode code;
    const char *text;
    ErrorCode common; // the nearest code of the common error type
};

// In the order of TransferCode.
constexpr CodeRow kCodeRows[] = {
    { TransferCode::Ok, "ok", ErrorCode::None },
    { TransferCode::Exists, "exists", ErrorCode::AlreadyExists },
    { TransferCode::NotFound, "not found", ErrorCode::NotFound },
    { TransferCode::NoSpace, "no space", ErrorCode::Io },
    { TransferCode::TooLarge, "too large", ErrorCode::Io },
    { TransferCode::AccessDenied, "access denied", ErrorCode::AccessDenied },
    { TransferCode::SourceChanged, "source changed", ErrorCode::Io },
    { TransferCode::Cancelled, "cancelled", ErrorCode::Cancelled },
    { TransferCode::SameFile, "same file", ErrorCode::AlreadyExists },
    { TransferCode::InvalidArgument, "invalid argument", ErrorCode::InvalidArgument },
    { TransferCode::Io, "input/output error", ErrorCode::Io },
};
// The table must have one row per enumerator, with Io last, so a code added without a row fails to
// compile.
static_assert(std::size(kCodeRows) == static_cast<size_t>(TransferCode::Io) + 1);

// An index beyond the table, or a row out of order, falls back to the last row: a cast value of 20
// yields Io and "input/output error".
const CodeRow &codeRow(TransferCode code)
{
    const auto index = static_cast<size_t>(code);
    return index < std::size(kCodeRows) && kCodeRows[index].code == code ? kCodeRows[index]
                                                                         : kCodeRows[std::size(kCodeRows) - 1];
}

} // namespace

// Nanoseconds are compared too, so a write within the same second still counts as a change; an
// identity whose size is -1 is never unchanged.
bool FileIdentity::unchangedFrom(const FileIdentity &earlier) const
{
    return valid() && sameFile(earlier) && size == earlier.size && modified.tv_sec == earlier.modified.tv_sec
        && modified.tv_nsec == earlier.modified.tv_nsec;
}

QString transferCodeText(TransferCode code) { return QLatin1String(codeRow(code).text); }

Error TransferResult::toError() const
{
    return makeError(codeRow(code).common, message, osError ? errnoText(osError) : transferCodeText(code));
}

} // namespace travesko
