/*
 * Checks the exact text of a helper log line, newline included.
 */
#include "core/Log.h"

#include <gtest/gtest.h>

using tarn::core::helperLogLine;

// The time is printed with three decimals, so .12349 ends as .123. Empty tag and message still
// leave the colon and the space in place.
TEST(HelperLog, LineFormat) {
    struct Case {
        double wall;
        const char *tag;
        const char *message;
        const char *line;
    } cases[] = {
        {1765000000.5, "not-aus", "Stopp gesetzt",
         "[helper 1765000000.500] not-aus: Stopp gesetzt\n"},
        {1765000000.0, "lauf", "Ende r1", "[helper 1765000000.000] lauf: Ende r1\n"},
        {1765000000.12349, "menü", "Ablage › Sichern",
         "[helper 1765000000.123] menü: Ablage › Sichern\n"},
        {0.0, "", "", "[helper 0.000] : \n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(helperLogLine(c.wall, c.tag, c.message), c.line);
}
