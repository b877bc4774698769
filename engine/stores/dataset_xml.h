#pragma once
// The client-dataset XML data packet in which the rename tables and the old file
// memory are kept:
//
//   <?xml version="1.0" encoding="UTF-8" standalone="yes"?>
//   <DATAPACKET Version="2.0"><METADATA><FIELDS>
//     <FIELD attrname="RegularExpression" fieldtype="bin.hex" SUBTYPE="WideText" WIDTH="1"/>
//     ...
//   </FIELDS><PARAMS/></METADATA>
//   <ROWDATA><ROW RegularExpression="..." Options="CE"/>...</ROWDATA></DATAPACKET>
//
// One attribute per non-null value, rows in their order. Every text value is
// written as its characters (no hex or base64 coding, whatever the field type).
//
// Reading is tolerant, because these files were also written by older programs
// and by hand: text fields of any of the types string, string.uni, bin.hex
// (SUBTYPE Text or WideText); character references; missing attributes (null);
// unknown elements and attributes, PARAMS and RowState ignored; element names in
// any case. A packet that breaks off gives the rows read before the break and a
// note of the damage.

#include "platform/compat/result.h"

#include <QHash>
#include <QList>
#include <QString>

class QIODevice;

namespace travesko::engine {

struct DatasetField {
    QString name; // attrname
    QString fieldType; // "string", "string.uni", "bin.hex", "i4", "i8" ...
    QString subtype; // SUBTYPE ("Text", "WideText" ...), empty when not given
    int width = 0; // WIDTH, 0 when not given

    // Single-byte text: code page 1252 characters, as the older programs stored them.
    bool isAnsiText() const;
};

// A row: field name -> value; a field without a value (null) has no entry.
using DatasetRow = QHash<QString, QString>;

struct Dataset {
    QList<DatasetField> fields;
    QList<DatasetRow> rows;
};

struct DatasetRead {
    Dataset dataset;
    QString damage; // empty for a sound packet; else what was wrong and where
};

// Fails only when the file cannot be read at all; every fault inside it is damage.
// With `trustedOnly` (a rename table: its rules steer where files go) a file
// another user could have written is refused (platform/compat/trusted_file.h).
Result<DatasetRead> readDatasetFile(const QString &path, bool trustedOnly = false);
DatasetRead readDataset(QIODevice &device);

// The packet as bytes. Fails when a value holds a character that XML 1.0 cannot
// carry (control characters other than TAB, CR, LF), rather than lose it.
Result<QByteArray> serializeDataset(const Dataset &dataset);
// Written to a temporary file in the same folder and renamed over the old one,
// so a failed write leaves the previous file whole.
Status writeDatasetFile(const QString &path, const Dataset &dataset);

} // namespace travesko::engine
