/* SPDX-License-Identifier: MIT */
// Headless Chromium as a reader of the runner's HTML report: the page's DOM
// after its scripts ran, every console message it gave, a screenshot. The
// browser is offline (every host name fails to resolve), so a page that
// needed the network shows it as a console error.
#ifndef QUILLON_BROWSER_H
#define QUILLON_BROWSER_H

#include <string>
#include <vector>

namespace quillon::test {

struct PageLoad {
    bool loaded = false;               // the browser ended by itself and gave a DOM
    std::string dom;                   // the serialised DOM
    std::vector<std::string> console;  // console messages, uncaught errors and failed loads among them
    std::string log;                   // the browser's standard error, for a failure's message
};

// Loads `htmlPath` in a fresh profile under `dir`.
PageLoad pageLoad(const std::string& htmlPath, const std::string& dir);
// Draws `htmlPath` at width x height pixels into `pngPath`; false when no
// image came.
bool pageScreenshot(const std::string& htmlPath, const std::string& pngPath, const std::string& dir,
                    int width, int height);

// The text of every element whose attribute `attr` is `value` in `dom`, in
// document order, markup inside it removed and entities kept as written.
std::vector<std::string> domTexts(const std::string& dom, const std::string& attr, const std::string& value);

}  // namespace quillon::test

#endif  // QUILLON_BROWSER_H
