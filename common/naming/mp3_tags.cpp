/*
 * Reads the tags of an MP3 file with TagLib into an Mp3Tags and hands out one tag value per MP3
 * placeholder code. readMp3Tags opens the file read-only and fills the struct from the ID3v2 tag,
 * or from the ID3v1 tag when there is no ID3v2 tag. Along the way, text frames are cut to their
 * first non-empty entry, and genre, year and track texts are normalised. getMP3Info is the entry
 * point placeholders.cpp calls: it checks the code and the file's extension, reads the tags,
 * traces failures and cleans the chosen value of characters that are not allowed in names.
 */
#include "common/naming/mp3_tags.h"

#include "common/naming/placeholder_codes.h"
#include "platform/compat/delphi_strings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <id3v1genres.h>
#include <id3v1tag.h>
#include <id3v2frame.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <textidentificationframe.h>
#include <tfilestream.h>

#include <exception>

namespace travesko {

namespace {

// to8Bit(true) yields UTF-8, which fromStdString reads back as UTF-8, so non-Latin tag text
// survives.
QString fromTagLib(const TagLib::String &s) { return QString::fromStdString(s.to8Bit(true)); }

// The first non-empty entry of a text frame of the tag.
QString firstEntry(const TagLib::ID3v2::Tag &tag, const char *frameId)
{
    const auto &map = tag.frameListMap();
    const auto it = map.find(TagLib::ByteVector(frameId));
    if (it == map.end())
        return {};
    for (const TagLib::ID3v2::Frame *frame : it->second) {
        // Frames under a text frame id that are not text frames are skipped rather than failing
        // the lookup.
        if (const auto *text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame *>(frame)) {
            for (const TagLib::String &field : text->fieldList()) {
                if (!field.isEmpty())
                    return fromTagLib(field);
            }
        }
    }
    return {};
}

QString genreName(int index) { return fromTagLib(TagLib::ID3v1::genre(index)); }

// A content-type entry with its numeric reference turned into a genre name:
// "13" and "(13)" give "Pop", "RX" and "CR" Remix and Cover (ID3v2.3, section
// 4.2.1). TagLib already splits "(13)Britpop" into the entries "13" and "Britpop".
QString genreFromEntry(const QString &entry)
{
    // Accepts an optional pair of parentheses around digits, "RX" or "CR". "(13)" and "13" both
    // capture "13", while "Britpop" does not match and comes back unchanged.
    static const QRegularExpression reference(QStringLiteral("^\\(?(\\d+|RX|CR)\\)?$"));
    const auto m = reference.match(entry);
    if (!m.hasMatch())
        return entry;
    const QString ref = m.captured(1);
    if (ref == QLatin1String("RX"))
        return QStringLiteral("Remix");
    if (ref == QLatin1String("CR"))
        return QStringLiteral("Cover");
    bool numeric = false;
    const int number = ref.toInt(&numeric);
    // A number above 255, or one too long for an int (toInt then reports failure), leaves the
    // entry text as it was instead of a genre name.
    return numeric && number <= 255 ? genreName(number) : entry;
}

// The leading number of a year or date text ("1999", "2021-05-03"); empty when
// there is none or it is 0.
QString yearNumber(const QString &text)
{
    qsizetype digits = 0;
    const QString t = compat::trim(text);
    // Only ASCII digits count, so other Unicode digits end the number. "2021-05-03" stops after 4
    // digits and gives "2021"; "0999" gives "999"; "0000" gives empty.
    while (digits < t.size() && t[digits].isDigit() && t[digits].unicode() < 128)
        ++digits;
    const int year = t.left(digits).toInt();
    return year > 0 ? QString::number(year) : QString();
}

// "7/12" gives "7"; text without "/" is only trimmed.
QString trackNumber(const QString &text) { return compat::trim(text.section(QLatin1Char('/'), 0, 0)); }

Mp3Tags fromId3v2(const TagLib::ID3v2::Tag &tag)
{
    Mp3Tags tags;
    tags.kind = Mp3Tags::Kind::Id3v2;
    tags.title = firstEntry(tag, "TIT2");
    tags.leadArtist = firstEntry(tag, "TPE1");
    tags.album = firstEntry(tag, "TALB");
    tags.genre = genreFromEntry(firstEntry(tag, "TCON"));
    tags.track = trackNumber(firstEntry(tag, "TRCK"));
    // Version 2.4 keeps the year in the recording time; TagLib also moves a
    // version 2.3 year frame there when it reads the tag, so both are asked.
    tags.year = yearNumber(firstEntry(tag, "TDRC"));
    // TYER is only consulted when TDRC gave no year above 0.
    if (tags.year.isEmpty())
        tags.year = yearNumber(firstEntry(tag, "TYER"));
    tags.composer = firstEntry(tag, "TCOM");
    return tags;
}

Mp3Tags fromId3v1(const TagLib::ID3v1::Tag &tag)
{
    Mp3Tags tags;
    tags.kind = Mp3Tags::Kind::Id3v1;
    tags.title = fromTagLib(tag.title());
    tags.leadArtist = fromTagLib(tag.artist());
    tags.album = fromTagLib(tag.album());
    tags.genre = fromTagLib(tag.genre());
    // ID3v1 stores 0 for a missing track or year, so 0 becomes an empty text.
    tags.track = tag.track() > 0 ? QString::number(tag.track()) : QString();
    tags.year = tag.year() > 0 ? QString::number(tag.year()) : QString();
    tags.composer = fromTagLib(tag.comment());
    return tags;
}

} // namespace

bool isMp3Option(const QString &option)
{
    static const QStringList codes = { QString::fromUtf16(placeholder::kMp3Title),
        QString::fromUtf16(placeholder::kMp3Album), QString::fromUtf16(placeholder::kMp3LeadArtist),
        QString::fromUtf16(placeholder::kMp3Composer), QString::fromUtf16(placeholder::kMp3Year),
        QString::fromUtf16(placeholder::kMp3Genre), QString::fromUtf16(placeholder::kMp3Track) };
    // getOptionCode trims and keeps three characters, so "%mt:..." matches "%MT" here.
    return codes.contains(getOptionCode(option), Qt::CaseInsensitive);
}

QString cleanTagText(const QString &text)
{
    static const QString unsafe = QStringLiteral("\\/:*?\"<>|");
    QString out = text;
    for (QChar &c : out) {
        if (unsafe.contains(c))
            c = QLatin1Char(' ');
    }
    return out;
}

QString Mp3Tags::value(const QString &code) const
{
    // The constants are upper-case, so upper-casing the code makes the match case-insensitive.
    const QString c = getOptionCode(code).toUpper();
    if (c == QString::fromUtf16(placeholder::kMp3Title))
        return title;
    if (c == QString::fromUtf16(placeholder::kMp3Album))
        return album;
    if (c == QString::fromUtf16(placeholder::kMp3LeadArtist))
        return leadArtist;
    if (c == QString::fromUtf16(placeholder::kMp3Composer))
        return composer;
    if (c == QString::fromUtf16(placeholder::kMp3Year))
        return year;
    if (c == QString::fromUtf16(placeholder::kMp3Genre))
        return genre;
    if (c == QString::fromUtf16(placeholder::kMp3Track))
        return track;
    return {};
}

Result<Mp3Tags> readMp3Tags(const QString &path)
{
    try {
        // encodeName converts to the file system's 8-bit encoding that TagLib's FileStream
        // expects.
        const QByteArray name = QFile::encodeName(path);
        TagLib::FileStream stream(name.constData(), /*openReadOnly=*/true);
        if (!stream.isOpen())
            return makeError(ErrorCode::Io, QStringLiteral("MP3 file open error. File: %1").arg(path));
        // readProperties is false: only the tags are parsed, not the audio properties.
        TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), /*readProperties=*/false);
        // isValid is false when TagLib could not parse the stream as MPEG audio.
        if (!file.isValid())
            return makeError(ErrorCode::Io, QStringLiteral("MP3 file read error. File: %1").arg(path));
        if (file.hasID3v2Tag())
            return fromId3v2(*file.ID3v2Tag());
        if (file.hasID3v1Tag())
            return fromId3v1(*file.ID3v1Tag());
        // A readable file with neither tag gives Kind::None and empty fields, not an error.
        return Mp3Tags {};
    } catch (const std::exception &e) {
        return makeError(
            ErrorCode::Io, QStringLiteral("MP3 tag read error. File: %1").arg(path), QString::fromLocal8Bit(e.what()));
    }
}

void getMP3Info(
    const Trace &trace, const QString &option, QString &value, const QString &directory, const QString &fileName)
{
    // Both checks come before value.clear(), so an unrelated code or file leaves the caller's
    // value untouched.
    if (!isMp3Option(option) || !fileName.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive))
        return;
    value.clear();
    // With no directory, fileName is used as the path as it stands.
    const auto tags = readMp3Tags(directory.isEmpty() ? fileName : QDir(directory).filePath(fileName));
    if (!tags) {
        const Error &e = tags.error();
        trace(QStringLiteral(", GetMP3Info ID3V2 exception error: ") + e.message
            + (e.detail.isEmpty() ? QString() : QStringLiteral(" ") + e.detail));
        return;
    }
    if (tags.value().kind == Mp3Tags::Kind::None) {
        trace(QStringLiteral(", GetMP3Info No valid ID3 Tag found"));
        return;
    }
    // A read error or a missing tag returns early above with value already cleared, so the caller
    // gets an empty value in those cases.
    value = cleanTagText(tags.value().value(option));
}

} // namespace travesko
