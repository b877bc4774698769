#include "engine/reporting/log_safe_text.h"

#include "platform/compat/path_bytes.h"

namespace travesko::engine {

QString sanitizeLogText(const QString &text)
{
    // A file name that is not valid UTF-8 carries its odd bytes as lone
    // surrogates, which no log file can hold: they are shown as "\xE9".
    QString result = compat::pathForDisplay(text);
    for (QChar &c : result)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u'?';
    return result;
}

} // namespace travesko::engine
