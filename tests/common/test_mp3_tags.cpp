// MP3 tag values: small MPEG files written here with TagLib itself (ID3v2.4,
// ID3v2.3 with its year frame and a numeric genre, ID3v1 only, no tag), read back
// through the %M codes, alone and inside sub-directory setups.

#include "common/naming/mp3_tags.h"
#include "common/naming/placeholder_options.h"
#include "common/naming/subdir_setup.h"
#include "tests/support/test_paths.h"

#include "tests/common/naming_test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <id3v1tag.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <textidentificationframe.h>

using namespace travesko;
using travesko::test::CaptureScope;
using travesko::test::s;

namespace {

TagLib::String t(const char *text) { return TagLib::String(text, TagLib::String::UTF8); }

// Ten silent MPEG-1 Layer III frames (128 kbit/s, 44.1 kHz: 417 bytes each).
QByteArray mpegFrames()
{
    // Only the four header bytes are set and the rest of each 417-byte frame stays zero, so ten
    // frames give 4170 bytes of audio for the tags to sit around.
    QByteArray frame(417, '\0');
    frame[0] = '\xFF';
    frame[1] = '\xFB';
    frame[2] = '\x90';
    frame[3] = '\x00';
    return frame.repeated(10);
}

// Drops any frame with this id first, so the tag holds exactly one such frame, and hands the new
// frame to the tag, which owns it from then on. Several values go into that one frame; with two
// artists, %ML still yields only the first.
void setText(TagLib::ID3v2::Tag &tag, const char *id, const TagLib::StringList &values)
{
    tag.removeFrames(id);
    auto *frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
    frame->setText(values);
    tag.addFrame(frame);
}

// Each test gets its own temporary directory, and every file it writes lives there.
class Mp3Files : public ::testing::Test {
protected:
    QString write(const char *name)
    {
        const QString path = dir.filePath(s(name));
        test::writeFile(path, mpegFrames());
        return path;
    }

    // An ID3v2 tag of the given version; the year goes in through the recording
    // time, which TagLib writes as the year frame TYER for version 2.3.
    QString writeId3v2(const char *name, TagLib::ID3v2::Version version, const TagLib::StringList &genre)
    {
        const QString path = write(name);
        // The false skips reading audio properties; only the tag is needed.
        TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
        // Passing true creates an ID3v2 tag when the file has none yet.
        TagLib::ID3v2::Tag &tag = *file.ID3v2Tag(true);
        setText(tag, "TIT2", TagLib::StringList(t("AC/DC: Live?")));
        TagLib::StringList artists;
        artists.append(t("First Artist"));
        artists.append(t("Second Artist"));
        setText(tag, "TPE1", artists);
        setText(tag, "TALB", TagLib::StringList(t("Caf\u00e9 Album")));
        setText(tag, "TCON", genre);
        setText(tag, "TRCK", TagLib::StringList(t("3/12")));
        setText(tag, "TCOM", TagLib::StringList(t("The Composer")));
        setText(tag, "TDRC", TagLib::StringList(t("2021-05-03")));
        // StripOthers removes any other tag kind, so the value read back can only come from the
        // ID3v2 tag of the version asked for.
        EXPECT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, version));
        return path;
    }

    QTemporaryDir dir;
};

// Starts from "previous" so a test can tell a value left alone (not an MP3 file, not an MP3 code)
// from one cleared because no tag was found.
QString tagValue(const QString &path, const char *code)
{
    QString value = s("previous");
    const QFileInfo info(path);
    getMP3Info(Trace {}, s(code), value, info.path(), info.fileName());
    return value;
}

} // namespace

TEST(Mp3Text, CleanTagText)
{
    // Each of the nine characters that Windows forbids in names becomes one blank.
    EXPECT_EQ(cleanTagText(s("a\\b/c:d*e?f\"g<h>i|j")), s("a b c d e f g h i j"));
    // Non-ASCII letters and trailing dots are left as they are.
    EXPECT_EQ(cleanTagText(s("Caf\u00e9 ..")), s("Caf\u00e9 .."));
    // Codes are recognised in any case and with a ":" suffix; %FN is no MP3 code.
    EXPECT_TRUE(isMp3Option(s("%mt")));
    EXPECT_TRUE(isMp3Option(s("%MK:x")));
    EXPECT_FALSE(isMp3Option(s("%FN")));
}

