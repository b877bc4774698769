#pragma once
// MP3 tag values for the %MT, %MA, %ML, %MC, %MY, %MG and %MK codes, read with
// TagLib: the ID3v2 tag when the file has one, else the ID3v1 tag.

#include "common/logs/debug_trace.h"
#include "platform/compat/result.h"

#include <QString>

namespace travesko {

// True when the option's first three characters are an MP3 code, in any case.
bool isMp3Option(const QString &option);

// The characters \ / : * ? " < > | each replaced by a blank.
QString cleanTagText(const QString &text);

struct Mp3Tags {
    enum class Kind { None, Id3v2, Id3v1 };
    Kind kind = Kind::None;
    QString title; // %MT
    QString album; // %MA
    QString leadArtist; // %ML: the first lead-artist entry
    QString composer; // %MC: the first composer entry (ID3v1: the comment)
    QString year; // %MY: the year as a number, empty when there is none
    QString genre; // %MG: numeric genre references turned into names
    QString track; // %MK: the track number, without "/total"

    // The value of an MP3 code (any case); empty for other codes.
    QString value(const QString &code) const;
};

// Reads the tags of an MP3 file without changing it. Fails when the file cannot be
// opened or read as MPEG audio; a file without tags gives Kind::None.
Result<Mp3Tags> readMp3Tags(const QString &path);

// For an MP3 code on a file whose extension is ".mp3" (any case): value becomes the
// tag value passed through CleanTagText (empty when there is no tag or it cannot be
// read, traced). Any other code or file leaves value as it was.
void getMP3Info(
    const Trace &trace, const QString &option, QString &value, const QString &directory, const QString &fileName);

} // namespace travesko
