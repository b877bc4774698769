/*
 * Reads and writes the client-dataset XML packet. `readDataset` walks the tokens with a stack of
 * open element names. Once the root is DATAPACKET, it takes FIELD elements that sit directly under
 * FIELDS and ROW elements that sit directly under ROWDATA. Row values of single-byte text fields
 * are remapped from the old byte references. `serializeDataset` refuses the whole dataset if any
 * value holds a character XML cannot carry, and only then writes the packet. `writeDatasetFile`
 * saves those bytes through a `QSaveFile`, and `readDatasetFile` opens a file, optionally checks
 * trust, and parses it.
 */
#include "engine/stores/dataset_xml.h"

#include "platform/compat/cp1252.h"
#include "platform/compat/delphi_strings.h"
#include "platform/compat/trusted_file.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace travesko::engine {

namespace {

bool named(QStringView name, const char *expected)
{
    return name.compare(QLatin1String(expected), Qt::CaseInsensitive) == 0;
}

// Attribute by name in any case: hand-edited files are not always exact.
QString attribute(const QXmlStreamAttributes &attributes, const char *name)
{
    // When several attributes differ only in case, the first one wins.
    for (const QXmlStreamAttribute &a : attributes) {
        if (named(a.name(), name))
            return a.value().toString();
    }
    // A missing attribute gives a null string; for WIDTH, `strToIntDef` then yields 0.
    return {};
}

// The older programs wrote single-byte text with every byte above 127 as a
// character reference holding the byte's value, so 128..159 stand for the code
// page 1252 characters there (the euro sign is &#128;), not for C1 controls.
QString ansiFromReferences(const QString &value)
{
    QString text = value;
    for (QChar &c : text) {
        // Only 0x80..0x9F are remapped, because code page 1252 matches Unicode from 0xA0 to 0xFF.
        // For example, U+0080 becomes the euro sign U+20AC.
        if (c.unicode() >= 0x80 && c.unicode() <= 0x9F)
            c = compat::fromCp1252(QByteArray(1, static_cast<char>(c.unicode()))).at(0);
    }
    return text;
}

DatasetField readField(const QXmlStreamAttributes &attributes)
{
    DatasetField field;
    field.name = attribute(attributes, "attrname");
    field.fieldType = attribute(attributes, "fieldtype");
    field.subtype = attribute(attributes, "SUBTYPE");
    field.width = compat::strToIntDef(attribute(attributes, "WIDTH"), 0);
    return field;
}

// Only the fields read so far are consulted, so a ROW that comes before FIELDS is kept without
// remapping.
DatasetRow readRow(const QXmlStreamAttributes &attributes, const QList<DatasetField> &fields)
{
    DatasetRow row;
    for (const QXmlStreamAttribute &a : attributes) {
        const QString name = a.name().toString();
        // RowState belongs to a change log, which these files are saved without.
        if (named(name, "RowState"))
            continue;
        QString value = a.value().toString();
        for (const DatasetField &field : fields) {
            // Field names are matched case-sensitively here, unlike element and attribute names.
            if (field.name == name && field.isAnsiText()) {
                value = ansiFromReferences(value);
                break;
            }
        }
        row.insert(name, value);
    }
    return row;
}

// Characters XML 1.0 cannot hold, even as a character reference.
bool xmlCanCarry(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x20)
        return u == '\t' || u == '\n' || u == '\r';
    return u != 0xFFFE && u != 0xFFFF;
}

} // namespace

bool DatasetField::isAnsiText() const
{
    // "string" always counts as single-byte, and "bin.hex" counts only with SUBTYPE Text;
    // "string.uni" and WideText keep their characters as read.
    if (fieldType.compare(QLatin1String("string"), Qt::CaseInsensitive) == 0)
        return true;
    return fieldType.compare(QLatin1String("bin.hex"), Qt::CaseInsensitive) == 0
        && subtype.compare(QLatin1String("Text"), Qt::CaseInsensitive) == 0;
}

DatasetRead readDataset(QIODevice &device)
{
    DatasetRead read;
    QXmlStreamReader xml(&device);
    QStringList open; // element names from the root down, as written
    bool sawPacket = false;

    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QStringView name = xml.name();
            // The parent is the innermost open element, so a ROW nested deeper, such as
            // ROWDATA/X/ROW, is skipped.
            const QString parent = open.isEmpty() ? QString() : open.last();
            // Only a root DATAPACKET starts the packet; one nested anywhere else does not.
            if (open.isEmpty() && named(name, "DATAPACKET"))
                sawPacket = true;
            else if (sawPacket && named(name, "FIELD") && named(parent, "FIELDS"))
                read.dataset.fields.append(readField(xml.attributes()));
            else if (sawPacket && named(name, "ROW") && named(parent, "ROWDATA"))
                read.dataset.rows.append(readRow(xml.attributes(), read.dataset.fields));
            // Every start element is pushed, including ignored ones, so each end element pops its
            // own name.
            open.append(name.toString());
        } else if (token == QXmlStreamReader::EndElement) {
            if (!open.isEmpty())
                open.removeLast();
        }
    }
    // On a parse error the fields and rows read before the break stay in `read`, and only `damage`
    // records where the reader stopped.
    if (xml.hasError()) {
        read.damage = QStringLiteral("line %1, column %2: %3")
                          .arg(xml.lineNumber())
                          .arg(xml.columnNumber())
                          .arg(xml.errorString());
    } else if (!sawPacket) {
        read.damage = QStringLiteral("no DATAPACKET element");
    }
    return read;
}

