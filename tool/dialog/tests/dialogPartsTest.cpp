// SPDX-License-Identifier: MIT
// The dialog core's conversions and images, without a window: the list
// selections, the emergency code field, the hexadecimal identity entry and
// the lamp images. Also built for Windows and run under wine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogImages.h"
#include "uiParse.h"

using namespace quillon;

namespace {

// One index goes through all three conversions, though rates and ports come from separate lists.
// The expected byte is the index cut to eight bits and the port is the index plus one, so -1 gives
// 0xFF and port 0. An index past the rates, such as 19, keeps its byte while the rate falls back
// to 115200.
TEST(DialogParts, SelectionRules)
{
    // Rate list index (or -1, no selection) to rate and the byte a baud
    // change sends; port list index to port number.
    struct Case {
        int index;
        INT32U rate;
        INT8U rateByte;
        INT8U port;
    };
    const Case cases[] = {
        {0, 1200, 0x00, 1},    {1, 2400, 0x01, 2},   {2, 4800, 0x02, 3},
        {3, 9600, 0x03, 4},    {4, 19200, 0x04, 5},  {5, 38400, 0x05, 6},
        {6, 57600, 0x06, 7},   {7, 115200, 0x07, 8}, {19, 115200, 19, 20},  // COM20, the last port entry
        {-1, 115200, 0xFF, 0},                                              // nothing selected
    };
    for (const Case& c : cases) {
        EXPECT_EQ(baudRateOf(c.index), c.rate) << c.index;
        EXPECT_EQ(baudIndexOf(c.index), c.rateByte) << c.index;
        EXPECT_EQ(portNumberOf(c.index), c.port) << c.index;
    }
}

TEST(DialogParts, EmergencyCode)
{
    struct Case {
        const char* why;
        std::string text;
        std::vector<INT8U> bytes;
    };
    // Digits pair up into bytes with or without blanks, reading ends at the first bad character,
    // and bytes not reached stay 0. Only 15 characters count: in "11 22 33  44  55" the fifteenth
    // is the first 5 of the last field, so that byte is 0x05.
    const Case cases[] = {
        {"initial text", "11 22 33 44 55", {0x11, 0x22, 0x33, 0x44, 0x55}},
        {"no blanks", "1122334455", {0x11, 0x22, 0x33, 0x44, 0x55}},
        {"single digits", "1 2 3 4 5", {1, 2, 3, 4, 5}},
        {"two fields", "11 22", {0x11, 0x22, 0, 0, 0}},
        {"odd digit count", "123", {0x12, 0x03, 0, 0, 0}},
        {"empty", "", {0, 0, 0, 0, 0}},
        {"no digit first", "g1 22 33 44 55", {0, 0, 0, 0, 0}},
        {"past 15 bytes", "11 22 33 44 55 66", {0x11, 0x22, 0x33, 0x44, 0x55}},
        {"cut at 15 bytes", "1  2  3  4  5  6", {1, 2, 3, 4, 5}},
        {"16th byte unread", "11 22 33  44  55", {0x11, 0x22, 0x33, 0x44, 0x05}},
        {"mixed case, tabs", "aB\tcD  eF 0 9", {0xAB, 0xCD, 0xEF, 0x00, 0x09}},
        {"stops at a bad field", "11 zz 33 44 55", {0x11, 0, 0, 0, 0}},
        {"no sign", "-1 22 33 44 55", {0, 0, 0, 0, 0}},
        {"no 0x prefix", "0x11 22", {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const auto code = emergencyCodeParse(c.text);
        // Comparing as vectors checks the length too, so a code of other than five bytes fails.
        EXPECT_EQ(std::vector<INT8U>(code.begin(), code.end()), c.bytes) << c.why;
    }
}

TEST(DialogParts, HexValue)
{
    struct Case {
        const char* why;
        std::string text;
        bool valid;
        INT32U value;
    };
    // Each digit shifts the value left by four within 32 bits, so in "123456789" the leading 1
    // drops out and 0x23456789 remains. Characters past the eighth must still be digits, as the Z
    // case shows.
    const Case cases[] = {
        {"empty", "", true, 0},
        {"eight digits", "12345678", true, 0x12345678},
        {"mixed case", "1A2b", true, 0x1A2B},
        {"one digit", "f", true, 0xF},
        {"nine digits, first adds nothing", "123456789", true, 0x23456789},
        {"nine digits all f", "fffffffff", true, 0xFFFFFFFF},
        {"0x prefix", "0x12", false, 0},
        {"minus sign", "-12", false, 0},
        {"blank", "12 3", false, 0},
        {"Z in ninth place", "12345678Z", false, 0},
        {"byte of a double-byte character", "\xB2\xE2", false, 0},
    };
    for (const Case& c : cases) {
        // Starts at a non-zero value so that a parse leaving the result unwritten, on refusal or
        // empty text, fails the check for 0.
        INT32U result = 0xDEADBEEF;
        EXPECT_EQ(hexValueParse(c.text, result), c.valid) << c.why;
        EXPECT_EQ(result, c.value) << c.why;
    }
}

TEST(DialogParts, LampImages)
{
    for (const bool green : {false, true}) {
        const RgbaImage image = lampImage(green);
        // ASSERT ends the test here on a wrong size, because the pixel lookups below assume 16 by
        // 16.
        ASSERT_EQ(image.width, 16);
        ASSERT_EQ(image.height, 16);
        // Tells whether a pixel belongs to the disc, and checks on the way that it is opaque and
        // either white or the lamp's pure colour.
        auto coloured = [&](int x, int y) {
            const INT8U* p = &image.pixels[(y * 16 + x) * 4];
            EXPECT_EQ(p[3], 255);
            const bool white = p[0] == 255 && p[1] == 255 && p[2] == 255;
            const bool disc = p[0] == (green ? 0 : 255) && p[1] == (green ? 255 : 0) && p[2] == 0;
            EXPECT_TRUE(white || disc) << x << "," << y;
            return disc;
        };
        int count = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) count += coloured(x, y);
        // The sweep has visited all 256 pixels, so 100 are white.
        EXPECT_EQ(count, 156);
        // Rows 0 and 15 white; rows 1 and 14 from column 5 to 10; row 7 from 1 to 14.
        for (int x = 0; x < 16; ++x) {
            // The count alone would accept a displaced disc; these rows fix its position.
            EXPECT_FALSE(coloured(x, 0));
            EXPECT_FALSE(coloured(x, 15));
            EXPECT_EQ(coloured(x, 1), x >= 5 && x <= 10);
            EXPECT_EQ(coloured(x, 14), x >= 5 && x <= 10);
            EXPECT_EQ(coloured(x, 7), x >= 1 && x <= 14);
        }
    }
}

}  // namespace
