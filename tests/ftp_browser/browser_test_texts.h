#pragma once
// Lists of expected texts written as plain literals in the browser's tests.

#include <QStringList>

#include <initializer_list>

namespace travesko::ftpbrowser {

inline QStringList strings(std::initializer_list<const char *> texts)
{
    QStringList out;
    for (const char *t : texts)
        out.append(QString::fromUtf8(t));
    return out;
}

} // namespace travesko::ftpbrowser
