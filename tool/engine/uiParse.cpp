// SPDX-License-Identifier: MIT
#include "uiParse.h"

namespace quillon {

namespace {

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The blanks a scan skips: space and the C locale's other white space.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

INT32U baudRateOf(int selectedIndex)
{
    static constexpr INT32U kRates[7] = {1200, 2400, 4800, 9600, 19200, 38400, 57600};
    const INT8U index = baudIndexOf(selectedIndex);
    return index < 7 ? kRates[index] : 115200;
}

INT8U baudIndexOf(int selectedIndex)
{
    return static_cast<INT8U>(selectedIndex & 0xFF);
}

INT8U portNumberOf(int selectedIndex)
{
    return static_cast<INT8U>((selectedIndex + 1) & 0xFF);
}

std::array<INT8U, 5> emergencyCodeParse(std::string_view text, int* fields, std::size_t* end)
{
    std::array<INT8U, 5> bytes{};
    text = text.substr(0, 15);
    std::size_t pos = 0;
    int read = 0;
    std::size_t after = 0;
    for (INT8U& byte : bytes) {
        while (pos < text.size() && isBlank(text[pos])) ++pos;
        int digits = 0;
        unsigned value = 0;
        while (digits < 2 && pos < text.size()) {
            const int d = hexDigitValue(text[pos]);
            if (d < 0) break;
            value = value * 16 + static_cast<unsigned>(d);
            ++digits;
            ++pos;
        }
        if (digits == 0) break;
        byte = static_cast<INT8U>(value);
        ++read;
        after = pos;
    }
    if (fields) *fields = read;
    if (end) *end = after;
    return bytes;
}

bool hexValueParse(std::string_view text, INT32U& value)
{
    value = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const int d = hexDigitValue(text[i]);
        if (d < 0) {
            value = 0;
            return false;
        }
        if (i == n - 1) {
            value += static_cast<INT32U>(d);
        } else {
            const unsigned shift = (4 * static_cast<unsigned>(n - 2 - i)) % 32;
            value += (static_cast<INT32U>(d) * 16u) << shift;
        }
    }
    return true;
}

}  // namespace quillon
