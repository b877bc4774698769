#pragma once
// The default HEAD, BODY TOP and BODY BOTTOM parts of the run-time log web page,
// used when the stored [Http] parts are empty. Each call empties the list and
// fills it in one locked step, so a reader never sees half a part.

#include "common/system/thread_string_list.h"

#include <QString>

namespace travesko {

void setDefaultHtmlHead(ThreadStringList &list);
// The standard program ("Travesko" or "TraveskoSrv", with or without ".exe",
// in any case) shows the two-colour banner; a renamed program its base name.
// `exeFileName` may carry a folder.
void setDefaultHtmlBodyTop(ThreadStringList &list, const QString &exeFileName, const QString &baseName);
void setDefaultHtmlBodyBot(ThreadStringList &list);

} // namespace travesko
