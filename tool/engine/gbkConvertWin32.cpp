// GBK conversions through code page 936 of the system.
#include <windows.h>

#include "gbkConvert.h"

namespace quillon::gbk {
namespace {

constexpr UINT kGbk = 936;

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

std::string convert(Direction direction, std::string_view in)
{
    const bool toGbk = direction == Direction::toGbk;
    const UINT from = toGbk ? CP_UTF8 : kGbk;
    const UINT to = toGbk ? kGbk : CP_UTF8;
    const std::string_view replacement = toGbk ? "?" : "\xEF\xBF\xBD";
    std::string out;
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
            out.append(replacement);
            ++at;
        } else {
            at += len;
        }
    }
    return out;
}

}  // namespace quillon::gbk