TEST_F(Mp3Files, Id3v24)
{
    const QString path = writeId3v2("v24.mp3", TagLib::ID3v2::v4, TagLib::StringList(t("13")));
    // The title "AC/DC: Live?" turns ":" into a blank next to the existing one, hence two blanks,
    // and the trailing "?" into a trailing blank; "3/12" gives the track "3" and "2021-05-03" the
    // year "2021".
    const struct {
        const char *code, *value;
    } cases[] = {
        { "%MT", "AC DC  Live " }, // "/" ":" "?" become blanks
        { "%ML", "First Artist" }, { "%MA", "Caf\u00e9 Album" }, { "%MG", "Pop" }, { "%MK", "3" }, { "%MY", "2021" },
        { "%MC", "The Composer" }, { "%mt", "AC DC  Live " }, // the code in any case
    };
    for (const auto &c : cases)
        EXPECT_EQ(tagValue(path, c.code), s(c.value)) << c.code;
}

TEST_F(Mp3Files, Id3v23YearFrameAndGenreReference)
{
    // The upper-case ".MP3" extension still counts as MP3, and the genre is stored in the "(13)"
    // reference form.
    const QString path = writeId3v2("v23.MP3", TagLib::ID3v2::v3, TagLib::StringList(t("(13)")));
    const QByteArray bytes = test::readFile(path);
    // Checks the written bytes themselves, so the test really exercises the v2.3 header and the
    // TYER frame rather than whatever TagLib chose to write.
    ASSERT_TRUE(bytes.startsWith("ID3\x03")) << "the fixture is not an ID3v2.3 tag";
    ASSERT_TRUE(bytes.contains("TYER")) << "the fixture has no year frame";
    EXPECT_EQ(tagValue(path, "%MY"), s("2021"));
    EXPECT_EQ(tagValue(path, "%MG"), s("Pop"));
    EXPECT_EQ(tagValue(path, "%ML"), s("First Artist"));
}

TEST_F(Mp3Files, GenreReferences)
{
    // "(13)Britpop" shows that a numeric reference wins over the text after it; "RX" and "CR" are
    // the named references, a plain name passes through, and a bare "0" is a number too.
    const struct {
        const char *stored, *genre;
    } cases[] = { { "(17)", "Rock" }, { "(13)Britpop", "Pop" }, { "(RX)", "Remix" }, { "CR", "Cover" },
        { "Jazz", "Jazz" }, { "0", "Blues" } };
    for (const auto &c : cases) {
        // The same name is written again for each case, so only the current genre is on disk.
        const QString path = writeId3v2("genre.mp3", TagLib::ID3v2::v4, TagLib::StringList(t(c.stored)));
        EXPECT_EQ(tagValue(path, "%MG"), s(c.genre)) << c.stored;
    }
}

TEST_F(Mp3Files, Id3v1Only)
{
    const QString path = write("v1.mp3");
    {
        // Scoped so the file is saved and closed before readMp3Tags opens it.
        TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
        TagLib::ID3v1::Tag &tag = *file.ID3v1Tag(true);
        tag.setTitle(t("Old Title"));
        tag.setArtist(t("Old Artist"));
        tag.setAlbum(t("Old Album"));
        tag.setComment(t("a comment"));
        tag.setYear(1987);
        tag.setTrack(7);
        tag.setGenre(t("Rock"));
        ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v1, TagLib::File::StripOthers));
    }
    // The reported kind proves that reading fell back to the ID3v1 tag, which is the only one the
    // file holds.
    const auto tags = readMp3Tags(path);
    ASSERT_TRUE(tags.ok());
    EXPECT_EQ(tags.value().kind, Mp3Tags::Kind::Id3v1);
    const struct {
        const char *code, *value;
    } cases[] = { { "%MT", "Old Title" }, { "%ML", "Old Artist" }, { "%MA", "Old Album" }, { "%MC", "a comment" },
        { "%MY", "1987" }, { "%MK", "7" }, { "%MG", "Rock" } };
    for (const auto &c : cases)
        EXPECT_EQ(tagValue(path, c.code), s(c.value)) << c.code;
}

