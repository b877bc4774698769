#pragma once
// Helpers the format targets share: an input cut into text fields, and a
// scratch folder for the readers that take a file name.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace travesko::fuzz {

// The input as a run of fields separated by NUL bytes, each read as UTF-8
// (invalid sequences become U+FFFD, as they would from a file or a form). A
// field asked for past the end is empty.
class FuzzFields {
public:
    FuzzFields(const uint8_t *data, size_t size)
        : m_bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size))
    {
    }

    QByteArray nextBytes()
    {
        if (m_pos > m_bytes.size())
            return {};
        qsizetype end = m_bytes.indexOf('\0', m_pos);
        if (end < 0)
            end = m_bytes.size();
        const QByteArray field = m_bytes.mid(m_pos, end - m_pos);
        m_pos = end + 1;
        return field;
    }
    QString next() { return QString::fromUtf8(nextBytes()); }
    // The first byte of the next field, or 0.
    int nextByte()
    {
        const QByteArray field = nextBytes();
        return field.isEmpty() ? 0 : static_cast<unsigned char>(field.at(0));
    }
    // What the fields not yet taken hold, as one block of bytes.
    QByteArray rest() const { return m_pos > m_bytes.size() ? QByteArray() : m_bytes.mid(m_pos); }

private:
    QByteArray m_bytes;
    qsizetype m_pos = 0;
};

// A folder that lives as long as the process; each input overwrites the
// files it needs in it.
inline const QString &scratchDir()
{
    static QTemporaryDir dir;
    static const QString path = dir.path();
    return path;
}

inline QString writeScratchFile(const QString &name, const QByteArray &bytes)
{
    const QString path = scratchDir() + QLatin1Char('/') + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    file.close();
    return path;
}

} // namespace travesko::fuzz
