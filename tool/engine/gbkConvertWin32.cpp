// SPDX-License-Identifier: MIT
// GBK conversions through code page 936 of the system.
#include <windows.h>

#include <atomic>

#include "gbkConvert.h"

namespace quillon::gbk {
namespace {

constexpr UINT kGbk = 936;

std::atomic<bool> withheldForTests{false};

// One character of `in` starting at `at` converted alone; its length in
// bytes, 0 when it is not a character of the source set.
std::size_t charConvert(UINT from, UINT to, std::string_view in, std::size_t at, std::string& out)
{
    const std::size_t longest = from == CP_UTF8 ? 4 : 2;
    for (std::size_t len = 1; len <= longest && at + len <= in.size(); ++len) {
        wchar_t wide[2];
        const int w =
            MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, in.data() + at, static_cast<int>(len), wide, 2);
        if (w <= 0) continue;
        BOOL substituted = FALSE;
        const DWORD flags = to == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
        char bytes[8];
        const int b = WideCharToMultiByte(to, flags, wide, w, bytes, sizeof bytes, nullptr,
                                          to == CP_UTF8 ? nullptr : &substituted);
        if (b <= 0 || substituted) return 0;
        out.append(bytes, static_cast<std::size_t>(b));
        return len;
    }
    return 0;
}

}  // namespace

void converterWithhold(bool withheld)
{
    withheldForTests.store(withheld);
}

Converted convert(Direction direction, std::string_view in)
{
    const bool toGbk = direction == Direction::toGbk;
    const UINT from = toGbk ? CP_UTF8 : kGbk;
    const UINT to = toGbk ? kGbk : CP_UTF8;
    const std::string_view replacement = toGbk ? "?" : "\xEF\xBF\xBD";
    Converted result;
    // Code page 936 is part of the system; it is missing only where the
    // system lacks its national language support.
    if (withheldForTests.load() || !IsValidCodePage(kGbk)) {
        result.unavailable = true;
        return result;
    }
    std::string& out = result.text;
    out.reserve(in.size() * 2);
    std::size_t at = 0;
    while (at < in.size()) {
        const unsigned char c = static_cast<unsigned char>(in[at]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++at;
            continue;
        }
        const std::size_t len = charConvert(from, to, in, at, out);
        if (len == 0) {
            result.bad.push_back(at);
            out.append(replacement);
            // A whole character GBK has no form for goes as one; a byte that
            // starts no character, alone.
            const std::size_t whole = toGbk ? utf8CharLength(in, at) : 0;
            at += whole > 0 ? whole : 1;
        } else {
            at += len;
        }
    }
    return result;
}

}  // namespace quillon::gbk
