/*
 * Converts a string list to and from its text forms, and reads and writes the files behind it.
 * splitText and joinText handle the line form, splitCommaText and joinCommaText a comma-separated
 * form with quotes, and indexOfName and sortLines serve name=value lookup and ordering. Reading
 * passes from openRegularFile to readRegularFile to loadLines, each step narrowing what is
 * accepted, and saveLines writes through QSaveFile.
 */
#include "platform/script/string_list_io.h"

#include "platform/compat/errno_text.h"
#include "platform/compat/path_bytes.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace travesko::script {

// CR LF counts as one break, and a lone CR or LF each end a line. A final line break adds no empty
// line, but an empty line before it stays: "a\n\n" gives "a" and "". Empty text gives an empty
// list.
QStringList splitText(const QString &text)
{
    QStringList lines;
    QString line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(line);
            line.clear();
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else {
            line.append(c);
        }
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

// Every line, including the last, is followed by "\n", so splitText gives the same lines back as
// long as no line holds CR or LF.
QString joinText(const QStringList &lines)
{
    QString out;
    for (const QString &line : lines) {
        out += line;
        out += QLatin1Char('\n');
    }
    return out;
}

// A blank is any character with a code up to space, and it ends an unquoted item just as a comma
// does. Example: `a b,"c ""d""",` gives a, b, c "d" and an empty item.
QStringList splitCommaText(const QString &text)
{
    QStringList out;
    qsizetype i = 0;
    const auto blank = [&](qsizetype k) { return k < text.size() && text.at(k).unicode() <= ' '; };
    while (blank(i))
        ++i;
    while (i < text.size()) {
        QString item;
        if (text.at(i) == QLatin1Char('"')) {
            ++i;
            while (i < text.size()) {
                if (text.at(i) == QLatin1Char('"')) {
                    if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                        item.append(QLatin1Char('"'));
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item.append(text.at(i++));
            }
            // Characters after the closing quote, up to a comma or blank, are appended to the same
            // item.
            while (i < text.size() && text.at(i) != QLatin1Char(',') && !blank(i))
                item.append(text.at(i++));
        } else {
            while (i < text.size() && text.at(i) != QLatin1Char(',') && !blank(i))
                item.append(text.at(i++));
        }
        out.append(item);
        while (blank(i))
            ++i;
        if (i < text.size() && text.at(i) == QLatin1Char(',')) {
            ++i;
            while (blank(i))
                ++i;
            // A comma followed only by blanks yields a final empty item.
            if (i >= text.size())
                out.append(QString());
        }
    }
    return out;
}

// A line is quoted when it is empty or holds a blank, comma or quote, with inner quotes doubled.
// That way an empty line survives as "" and a line with a space is not split by splitCommaText.
QString joinCommaText(const QStringList &lines)
{
    QStringList parts;
    for (const QString &line : lines) {
        const bool quote = line.isEmpty() || std::any_of(line.begin(), line.end(), [](QChar c) {
            return c.unicode() <= ' ' || c == QLatin1Char(',') || c == QLatin1Char('"');
        });
        if (!quote) {
            parts.append(line);
            continue;
        }
        QString q = line;
        q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        parts.append(QLatin1Char('"') + q + QLatin1Char('"'));
    }
    return parts.join(QLatin1Char(','));
}

// Only the part before the first '=' is compared, so "Key=v" matches "key". Lines without '='
// never match.
qsizetype indexOfName(const QStringList &lines, const QString &name)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qsizetype eq = lines.at(i).indexOf(QLatin1Char('='));
        if (eq >= 0 && QStringView(lines.at(i)).left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// Stable, so lines that differ only in case keep their order.
void sortLines(QStringList &lines)
{
    std::stable_sort(lines.begin(), lines.end(),
        [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
}

Result<UniqueFd> openRegularFile(const QString &fileName)
{
    const auto refused = [&fileName](const QString &why) {
        return makeError(
            ErrorCode::Io, QStringLiteral("Cannot open file \"%1\": %2").arg(compat::pathForDisplay(fileName), why));
    };
    // O_CLOEXEC keeps the descriptor from child processes, and O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    UniqueFd fd(::open(compat::pathToBytes(fileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        return refused(errnoText(errno));
    struct stat st { };
    // The check uses fstat on the opened descriptor, so the file that was checked is the one that
    // is read.
    if (::fstat(fd.get(), &st) != 0)
        return refused(errnoText(errno));
    if (!S_ISREG(st.st_mode))
        return refused(QStringLiteral("not a regular file"));
    // Reads of a regular file wait for the disk only; back to ordinary reads.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return refused(errnoText(errno));
    return fd;
}

Result<QByteArray> readRegularFile(const QString &fileName, qint64 maxBytes)
{
    Result<UniqueFd> fd = openRegularFile(fileName);
    if (!fd)
        return fd.error();
    const auto tooLarge = [&fileName] {
        return makeError(
            ErrorCode::InvalidData, QStringLiteral("File \"%1\" is too large").arg(compat::pathForDisplay(fileName)));
    };
    struct stat st { };
    // If fstat fails, only this early check is skipped, since the loop still enforces the limit.
    if (::fstat(fd.value().get(), &st) == 0 && st.st_size > maxBytes)
        return tooLarge();
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.value().get(), buffer, sizeof buffer);
        // A read interrupted by a signal is retried. A return of 0 marks the end of the file.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return makeError(ErrorCode::Io,
                QStringLiteral("Cannot read file \"%1\": %2").arg(compat::pathForDisplay(fileName), errnoText(errno)));
        if (n == 0)
            return bytes;
        if (bytes.size() + n > maxBytes) // it grew while read
            return tooLarge();
        bytes.append(buffer, n);
    }
}

Result<QStringList> loadLines(const QString &fileName, qsizetype maxChars)
{
    // UTF-8 never takes fewer bytes than characters: more bytes than the
    // longest string allows are refused before they are read.
    Result<QByteArray> read = readRegularFile(fileName, maxChars);
    if (!read)
        return read.error();
    QByteArray bytes = std::move(read).value();
    // A UTF-8 byte-order mark is dropped before decoding.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // A single invalid sequence makes the whole file read as Latin-1, which maps every byte to one
    // character and cannot fail.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    return splitText(text);
}

Status saveLines(const QString &fileName, const QStringList &lines)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return makeError(
            ErrorCode::Io, QStringLiteral("Cannot create file \"%1\": %2").arg(fileName, file.errorString()));
    // A failed write is not checked here: QSaveFile records it and commit then fails, leaving the
    // existing file untouched.
    file.write(joinText(lines).toUtf8());
    if (!file.commit())
        return makeError(
            ErrorCode::Io, QStringLiteral("Cannot write file \"%1\": %2").arg(fileName, file.errorString()));
    return {};
}

} // namespace travesko::script
