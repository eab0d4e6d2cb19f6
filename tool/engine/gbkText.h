/* SPDX-License-Identifier: MIT */
// Conversions between UTF-8 (the sources, the terminal, JSON, Qt) and GBK
// (the tool's character set: the module name, the log). iconv of the C
// library (code page 936 on Windows).
//
// Nothing is lost without a word. A sequence that does not convert (no
// character of the source set, a character GBK has no form for, a sequence
// cut at the end) becomes '?' on the way to GBK and U+FFFD on the way to
// UTF-8, and is reported, once per distinct text. A converter that cannot be
// opened (a C library without its GBK module) is reported once; ASCII then
// passes as itself and every other character becomes '?' (U+FFFD), so that
// no text, and no log message, comes out empty.
#ifndef QUILLON_GBKTEXT_H
#define QUILLON_GBKTEXT_H

#include <string>
#include <string_view>

namespace quillon {

std::string utf8ToGbk(std::string_view utf8);
std::string gbkToUtf8(std::string_view gbk);
// The GBK form of `utf8` when every character has one: false, with nothing
// reported and `gbk` untouched, when one has none, the text is no UTF-8, or
// no converter opens (ASCII needs none).
bool utf8ToGbkWhole(std::string_view utf8, std::string& gbk);
// A text the engine shows in a list cell, as one line of UTF-8: without the
// line end the identity and node texts carry.
std::string gbkLineToUtf8(std::string_view gbk);

// Receives each problem as one line of UTF-8 text, on the thread that
// converted. The default (null) prints it on standard error; a window sets
// its own to show it as well. Set it before any conversion runs; the
// function must stay callable until it is replaced. Returns the receiver it
// replaces, for its setter to put back.
using TextProblemReport = void (*)(const std::string& problem);
TextProblemReport textProblemReportSet(TextProblemReport report);
// What the default receiver does: the line on standard error.
void textProblemPrint(const std::string& problem);

}  // namespace quillon

#endif  // QUILLON_GBKTEXT_H
