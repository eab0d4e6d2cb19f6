// SPDX-License-Identifier: MIT
#include "gbkText.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>

#include "gbkConvert.h"

namespace quillon {
namespace {

// Texts whose problems were reported, so that a name shown every cycle is
// reported once; bounded, after which every problem is reported again.
constexpr std::size_t kRememberedMax = 64;

// Null selects textProblemPrint. Atomic because conversions on several threads read it while
// textProblemReportSet may swap it.
std::atomic<TextProblemReport> reportTo{nullptr};
// Shared by both directions: once one has reported a missing converter, the other stays quiet too.
std::atomic<bool> unavailableReported{false};
std::mutex rememberedLock;
// Guarded by rememberedLock. A key is a direction letter and the input bytes, so the same bytes
// are reported separately for each direction.
std::set<std::string> remembered;

// Both sets hold ASCII as itself: most texts (every hexadecimal cell) need no
// converter at all.
bool isAscii(std::string_view in)
{
    // Without the cast, a byte from 0x80 up would be negative where char is signed and pass as
    // ASCII. An empty text counts as ASCII.
    return std::all_of(in.begin(), in.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void report(const std::string& problem)
{
    // Loaded once, so the pointer tested is the one called even if the receiver is replaced in
    // between.
    if (TextProblemReport r = reportTo.load()) {
        r(problem);
        return;
    }
    textProblemPrint(problem);
}

// Without a converter: ASCII as itself, each other character replaced (a
// GBK character is two bytes).
std::string withoutConverter(gbk::Direction d, std::string_view in)
{
    const bool toGbk = d == gbk::Direction::toGbk;
    std::string out;
    for (std::size_t at = 0; at < in.size();) {
        const unsigned char c = static_cast<unsigned char>(in[at]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++at;
            continue;
        }
        out.append(toGbk ? "?" : "\xEF\xBF\xBD");
        // A GBK pair is skipped whole because its second byte can lie below 0x80 and would
        // otherwise be copied as ASCII. The min keeps a lone last byte from stepping past the end.
        const std::size_t whole =
            toGbk ? gbk::utf8CharLength(in, at) : std::min<std::size_t>(2, in.size() - at);
        at += whole > 0 ? whole : 1;
    }
    return out;
}

// The character at `at` for a person: U+XXXX for a whole UTF-8 character,
// the byte in hexadecimal otherwise.
std::string whatIsAt(gbk::Direction d, std::string_view in, std::size_t at)
{
    char text[32];
    const std::size_t n = d == gbk::Direction::toGbk ? gbk::utf8CharLength(in, at) : 0;
    if (n > 0) {
        const unsigned char lead = static_cast<unsigned char>(in[at]);
        // The mask leaves the lead byte's payload bits, and each following byte adds six. F0 9F 98
        // 80 gives 0, 0x1F, 0x7D8, then 0x1F600, shown as U+1F600.
        unsigned long cp = lead & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(in[at + k]) & 0x3F);
        std::snprintf(text, sizeof text, "U+%04lX", cp);
    } else {
        std::snprintf(text, sizeof text, "byte 0x%02X", static_cast<unsigned char>(in[at]));
    }
    return text;
}

std::string convertReported(gbk::Direction d, std::string_view in)
{
    if (isAscii(in)) return std::string(in);
    gbk::Converted c = gbk::convert(d, in);
    const char* target = d == gbk::Direction::toGbk ? "GBK" : "UTF-8";
    if (c.unavailable) {
        if (!unavailableReported.exchange(true))
            report(std::string("text conversion: no converter to ") + target +
                   " could be opened; characters outside ASCII are replaced");
        return withoutConverter(d, in);
    }
    if (c.bad.empty()) return std::move(c.text);
    {
        // The lock ends with this block, before report runs, so a receiver that converts text
        // itself does not block on it.
        std::lock_guard<std::mutex> hold(rememberedLock);
        std::string key(1, d == gbk::Direction::toGbk ? 'G' : 'U');
        key.append(in);
        if (remembered.count(key) != 0) return std::move(c.text);
        // Once 64 keys are held they stay quiet, while any further text is reported each time.
        if (remembered.size() < kRememberedMax) remembered.insert(key);
    }
    std::string problem = "text conversion: ";
    for (std::size_t i = 0; i < c.bad.size(); ++i) {
        if (i > 0) problem += ", ";
        problem += whatIsAt(d, in, c.bad[i]);
    }
    // The quote takes the UTF-8 side: the input on the way to GBK, the result on the way back.
    // c.text must therefore not be moved out before this.
    problem += std::string(" of \"") + (d == gbk::Direction::toGbk ? std::string(in) : c.text) + "\" " +
               (c.bad.size() == 1 ? "has" : "have") + " no " + target + " form; replaced";
    report(problem);
    return std::move(c.text);
}

}  // namespace

void textProblemPrint(const std::string& problem)
{
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::fflush(stderr);
}

std::size_t gbk::utf8CharLength(std::string_view in, std::size_t at)
{
    if (at >= in.size()) return 0;
    const unsigned char lead = static_cast<unsigned char>(in[at]);
    // Bytes above 0xF4 fall into the three-byte case here and are rejected on the next line.
    // Continuation bytes, 0xC0 and 0xC1 start no character and give 0.
    const std::size_t n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (n == 0 || lead > 0xF4 || at + n > in.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(in[at + k]) & 0xC0) != 0x80) return 0;
    return n;
}

std::string utf8ToGbk(std::string_view utf8)
{
    return convertReported(gbk::Direction::toGbk, utf8);
}

bool utf8ToGbkWhole(std::string_view utf8, std::string& gbk)
{
    if (isAscii(utf8)) {
        gbk.assign(utf8);
        return true;
    }
    // Calls the converter directly, since convertReported would report and substitute. The result
    // stays in a local until it is known to be whole.
    gbk::Converted c = gbk::convert(gbk::Direction::toGbk, utf8);
    if (c.unavailable || !c.bad.empty()) return false;
    gbk = std::move(c.text);
    return true;
}

std::string gbkToUtf8(std::string_view gbk)
{
    return convertReported(gbk::Direction::toUtf8, gbk);
}

std::string gbkLineToUtf8(std::string_view gbk)
{
    std::string line = gbkToUtf8(gbk);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

TextProblemReport textProblemReportSet(TextProblemReport r)
{
    return reportTo.exchange(r);
}

}  // namespace quillon
