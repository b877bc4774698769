#pragma once
// A file for the file memory to remember (file_memory.h), as the scan and
// the rule's run-time state carry it.

#include <QString>

namespace travesko::engine {

// Its key (not yet lower-cased), size and DOS date.
struct FileMemoryInsert {
    QString filename;
    qint64 filesize = 0;
    quint32 filedate = 0;
};

} // namespace travesko::engine
