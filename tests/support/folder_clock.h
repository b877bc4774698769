#pragma once
// Clocks for the tests of the empty-folder memo (common/transfer/empty_folder_memo.h),
// which trusts only folders whose times lie well before the listing.

#include "common/transfer/empty_folder_memo.h"

#include <QFile>
#include <QString>

#include <chrono>
#include <thread>

#include <sys/stat.h>
#include <time.h>

namespace travesko::test {

// The system's clocks moved on by `ahead`: a folder made just now counts as
// untouched for that long when a listing begins.
inline EmptyFolderMemo::ClockFunction clockAhead(std::chrono::seconds ahead)
{
    return [ahead] {
        EmptyFolderMemo::Instant at = EmptyFolderMemo::systemInstant();
        at.real.tv_sec += ahead.count();
        at.boot.tv_sec += ahead.count();
        return at;
    };
}

// Returns once the file system's clock has passed the times of `path`, so
// that a change made afterwards stamps it anew (changes within one tick of
// the clock may leave the times as they were: the very case the memo's
// margin guards against, which a clock moved ahead skips).
inline void passTimesOf(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return;
    const auto after = [](const timespec &a, const timespec &b) {
        return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
    };
    for (;;) {
        timespec now = {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (after(now, st.st_mtim) && after(now, st.st_ctim))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace travesko::test
