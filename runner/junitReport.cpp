// SPDX-License-Identifier: MIT
#include "junitReport.h"

#include <cstdio>

#include "runReport.h"

namespace quillon {
namespace {

// Turns snapshots of run records into JUnit XML text, held in memory and returned as one string.
// Both junitXml overloads end in the one taking a vector, which has suiteOf build a suite per run
// and then wraps the suites in a root element carrying their totals. Text taken from a run passes
// through xmlEscaped on its way into the document, and times through seconds, which writes three
// decimals and turns a negative value into 0.000. Nothing is shared between calls. Counts stand in
// opening tags, so both levels build their content first and the tag last.
std::string seconds(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s < 0 ? 0.0 : s);
    return text;
}

}  // namespace

// Works byte by byte: the five markup characters become entities, tab, newline and carriage return
// pass, and other bytes below 0x20 are dropped. The cast to unsigned char matters where char is
// signed: the bytes of a multi-byte UTF-8 character, such as C3 A9, would otherwise compare as
// negative and be lost. Call it once per text, as a second pass would turn &amp; into &amp;amp;.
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

namespace {

// One station's suite, its cases' classnames beginning with `name`.
struct Suite {
    // The finished testsuite element; the three counts repeat what its opening tag says, so that
    // the caller can add them up without parsing it.
    std::string xml;
    int tests = 0, failures = 0, errors = 0;
};

// Appends cases in a fixed order: troubles of the run as a whole, then actions, then commands.
// Each place that adds a case must also raise `tests`, and `failures`, `errors` or `skipped` to
// match its outcome, since the opening tag is written from these counters at the end.
Suite suiteOf(const RunRecord::Snapshot& run, const std::string& name)
{
    int tests = 0;
    int failures = 0;
    int errors = 0;
    std::string cases;
    // The lambda below has a parameter called `name` that hides the function's own, so the suite's
    // name needs a second one to be reachable inside it.
    const std::string& suiteName = name;
    // `kind` is both the element's name and the choice of counter: "error" counts as an error,
    // anything else as a failure. `kind` and `type` go in unescaped, so pass only literals free of
    // markup characters. These cases have no duration of their own, hence the fixed 0.000.
    const auto runCase = [&](const std::string& name, const char* kind, const char* type,
                             const std::string& message) {
        ++tests;
        (std::string(kind) == "error" ? errors : failures) += 1;
        cases += "    <testcase classname=\"" + xmlEscaped(suiteName) + "\" name=\"" + xmlEscaped(name) +
                 "\" time=\"0.000\">\n      <" + kind + " type=\"" + type + "\" message=\"" +
                 xmlEscaped(message) + "\">" + xmlEscaped(message) + "</" + kind + ">\n    </testcase>\n";
    };
    if (!run.openError.empty()) runCase("port open", "error", "open", run.openError);
    if (run.echo) runCase("line", "error", "echo", "the line carries back what is sent");
    if (!run.linkLosses.empty() || run.linkLossesLeftOut > 0) {
        std::string message;
        // One loss at 12.5 s restored at 14 s, with two more left out, gives "link lost: lost at
        // 12.500 s, restored at 14.000 s; 2 more". A negative restoredAt means not restored and
        // has to be tested before formatting, because seconds() would show it as 0.000.
        for (const RunRecord::LinkLoss& loss : run.linkLosses) {
            if (!message.empty()) message += "; ";
            message += "lost at " + seconds(loss.lostAt) + " s";
            message +=
                loss.restoredAt < 0 ? ", not restored" : ", restored at " + seconds(loss.restoredAt) + " s";
        }
        if (run.linkLossesLeftOut > 0) message += "; " + std::to_string(run.linkLossesLeftOut) + " more";
        runCase("link", "error", "link lost", "link lost: " + message);
    }
    if (!run.logError.empty())
        runCase("timeout log", "error", "log", "cannot write " + run.logPath + ": " + run.logError);
    // Only for a port that opened: after an open error the lack of exchanges is already explained
    // by the "port open" case, and a second case would count one cause twice.
    if (run.openError.empty() && run.exchanges() == 0)
        runCase("cycle", "failure", "no exchange", "no exchange was made");

    // The actions, in their order: what was written and read back in the
    // case's output, a failure with the reason, a skip for one not run.
    int skipped = 0;
    // A skipped action still counts in `tests`. Any outcome other than notRun and passed is a
    // failure.
    for (const ActionStep& a : run.actions) {
        ++tests;
        cases += "    <testcase classname=\"" + xmlEscaped(suiteName) + ".action\" name=\"" +
                 xmlEscaped(a.name) + "\" time=\"" + seconds(a.seconds) + "\">\n";
        if (a.outcome == ActionStep::Outcome::notRun) {
            ++skipped;
            cases += "      <skipped message=\"" + xmlEscaped(a.detail) + "\"/>\n";
        } else if (a.outcome != ActionStep::Outcome::passed) {
            ++failures;
            const std::string message = a.detail.empty() ? std::string("not run") : a.detail;
            cases += "      <failure type=\"action\" message=\"" + xmlEscaped(message) + "\">" +
                     xmlEscaped(message) + "</failure>\n";
        }
        std::string out = "written: " + a.written;
        if (!a.readBack.empty()) out += "\nread back: " + a.readBack;
        // Only a passed action's detail is added here; for the other outcomes it already stands in
        // the skipped or failure element.
        if (a.outcome == ActionStep::Outcome::passed && !a.detail.empty()) out += "\n" + a.detail;
        cases += "      <system-out>" + xmlEscaped(out) + "</system-out>\n    </testcase>\n";
    }

    const std::string classname = xmlEscaped(suiteName) + ".cycle";
    // Each command gets a case, and `message` gathers its complaints, joined by "; ". An empty
    // message at the end is what makes the case pass, so a new kind of complaint has to add text
    // here to fail it.
    for (const RunRecord::Command& c : run.commands) {
        ++tests;
        cases += "    <testcase classname=\"" + classname + "\" name=\"" + xmlEscaped(c.label()) +
                 "\" time=\"" + seconds(c.waitSeconds) + "\">\n";
        std::string message;
        // Begins with a space so that it follows a count directly: 3 unanswered of 40 exchanges
        // reads "3 of 40 waits timed out".
        const std::string of = " of " + std::to_string(c.exchanges);
        if (c.unanswered > 0) {
            message = std::to_string(c.unanswered) + of + " waits timed out";
            if (!c.message.empty()) message += ": " + c.message;
        }
        if (c.errors > 0) {
            if (!message.empty()) message += "; ";
            message += std::to_string(c.errors) + of + " answers carried the error flag";
        }
        if (c.misfits > 0) {
            if (!message.empty()) message += "; ";
            message += std::to_string(c.misfits) + (c.misfits == 1 ? " answer" : " answers") +
                       " did not fit the command";
        }
        if (c.late > 0) {
            if (!message.empty()) message += "; ";
            message += std::to_string(c.late) + (c.late == 1 ? " answer came" : " answers came") +
                       " after its wait gave up";
        }
        if (c.unasked > 0) {
            if (!message.empty()) message += "; ";
            message += std::to_string(c.unasked) + (c.unasked == 1 ? " answer" : " answers") +
                       " came that no request asked for";
        }
        if (c.slow > 0) {
            if (!message.empty()) message += "; ";
            char limit[96];
            // The strings from answerMs are temporaries that live until the end of this statement,
            // long enough for snprintf to copy them. It also cuts the text to the buffer's size.
            std::snprintf(limit, sizeof limit, " slower than %s ms (the slowest %s ms)",
                          answerMs(c.limitUs, true).c_str(), answerMs(c.slowestUs, true).c_str());
            message += std::to_string(c.slow) + of + (c.slow == 1 ? " answer" : " answers") + limit;
        }
        if (!message.empty()) {
            // One failure per command however many complaints it has, so `failures` counts failed
            // cases, not bad answers.
            ++failures;
            // A failure has a single type, so the first match in this order wins while the message
            // keeps every count: 2 unanswered and 5 slow answers give the type "timeout". Unasked
            // answers name the type only when there are no misfits.
            const char* type = c.unanswered > 0                  ? "timeout"
                               : c.errors > 0                    ? "error answer"
                               : c.slow > 0                      ? "slow answer"
                               : c.unasked > 0 && c.misfits == 0 ? "unasked answer"
                                                                 : "misfit";
            cases += "      <failure type=\"" + std::string(type) + "\" message=\"" + xmlEscaped(message) +
                     "\">" + xmlEscaped(message) + "</failure>\n";
        }
        cases += "    </testcase>\n";
    }

    // Escapes the value but not the name, which must therefore be a plain literal.
    const auto property = [](const char* name, const std::string& value) {
        return "      <property name=\"" + std::string(name) + "\" value=\"" + xmlEscaped(value) + "\"/>\n";
    };
    const ModuleIdentity& id = run.identity;
    std::string properties;
    // Interruption, left-out output lines, bad frames and junk bytes are reported only as
    // properties: they add no case and change no count.
    properties += property("cycles", std::to_string(run.cycles));
    properties += property("interrupted", run.interrupted ? "true" : "false");
    properties += property("outputLinesLeftOut", std::to_string(run.outputDropped));
    properties += property("lateAnswers", std::to_string(run.late()));
    properties += property("unaskedAnswers", std::to_string(run.unasked()));
    properties += property("slowAnswers", std::to_string(run.slow()));
    properties += property("badFrames", std::to_string(run.badFrames));
    properties += property("junkBytes", std::to_string(run.junkBytes));
    properties += property("module.serialNumber", id.serialNumber);
    properties += property("module.deviceType", id.deviceType);
    properties += property("module.hardwareVersion", id.hardwareVersion);
    properties += property("module.softwareVersion", id.softwareVersion);
    properties += property("module.productCode", id.productCode);
    properties += property("module.revision", id.revision);
    properties += property("module.name", id.name);
    properties += property("module.nodeId", id.nodeId);
    properties += property("module.bitRateIndex", id.bitRateIndex);
    properties += property("module.bitRate", id.bitRate);
    properties += property("module.nodeState", id.nodeState);
    properties += property("host", run.facts.host);
    properties += property("port", run.facts.port);
    properties += property("device", run.facts.device);
    properties += property("rate", std::to_string(run.facts.rate));
    properties += property("version", run.facts.version);
    properties += property("start", localTimestamp(run.facts.start));
    properties += property("duration", seconds(run.seconds));

    // The time is the run's own duration, not the sum of its cases' times.
    const std::string counts = "tests=\"" + std::to_string(tests) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
                               "\" time=\"" + seconds(run.seconds) + "\"";
    Suite suite;
    suite.tests = tests;
    suite.failures = failures;
    suite.errors = errors;
    // The skipped count appears on the suite only; it is not handed back in Suite, and the root
    // element has no total of it.
    suite.xml = "  <testsuite name=\"" + xmlEscaped(suiteName) + "\" " + counts + " skipped=\"" +
                std::to_string(skipped) + "\" timestamp=\"" + xmlEscaped(localTimestamp(run.facts.start)) +
                "\" hostname=\"" + xmlEscaped(run.facts.host) + "\">\n";
    suite.xml += "    <properties>\n" + properties + "    </properties>\n";
    suite.xml += cases;
    suite.xml += "  </testsuite>\n";
    return suite;
}

}  // namespace

std::string junitXml(const RunRecord::Snapshot& run)
{
    // A vector of one makes the other overload use the plain suite name, without the port.
    return junitXml(std::vector<RunRecord::Snapshot>{run});
}

// An empty vector still gives a complete document, with zero totals and no suite.
std::string junitXml(const std::vector<RunRecord::Snapshot>& runs)
{
    int tests = 0, failures = 0, errors = 0;
    double longest = 0;
    std::string suites;
    for (const RunRecord::Snapshot& run : runs) {
        // The number of runs passed in decides the naming, and several runs are told apart by
        // their port text alone.
        const Suite suite = suiteOf(run, runs.size() == 1 ? "quillon-run" : "quillon-run." + run.facts.port);
        tests += suite.tests;
        failures += suite.failures;
        errors += suite.errors;
        // Runs of 60 s and 75 s give a total time of 75.000, not 135.000.
        if (run.seconds > longest) longest = run.seconds;
        suites += suite.xml;
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites name=\"quillon-run\" tests=\"" + std::to_string(tests) + "\" failures=\"" +
           std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" time=\"" +
           seconds(longest) + "\">\n";
    xml += suites;
    xml += "</testsuites>\n";
    return xml;
}

}  // namespace quillon
