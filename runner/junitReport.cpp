#include "junitReport.h"

#include <cstdio>

namespace quillon {
namespace {

std::string seconds(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s < 0 ? 0.0 : s);
    return text;
}

std::string hexCommand(INT8U cmd, INT8U mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x/%u", cmd, mode);
    return text;
}

}  // namespace

std::string xmlEscaped(const std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '\t':
            case '\n':
            case '\r':
                out += c;
                break;
            default:
                // XML 1.0 has no other control characters, not even escaped.
                if (static_cast<unsigned char>(c) >= 0x20) out += c;
        }
    }
    return out;
}

std::string junitXml(const JunitRun& run)
{
    int tests = 0;
    int failures = 0;
    std::string cases;
    const std::string classname = "quillon-run.cycle";
    if (!run.openError.empty()) {
        ++tests;
        cases +=
            "    <testcase classname=\"quillon-run\" name=\"port open\" time=\"0.000\">\n"
            "      <error type=\"open\" message=\"" +
            xmlEscaped(run.openError) + "\">" + xmlEscaped(run.openError) +
            "</error>\n"
            "    </testcase>\n";
    }
    for (const WaitStats::Command& c : run.commands) {
        ++tests;
        const std::string name = hexCommand(c.cmd, c.mode) + (c.name.empty() ? "" : " " + c.name);
        cases += "    <testcase classname=\"" + classname + "\" name=\"" + xmlEscaped(name) + "\" time=\"" +
                 seconds(c.seconds) + "\">\n";
        if (c.logged > 0) {
            ++failures;
            const std::string count = std::to_string(c.logged) + " of " + std::to_string(c.waits);
            const std::string message = count + " waits timed out: " + c.message;
            cases += "      <failure type=\"timeout\" message=\"" + xmlEscaped(message) + "\">" +
                     xmlEscaped(message) + "</failure>\n";
        }
        if (c.timeouts > c.logged) {
            cases += "      <system-out>" + std::to_string(c.timeouts - c.logged) + " of " +
                     std::to_string(c.waits) + " waits unanswered, not counted as time-outs</system-out>\n";
        }
        cases += "    </testcase>\n";
    }
    const int errors = run.openError.empty() ? 0 : 1;
    const std::string counts = "tests=\"" + std::to_string(tests) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
                               "\" time=\"" + seconds(run.seconds) + "\"";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites name=\"quillon-run\" " + counts + ">\n";
    xml += "  <testsuite name=\"" + xmlEscaped(run.port) + "\" " + counts + " skipped=\"0\" timestamp=\"" +
           xmlEscaped(run.timestamp) + "\">\n";
    xml += "    <properties>\n      <property name=\"cycles\" value=\"" + std::to_string(run.cycles) +
           "\"/>\n    </properties>\n";
    xml += cases;
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

}  // namespace quillon
