/*
 * Computes a numeric prefix from a trimmed name and a key, and writes it in front of the name
 * followed by a dot. addSecCodePrefix checks the same empty-name and zero-key cases as
 * getSecurityCode, then rewrites the name in place and traces it before and after.
 */
#include "common/naming/security_code.h"

#include "platform/compat/delphi_strings.h"

#include <cstdint>

namespace travesko {

QString getSecurityCode(const QString &name, int key)
{
    const QString trimmed = compat::trim(name);
    if (key == 0 || trimmed.isEmpty())
        return {};
    // Unsigned arithmetic wraps the way the stored codes were computed.
    const auto k = static_cast<std::uint32_t>(key);
    // A negative key is converted to its unsigned 32-bit value before use. With key 2 and "ab" the
    // sum is 2 + 1·97·2 + 2·98·2 = 588.
    std::uint32_t sum = k;
    std::uint32_t position = 0;
    for (const QChar c : trimmed)
        sum += ++position * static_cast<std::uint32_t>(c.unicode()) * k;
    return QString::number(sum);
}

void addSecCodePrefix(const Trace &trace, bool enabled, int key, QString &name)
{
    const QString trimmed = compat::trim(name);
    if (!enabled || trimmed.isEmpty() || key == 0)
        return;
    trace(QStringLiteral("AddSecCodePrefix, Add Security Code Prefix to: ") + name);
    name = getSecurityCode(trimmed, key) + QLatin1Char('.') + trimmed;
    trace(QStringLiteral("AddSecCodePrefix, Add Security Code Prefix result: ") + name);
}

} // namespace travesko
