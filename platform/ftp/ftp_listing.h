#pragma once
// Directory listings of FTP servers into typed items: MLSD (RFC 3659 section
// 7), Unix "ls -l" style and DOS/IIS style LIST lines.
//
// Names come from the server and are data: a name that is empty, "." or "..",
// or holds "/" or a control character (remote::IsSafeRemoteName) is never
// returned as an item; its line goes to `skipped` with the reason, for the
// caller's level-1 trace. A line that reads as no known format goes there too. Names stay the server's bytes; the
// caller decodes them (UTF-8 when the server agreed to it, else Latin-1).

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace travesko::ftp {

enum class ItemKind { File, Directory, Link, Other };

struct ListItem {
    QByteArray name;
    ItemKind kind = ItemKind::File;
    std::optional<qint64> size;
    QDateTime modified; // invalid when the line gives none; MLSD times are UTC
    QByteArray linkTarget; // "name -> target" and OS.unix=slink:target
};

struct SkippedLine {
    QByteArray line;
    QString reason;
};

struct Listing {
    QList<ListItem> items;
    QList<SkippedLine> skipped;
};

// The lines of a listing's bytes as the data connection brought them: split at
// LF, a CR before it dropped, empty lines left out.
QList<QByteArray> listingLines(const QByteArray &bytes);

struct LocalZone;

// A listing read as its bytes arrive, cut anywhere: each line is parsed once
// it is whole, so neither the listing's bytes nor its lines are ever held
// whole beside the items (a listing of 200,000 names held all three).
class ListingReader {
public:
    // `now` as for parseList(); MLSD lines when `mlsd`.
    ListingReader(bool mlsd, const QDateTime &now);
    ~ListingReader();
    ListingReader(const ListingReader &) = delete;
    ListingReader &operator=(const ListingReader &) = delete;

    void feed(QByteArrayView bytes);
    // The items; a last line without its LF counts.
    Listing finish();

private:
    void line(QByteArrayView text);

    bool m_mlsd;
    QDateTime m_now;
    std::unique_ptr<const LocalZone> m_zone;
    QByteArray m_partial; // a line not yet ended
    Listing m_listing;
};

// One MLSD line: facts, ";" after each, one blank, the name. "cdir" and "pdir"
// entries are skipped.
Listing parseMlsd(const QList<QByteArray> &lines);

// LIST lines in Unix or DOS style, line by line. `now` (server-local time)
// dates a Unix line that gives "HH:MM" instead of a year: this year, or the
// year before when that would lie more than a day in the future.
Listing parseList(const QList<QByteArray> &lines, const QDateTime &now);

} // namespace travesko::ftp