TEST_F(Mp3Files, NoTagUnreadableAndOtherFiles)
{
    CaptureScope capture;
    // The trace's text "R " appears in the logged line checked below.
    const Trace trace { s("R "), true };
    const QString plain = write("plain.mp3");
    QString value = s("previous");
    // Audio frames without any tag: the value is cleared, not kept, and exactly one line is
    // logged.
    getMP3Info(trace, s("%MT"), value, dir.path(), s("plain.mp3"));
    EXPECT_EQ(value, QString());
    EXPECT_EQ(capture.sink->lines(), QStringList { s("Travesko version.dll: R , GetMP3Info No valid ID3 Tag found") });

    capture.sink->clear();
    value = s("previous");
    // A file that does not exist also clears the value, and the logged line names the file.
    getMP3Info(trace, s("%MT"), value, dir.path(), s("missing.mp3"));
    EXPECT_EQ(value, QString());
    ASSERT_EQ(capture.sink->lines().size(), 1);
    EXPECT_TRUE(capture.sink->lines()[0].contains(s("GetMP3Info ID3V2 exception error: ")));
    EXPECT_TRUE(capture.sink->lines()[0].contains(s("missing.mp3")));

    // Not an MP3 file, or not an MP3 code: the value stays as it was.
    const QString wav = writeId3v2("song.wav", TagLib::ID3v2::v4, TagLib::StringList(t("13")));
    // The extension decides: a ".wav" file with a valid ID3v2 tag is not read at all.
    EXPECT_EQ(tagValue(wav, "%MT"), s("previous"));
    const QString mp3 = writeId3v2("song.mp3", TagLib::ID3v2::v4, TagLib::StringList(t("13")));
    EXPECT_EQ(tagValue(mp3, "%FN"), s("previous"));
}

TEST_F(Mp3Files, InSubDirectorySetups)
{
    writeId3v2("song.mp3", TagLib::ID3v2::v4, TagLib::StringList(t("13")));
    QStringList output;
    fillOutputDirSetupOptions(output);
    PlaceholderFile file;
    file.fileName = s("song.mp3");
    file.inputDirectory = dir.path();
    file.readDir = dir.path();
    // The "/" in the setup stays a separator while the "/" inside the title became a blank.
    auto sub = getSubDirFromSetup(Trace {}, s("%ML/%MY/%MT"), output, true, file, {});
    ASSERT_TRUE(sub.ok());
    EXPECT_EQ(sub.value(), s("First Artist/2021/AC DC  Live "));

    // The name read can differ from the name of the values.
    file.fileName = s("renamed.bin");
    // Tags are read from inputFileName, while %FW takes fileName without its extension, giving
    // "renamed".
    file.inputFileName = s("song.mp3");
    sub = getSubDirFromSetup(Trace {}, s("%MG/%FW"), output, true, file, {});
    ASSERT_TRUE(sub.ok());
    EXPECT_EQ(sub.value(), s("Pop/renamed"));
}

// SECURITY: tag values are chosen by whoever made the file.
TEST_F(Mp3Files, TagValuesStayUnderTheRoot)
{
    QStringList output;
    fillOutputDirSetupOptions(output);
    const struct {
        const char *title;
        const char *expected; // nullptr: refused
    } cases[] = { { "..", nullptr }, { " . ", nullptr }, { "../../etc", ".. .. etc" }, { "a\\..\\b", "a .. b" } };
    for (const auto &c : cases) {
        // Rewritten for each case so each title replaces the previous one.
        const QString path = write("evil.mp3");
        {
            TagLib::MPEG::File mp3(QFile::encodeName(path).constData(), false);
            setText(*mp3.ID3v2Tag(true), "TIT2", TagLib::StringList(t(c.title)));
            ASSERT_TRUE(mp3.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers));
        }
        PlaceholderFile file;
        file.fileName = s("evil.mp3");
        file.inputDirectory = dir.path();
        const auto sub = getSubDirFromSetup(Trace {}, s("%MT"), output, true, file, {});
        if (!c.expected) {
            EXPECT_FALSE(sub.ok()) << c.title;
        } else {
            ASSERT_TRUE(sub.ok()) << c.title;
            EXPECT_EQ(sub.value(), s(c.expected));
        }
    }
}
