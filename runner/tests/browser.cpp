// SPDX-License-Identifier: MIT
#include "browser.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>

#include "childProcess.h"

namespace quillon::test {
namespace {

// Runs headless Chromium as a child process to read an HTML page back or to draw it. pageLoad and
// pageScreenshot both start from one shared command line, whose building also creates the
// directory programRun puts its files in, then add their own switches and the page's URL and wait
// for the browser to end. They share a profile and output file names under dir, so two calls on
// the same dir must not overlap. domTexts needs no browser: it searches DOM text such as pageLoad
// returns.
std::vector<std::string> chromium(const std::string& dir)
{
    std::filesystem::create_directories(dir + "/chromium");
    return {"chromium",
            "--headless=new",
            "--no-sandbox",
            "--disable-gpu",
            "--no-first-run",
            "--disable-extensions",
            "--disable-background-networking",
            "--disable-component-update",
            "--host-resolver-rules=MAP * ~NOTFOUND",
            "--user-data-dir=" + dir + "/chromium",
            "--enable-logging=stderr",
            "--v=0"};
}

std::string fileUrl(const std::string& path)
{
    return "file://" + std::filesystem::absolute(path).string();
}

}  // namespace

PageLoad pageLoad(const std::string& htmlPath, const std::string& dir)
{
    std::vector<std::string> argv = chromium(dir);
    argv.push_back("--dump-dom");
    argv.push_back(fileUrl(htmlPath));
    const ProgramResult r = programRun(argv, dir, std::chrono::seconds(60));
    PageLoad page;
    // A browser stopped at the 60 second limit has status -1, so the DOM it had written by then
    // does not count as loaded.
    page.loaded = r.status == 0 && r.out.find("</html>") != std::string::npos;
    page.dom = r.out;
    page.log = r.err;
    std::istringstream in(r.err);
    for (std::string line; std::getline(in, line);) {
        if (line.find(":CONSOLE") != std::string::npos) page.console.push_back(line);
    }
    return page;
}

bool pageScreenshot(const std::string& htmlPath, const std::string& pngPath, const std::string& dir,
                    int width, int height)
{
    std::vector<std::string> argv = chromium(dir);
    argv.push_back("--hide-scrollbars");
    argv.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
    argv.push_back("--screenshot=" + std::filesystem::absolute(pngPath).string());
    argv.push_back(fileUrl(htmlPath));
    std::error_code ec;
    // An image left by an earlier call would otherwise pass the size test below.
    std::filesystem::remove(pngPath, ec);
    const ProgramResult r = programRun(argv, dir, std::chrono::seconds(60));
    // On a missing file file_size returns the largest value, which is above 0, so ec has to be
    // tested after it.
    return r.status == 0 && std::filesystem::file_size(pngPath, ec) > 0 && !ec;
}

std::vector<std::string> domTexts(const std::string& dom, const std::string& attr, const std::string& value)
{
    // The serialised DOM quotes every attribute with double quotes; the
    // elements read here hold text and inline markup, no element of their kind.
    const std::regex element("<([a-zA-Z0-9]+)\\b[^>]*\\b" + attr + "=\"" + value +
                             "\"[^>]*>([\\s\\S]*?)</\\1>");
    const std::regex tag("<[^>]*>");
    std::vector<std::string> out;
    // The lazy group ends at the first closing tag of the same name: <td id="x"><b>4</b> ms</td>
    // gives "4 ms".
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), element); it != std::sregex_iterator(); ++it)
        out.push_back(std::regex_replace((*it)[2].str(), tag, ""));
    return out;
}

}  // namespace quillon::test
