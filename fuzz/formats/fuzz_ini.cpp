// The settings-file reader over any bytes (UTF-16 with and without a mark,
// UTF-8, code page 1252, any line ends) and a round trip through the writer:
// what was read, written and read again is the same, and a key set through
// the writer reads back as set while every other key keeps its value.
#include "fuzz/formats/fuzz_input.h"
#include "fuzz/fuzz_check.h"
#include "platform/ini/ini_document.h"

#include <cstddef>
#include <cstdint>

using travesko::ini::IniDocument;

namespace {

// Every section's keys and values, in the order a reader meets them.
QList<QPair<QString, QList<QPair<QString, QString>>>> contentOf(const IniDocument &doc)
{
    QList<QPair<QString, QList<QPair<QString, QString>>>> content;
    for (const QString &section : doc.sections())
        content.append({ section, doc.keyValues(section) });
    return content;
}

bool isIniBlank(QChar c) { return c.unicode() <= 0x20; }

QString trimmedIni(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isIniBlank(text.at(begin)))
        ++begin;
    while (end > begin && isIniBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The input is the file as it stands (so real files are the seeds); its
    // length and last byte pick the edit of the writer's round trip.
    if (size == 0)
        return 0;
    const int edit = static_cast<int>((size * 31 + data[size - 1]) & 0xff);
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    IniDocument doc = IniDocument::fromBytes(bytes);
    // The settings file reader refuses text that is no settings text (a NUL,
    // many control characters): such bytes are parsed above, but only what
    // it loads has to survive a save.
    if (!travesko::ini::looksLikeSettingsText(travesko::ini::decodeIniBytes(bytes).text))
        return 0;
    const auto before = contentOf(doc);
    IniDocument again = IniDocument::fromBytes(doc.toBytes());
    TRAVESKO_FUZZ_CHECK(contentOf(again) == before);
    TRAVESKO_FUZZ_CHECK(again.Encoding() == doc.Encoding());
    TRAVESKO_FUZZ_CHECK(again.serialise() == doc.serialise());

    // The writer: change, add or remove a key named in the file (or a new
    // one) and read the result back.
    const QStringList sections = doc.sections();
    if (sections.isEmpty())
        return 0;
    const QString &section = sections.at(edit % sections.size());
    const QStringList keys = doc.Keys(section);
    const QString key = keys.isEmpty() || (edit & 0x40) ? QStringLiteral("FuzzNewKey") : keys.at(edit % keys.size());
    if (!travesko::ini::checkSectionName(section).ok() || !travesko::ini::checkKeyName(key).ok())
        return 0;
    const bool remove = (edit & 0x80) != 0;
    const QString value = QStringLiteral(" fuzz = value ");
    if (remove)
        doc.removeKey(section, key);
    else
        doc.setValue(section, key, value);
    IniDocument written = IniDocument::fromBytes(doc.toBytes());
    if (remove)
        TRAVESKO_FUZZ_CHECK(!written.Value(section, key).has_value());
    else
        TRAVESKO_FUZZ_CHECK(written.Value(section, key) == trimmedIni(value));
    for (const auto &[otherSection, pairs] : before) {
        for (const auto &[name, stored] : pairs) {
            if (otherSection.compare(section, Qt::CaseInsensitive) == 0 && name.compare(key, Qt::CaseInsensitive) == 0)
                continue;
            TRAVESKO_FUZZ_CHECK(written.Value(otherSection, name) == doc.Value(otherSection, name));
        }
    }
    return 0;
}
