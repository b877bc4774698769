// The bind-address test of the server setups.

#include "common/system/ipv4.h"

#include <gtest/gtest.h>

using travesko::isInvalidIPv4;

// The table pins which texts isInvalidIPv4 rejects. Surrounding blanks are accepted, and so are
// leading zeros while a group stays within three digits. Missing or extra groups, empty groups,
// values above 255, signs, hex, host names and masks are all rejected.
TEST(IsInvalidIPv4, Table)
{
    struct Case {
        const char *text;
        bool invalid;
    };
    const Case cases[] = {
        { "192.168.1.10", false }, { "010.0.0.1", false }, { "0.0.0.0", false }, { "255.255.255.255", false },
        { " 1.2.3.4 ", false }, { "\t1.2.3.4\n", false }, { "256.1.1.1", true }, { "1.2.3", true },
        { "1.2.3.4.5", true }, { "1..2.3", true }, { "1.2.3.4.", true }, { ".1.2.3", true }, { "", true },
        { "   ", true }, { "1.2.3.0256", true }, { "0001.2.3.4", true }, { "1.2.3.-4", true }, { "1.2.3.4 5", true },
        { "0x7f.0.0.1", true }, { "localhost", true }, { "::1", true }, { "1.2.3.4/24", true },
        { "001.002.003.004", false }, { "0001.002.003.04", true }, // 15 characters, but a four-digit group
        { "001.002.003.0004", true }, // 16 characters
    };
    // Each failure prints its text in quotes, so that blank-only and whitespace inputs can be
    // seen.
    for (const Case &c : cases)
        EXPECT_EQ(isInvalidIPv4(QString::fromUtf8(c.text)), c.invalid) << '"' << c.text << '"';
}