Result<DatasetRead> readDatasetFile(const QString &path, bool trustedOnly)
{
    QFile file(path);
    // A file that exists but will not open is an I/O error; a missing file is NotFound.
    if (!file.open(QIODevice::ReadOnly))
        return makeError(file.exists() ? ErrorCode::Io : ErrorCode::NotFound,
            QStringLiteral("Dataset read error. File: %1 Error: %2").arg(path, file.errorString()));
    // The trust check runs on the already opened handle, so the file that is checked is the one
    // that is read.
    if (trustedOnly)
        if (Status trusted = compat::checkTrustedFile(file.handle(), path); !trusted)
            return trusted.error();
    return readDataset(file);
}

Result<QByteArray> serializeDataset(const Dataset &dataset)
{
    // The scan finishes before any byte is written. A U+0001 in the first row's field "Name" gives
    // "row 1, field Name holds the character U+0001", padded to four hex digits.
    for (qsizetype r = 0; r < dataset.rows.size(); ++r) {
        for (auto it = dataset.rows[r].cbegin(); it != dataset.rows[r].cend(); ++it) {
            for (QChar c : it.value()) {
                if (xmlCanCarry(c))
                    continue;
                const QString reason = QStringLiteral("row %1, field %2 holds the character U+%3, "
                                                      "which an XML file cannot hold")
                                           .arg(r + 1)
                                           .arg(it.key())
                                           .arg(c.unicode(), 4, 16, QLatin1Char('0'));
                return makeError(
                    ErrorCode::InvalidArgument, QStringLiteral("Dataset write error. Error: ") + reason, reason);
            }
        }
    }

    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    // CR, LF and TAB inside attribute values go out as &#13; &#10; &#9;: written
    // raw, a reader's attribute-value normalisation would turn them into blanks.
    xml.writeStartDocument(QStringLiteral("1.0"), true);
    xml.writeStartElement(QStringLiteral("DATAPACKET"));
    xml.writeAttribute(QStringLiteral("Version"), QStringLiteral("2.0"));
    xml.writeStartElement(QStringLiteral("METADATA"));
    xml.writeStartElement(QStringLiteral("FIELDS"));
    for (const DatasetField &field : dataset.fields) {
        xml.writeEmptyElement(QStringLiteral("FIELD"));
        xml.writeAttribute(QStringLiteral("attrname"), field.name);
        xml.writeAttribute(QStringLiteral("fieldtype"), field.fieldType);
        // SUBTYPE and WIDTH are left out when empty or 0, which is what the reader turns a missing
        // attribute back into.
        if (!field.subtype.isEmpty())
            xml.writeAttribute(QStringLiteral("SUBTYPE"), field.subtype);
        if (field.width > 0)
            xml.writeAttribute(QStringLiteral("WIDTH"), QString::number(field.width));
    }
    xml.writeEndElement(); // FIELDS
    xml.writeEmptyElement(QStringLiteral("PARAMS"));
    xml.writeEndElement(); // METADATA
    xml.writeStartElement(QStringLiteral("ROWDATA"));
    for (const DatasetRow &row : dataset.rows) {
        xml.writeEmptyElement(QStringLiteral("ROW"));
        // Values go out in field order: a row key that names no field is dropped, and an absent
        // (null) value gets no attribute.
        for (const DatasetField &field : dataset.fields) {
            const auto value = row.constFind(field.name);
            if (value != row.cend())
                xml.writeAttribute(field.name, value.value());
        }
    }
    xml.writeEndElement(); // ROWDATA
    xml.writeEndElement(); // DATAPACKET
    xml.writeEndDocument();
    if (xml.hasError())
        return makeError(ErrorCode::Internal, QStringLiteral("Dataset write error. Error: the XML writer failed"),
            QStringLiteral("the XML writer failed"));
    return bytes;
}

Status writeDatasetFile(const QString &path, const Dataset &dataset)
{
    auto bytes = serializeDataset(dataset);
    if (!bytes)
        return makeError(bytes.error().code,
            QStringLiteral("Dataset write error. File: %1 Error: %2").arg(path, bytes.error().detail));
    // Without a successful `commit`, `QSaveFile` discards its temporary file and the old file
    // stays as it was.
    QSaveFile file(path);
    // Never writable by group or others, whatever the umask: a rename table
    // such a user could change would be refused when it is read back.
    const auto openPrivate = [&file] {
        // The group and other write bits are cleared from whatever permissions the open produced.
        return file.open(QIODevice::WriteOnly)
            && file.setPermissions(file.permissions() & ~(QFileDevice::WriteGroup | QFileDevice::WriteOther));
    };
    // A short write counts as a failure just like a failed open or commit.
    if (!openPrivate() || file.write(bytes.value()) != bytes.value().size() || !file.commit())
        return makeError(
            ErrorCode::Io, QStringLiteral("Dataset write error. File: %1 Error: %2").arg(path, file.errorString()));
    return Status::success();
}

} // namespace travesko::engine
