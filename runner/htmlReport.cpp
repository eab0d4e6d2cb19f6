// SPDX-License-Identifier: MIT
#include "htmlReport.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "junitReport.h"
#include "logFile.h"
#include "runReport.h"

namespace quillon {

// The page's template and the chart library (Chart.js), both built in.
extern const char kReportPage[];
// Both arrays have to end in a NUL, because htmlReport hands them on as C strings; the template is
// copied before anything is put into it.
extern const char kChartJs[];

namespace {

// Its result goes into element content and into double-quoted attributes alike (data-command in
// the table of commands), so the escaping has to hold for quotes as well as for '<' and '&'.
std::string html(const std::string& utf8)
{
    return xmlEscaped(utf8);
}

// A JSON string that may stand inside a <script> element: no '<', so
// neither "</script" nor "<!--" can end or bend the element.
std::string scriptJson(const std::string& utf8)
{
    std::string out;
    for (const char c : jsonString(utf8)) out += c == '<' ? std::string("\\u003c") : std::string(1, c);
    return out;
}

// Used for visible text and for JSON numbers. An infinite value would come out as a word, which is
// no JSON number, so data() tests for infinity before it calls this. A text too long for the
// buffer is cut off, not written past its end.
std::string fixed(double v, int decimals)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// A value to a thousandth, without the zeros that end its fraction.
std::string shortest(double v)
{
    std::string text = fixed(v, 3);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text == "-0" ? "0" : text;
}

std::string duration(double seconds)
{
    // The clock part drops the fraction and its hours run on past 24, while the parentheses keep
    // the milliseconds: 3725.5 gives "1:02:05 (3725.500 s)". A negative duration counts as 0 in
    // the clock part.
    const long s = static_cast<long>(seconds < 0 ? 0 : seconds);
    char text[48];
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld (%.3f s)", s / 3600, s / 60 % 60, s % 60, seconds);
    return text;
}

// What a timeout mark of the command says: the log's message, or that the
// window neither counts nor logs this command's timeouts (the network time).
std::string markMessage(const RunRecord::Command& c)
{
    // A logged message takes precedence. Without one, more unanswered exchanges than logged ones
    // means that some timeout never reached the log, and the fixed text says so; otherwise the
    // mark has no message.
    if (!c.message.empty()) return c.message;
    return c.unanswered > c.logged ? "unanswered; the window neither counts nor logs this command's timeouts"
                                   : "";
}

std::string localTime(std::chrono::system_clock::time_point t)
{
    std::tm local{};
    localTimeGet(std::chrono::system_clock::to_time_t(t), &local);
    char text[48];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Replaces the first occurrence only, and leaves the page as it is when the marker is absent. Each
// call searches from the start of the page, so text put in earlier is searched too and must not
// contain a marker that is still to be replaced.
void replace(std::string& page, const std::string& marker, const std::string& text)
{
    const std::size_t at = page.find(marker);
    if (at != std::string::npos) page.replace(at, marker.size(), text);
}

// Escapes the value itself, so callers pass plain text; escaping it beforehand would show the
// entities on the page. The name and the key go in as they are and have to be literals fit for
// HTML.
void fact(std::string& out, const char* name, const std::string& value, const char* key)
{
    out +=
        "<tr><th>" + std::string(name) + "</th><td data-fact=\"" + key + "\">" + html(value) + "</td></tr>\n";
}

// The record's first events, each with its time, its command and the log's
// message, folded away under their count.
std::string events(const RunRecord::Snapshot& run)
{
    if (run.events.empty()) return "";
    const auto what = [](RunRecord::EventKind kind) {
        switch (kind) {
            case RunRecord::EventKind::timeout:
                return "timeout";
            case RunRecord::EventKind::errorAnswer:
                return "error answer";
            case RunRecord::EventKind::misfit:
                return "misfit answer";
            case RunRecord::EventKind::linkLost:
                return "link lost";
            case RunRecord::EventKind::linkRestored:
                return "link restored";
            case RunRecord::EventKind::echo:
                return "echo";
            case RunRecord::EventKind::logWriteFailed:
                return "log record not written";
            case RunRecord::EventKind::lateAnswer:
                return "late answer";
            case RunRecord::EventKind::unaskedAnswer:
                return "unasked answer";
            case RunRecord::EventKind::slowAnswer:
                return "slow answer";
        }
        return "";
    };
    const auto ofCommand = [](RunRecord::EventKind kind) {
        return kind == RunRecord::EventKind::timeout || kind == RunRecord::EventKind::errorAnswer ||
               kind == RunRecord::EventKind::misfit || kind == RunRecord::EventKind::lateAnswer ||
               kind == RunRecord::EventKind::unaskedAnswer || kind == RunRecord::EventKind::slowAnswer;
    };
    std::string out = "<details id=\"events-list\">\n<summary>The first " +
                      std::to_string(run.events.size()) +
                      " events</summary>\n<table>\n<thead><tr><th>time</th><th>what</th><th>command</th>"
                      "<th>message</th></tr></thead>\n<tbody>\n";
    for (const RunRecord::Event& e : run.events) {
        RunRecord::Command command;
        command.cmd = e.cmd;
        command.mode = e.mode;
        command.name = commandName(e.cmd, e.mode);
        const long ms = static_cast<long>(std::llround(e.at * 1000));
        char at[48];
        std::snprintf(at, sizeof at, "%ld:%02ld:%02ld.%03ld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                      ms % 1000);
        out += "<tr data-event><td>";
        out += at;
        out += "</td><td>";
        out += what(e.kind);
        out += "</td><td>" + (ofCommand(e.kind) ? html(command.label()) : std::string()) + "</td><td>" +
               html(e.message) + "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n</details>\n";
    return out;
}

std::string body(const RunRecord::Snapshot& run, const Verdict& verdict)
{
    std::string out = "<h1>quillon-run " + html(run.facts.port) + " (" + html(run.facts.device) + ")</h1>\n";
    const char* state = !run.ended ? "running" : verdict.passed ? "pass" : "fail";
    const char* word = !run.ended ? "RUNNING" : verdict.passed ? "PASSED" : "FAILED";
    out += "<p><span class=\"verdict " + std::string(state) + "\" data-verdict=\"" + state + "\">" + word +
           "</span>";
    if (!run.ended) out += "as far as the run has come; this page is rewritten every minute.";
    if (run.ended && run.interrupted) out += "stopped by the operator.";
    out += "</p>\n";
    if (!verdict.reasons.empty()) {
        out += "<ul class=\"reasons\">\n";
        for (const std::string& r : verdict.reasons) out += "<li data-reason>" + html(r) + "</li>\n";
        out += "</ul>\n";
    }

    const ModuleIdentity& id = run.identity;
    out += "<div class=\"facts\">\n<table>\n<caption>The module as read</caption>\n";
    fact(out, "serial number", id.serialNumber, "serialNumber");
    fact(out, "device type", id.deviceType, "deviceType");
    fact(out, "software version", id.softwareVersion, "softwareVersion");
    fact(out, "hardware version", id.hardwareVersion, "hardwareVersion");
    fact(out, "product code", id.productCode, "productCode");
    fact(out, "revision", id.revision, "revision");
    fact(out, "name", id.name, "name");
    fact(out, "node ID", id.nodeId, "nodeId");
    fact(out, "node state", id.nodeState, "nodeState");
    fact(out, "CAN bit rate", id.bitRate, "bitRate");
    out += "</table>\n<table>\n<caption>The run</caption>\n";
    fact(out, "host", run.facts.host, "host");
    fact(out, "port", run.facts.port, "port");
    fact(out, "device", run.facts.device, "device");
    fact(out, "rate", std::to_string(run.facts.rate) + " bit/s", "rate");
    fact(out, "program", "quillon-run " + run.facts.version, "version");
    fact(out, "start", localTime(run.facts.start), "start");
    fact(out, "duration", duration(run.seconds), "seconds");
    fact(out, "cycles", std::to_string(run.cycles), "cycles");
    fact(out, "exchanges", std::to_string(run.exchanges()), "exchanges");
    fact(out, "timeouts", std::to_string(run.unanswered()), "unanswered");
    fact(out, "error answers", std::to_string(run.errors()), "errors");
    fact(out, "late answers", std::to_string(run.late()), "late");
    fact(out, "unasked answers", std::to_string(run.unasked()), "unasked");
    fact(out, "slow answers", std::to_string(run.slow()), "slow");
    fact(out, "bad frames", std::to_string(run.badFrames), "badFrames");
    fact(out, "junk bytes", std::to_string(run.junkBytes), "junkBytes");
    fact(out, "link losses", std::to_string(run.linkLosses.size() + run.linkLossesLeftOut), "linkLosses");
    out += "</table>\n</div>\n";

    if (!run.actions.empty()) {
        out +=
            "<h2>Actions</h2>\n<table id=\"actions\">\n<thead><tr><th>action</th><th>written</th>"
            "<th>read back</th><th>outcome</th><th>detail</th></tr></thead>\n<tbody>\n";
        for (const ActionStep& a : run.actions) {
            out += std::string("<tr data-action") +
                   (a.outcome == ActionStep::Outcome::passed ? "" : " class=\"bad\"") + "><td>" +
                   html(a.name) + "</td><td data-written>" + html(a.written) + "</td><td data-read-back>" +
                   html(a.readBack.empty() ? "-" : a.readBack) + "</td><td data-outcome>" +
                   actionOutcomeText(a.outcome) + "</td><td>" + html(a.detail) + "</td></tr>\n";
        }
        out += "</tbody>\n</table>\n";
    }
    out +=
        "<h2>Commands</h2>\n<table id=\"commands\">\n<thead><tr><th>command</th><th>exchanges</th>"
        "<th>timeouts</th><th>late answers</th><th>error answers</th><th>misfit answers</th><th>min ms</th>"
        "<th>median ms</th>"
        "<th>p99 ms</th><th>max ms</th></tr></thead>\n<tbody>\n";
    for (const RunRecord::Command& c : run.commands) {
        const bool answered = c.times.count() > 0;
        // Order statistics known within 1 % (not exact) are marked so.
        const std::string rank = c.timesExact ? "" : "~";
        const auto cell = [&](const char* key, const std::string& v) {
            return "<td class=\"n\" data-" + std::string(key) + ">" + v + "</td>";
        };
        out += std::string("<tr data-command=\"") + html(c.label()) + "\"" +
               (c.failed() + c.misfits > 0 ? " class=\"bad\"" : "") + "><td data-label>" + html(c.label()) +
               "</td>" + cell("exchanges", std::to_string(c.exchanges)) +
               cell("timeouts", std::to_string(c.unanswered)) + cell("late", std::to_string(c.late)) +
               cell("errors", std::to_string(c.errors)) + cell("misfits", std::to_string(c.misfits)) +
               cell("min", answered ? answerMs(c.minUs, true) : "-") +
               cell("median", answered ? rank + answerMs(c.medianUs, c.timesExact) : "-") +
               cell("p99", answered ? rank + answerMs(c.p99Us, c.timesExact) : "-") +
               cell("max", answered ? answerMs(c.maxUs, true) : "-") + "</tr>\n";
    }
    out += "</tbody>\n</table>\n";
    out += events(run);
    if (run.eventsLeftOut > 0 || run.linkLossesLeftOut > 0)
        out += "<p class=\"note\">Only the first events are kept in full; " +
               std::to_string(run.eventsLeftOut + run.linkLossesLeftOut) +
               " later ones are in the counts only.</p>\n";
    return out;
}

// The plots' data: per command the log's message, its median and 99th
// percentile per interval (null for an interval without answers), its
// timeouts and error answers per interval and its histogram; the line's
// faults; the lost links.
std::string data(const RunRecord::Snapshot& run)
{
    // The histogram's bars: the record's buckets from the first to the last
    // one any command filled.
    int first = AnswerTimes::kBuckets, last = -1;
    for (const RunRecord::Command& c : run.commands) {
        for (int b = 0; b < AnswerTimes::kBuckets; ++b) {
            if (c.times.inBucket(b) == 0) continue;
            first = std::min(first, b);
            last = std::max(last, b);
        }
    }
    std::string out =
        "{\"interval\": " + fixed(run.intervalSeconds, 3) + ", \"seconds\": " + fixed(run.seconds, 3);
    out += ", \"buckets\": [";
    for (int b = first; b <= last; ++b) {
        const double upper = AnswerTimes::upperUs(b);
        out += b > first ? ", \"" : "\"";
        out += std::isinf(upper) ? std::string("more") : fixed(upper / 1000.0, 3);
        out += '"';
    }
    out += "], \"commands\": [";
    const auto quantiles = [&](std::size_t index, double q) {
        std::string values = "[";
        for (std::size_t i = 0; i < run.intervals.size(); ++i) {
            const auto& cs = run.intervals[i].commands;
            if (i > 0) values += ",";
            if (index < cs.size() && cs[index].times.count() > 0) {
                values += shortest(cs[index].times.quantileUs(q) / 1000.0);
            } else {
                values += "null";
            }
        }
        values += ']';
        return values;
    };
    // A command's timeouts or error answers per interval, or [] if it had none.
    const auto counts = [&](std::size_t index, std::uint64_t RunRecord::IntervalCommand::*count) {
        bool some = false;
        for (const RunRecord::Interval& in : run.intervals)
            some = some || (index < in.commands.size() && in.commands[index].*count > 0);
        std::string values = "[";
        for (std::size_t i = 0; some && i < run.intervals.size(); ++i) {
            const auto& cs = run.intervals[i].commands;
            if (i > 0) values += ",";
            values += std::to_string(index < cs.size() ? cs[index].*count : 0);
        }
        values += ']';
        return values;
    };
    for (std::size_t k = 0; k < run.commands.size(); ++k) {
        const RunRecord::Command& c = run.commands[k];
        out += k > 0 ? ",\n{" : "\n{";
        out += "\"label\": " + scriptJson(c.label());
        out += ", \"message\": " + scriptJson(markMessage(c));
        out += ", \"median\": " + quantiles(k, 0.5);
        out += ", \"p99\": " + quantiles(k, 0.99);
        out += ", \"timeouts\": " + counts(k, &RunRecord::IntervalCommand::unanswered);
        out += ", \"errors\": " + counts(k, &RunRecord::IntervalCommand::errors);
        out += ", \"histogram\": [";
        for (int b = first; b <= last; ++b) {
            if (b > first) out += ',';
            out += std::to_string(c.times.inBucket(b));
        }
        out += "]}";
    }
    // The line's faults: [interval's middle, bad frames, junk bytes], every
    // interval from the first with any.
    out += "],\n\"line\": [";
    bool faults = false, anyLine = false;
    for (const RunRecord::Interval& in : run.intervals) {
        faults = faults || in.badFrames + in.junkBytes > 0;
        if (!faults) continue;
        out += anyLine ? ",[" : "[";
        out += fixed(in.start + run.intervalSeconds / 2, 1) + "," + std::to_string(in.badFrames) + "," +
               std::to_string(in.junkBytes) + "]";
        anyLine = true;
    }
    out += "],\n\"linkLost\": [";
    for (std::size_t i = 0; i < run.linkLosses.size(); ++i) {
        const RunRecord::LinkLoss& l = run.linkLosses[i];
        out += i > 0 ? ", [" : "[";
        out += fixed(l.lostAt, 3) + ", " + fixed(l.restoredAt < 0 ? run.seconds : l.restoredAt, 3) + "]";
    }
    out += "]}";
    return out;
}

}  // namespace

std::string htmlReport(const RunRecord::Snapshot& run, int refreshSeconds)
{
    // Worked out once, so that the title and the body show the same verdict.
    const Verdict verdict = verdictOf(run);
    std::string page = kReportPage;
    const std::string title = "quillon-run " + run.facts.port + ": " +
                              (!run.ended       ? "running"
                               : verdict.passed ? "passed"
                                                : "failed");
    // Only a run still going on reloads itself, and only with a positive interval; otherwise the
    // marker is replaced by nothing, so the page of an ended run stays put.
    replace(page, "<!--quillon:head-->",
            refreshSeconds > 0 && !run.ended
                ? "<meta http-equiv=\"refresh\" content=\"" + std::to_string(refreshSeconds) + "\">"
                : "");
    replace(page, "<!--quillon:title-->", html(title));
    replace(page, "<!--quillon:body-->", body(run, verdict));
    // The strings in the data hold no '<', so none of them can be taken for the marker that is
    // still to be replaced.
    replace(page, "<!--quillon:data-->", data(run));
    // Goes in last, so the library's text is never searched for a marker.
    replace(page, "<!--quillon:chartjs-->", kChartJs);
    return page;
}

std::string htmlIndex(const std::vector<RunRecord::Snapshot>& runs, const std::vector<std::string>& pages,
                      int refreshSeconds)
{
    bool ended = true, passed = true;
    std::string rows;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const RunRecord::Snapshot& run = runs[i];
        const Verdict verdict = verdictOf(run);
        ended = ended && run.ended;
        passed = passed && verdict.passed;
        const char* state = !run.ended ? "running" : verdict.passed ? "passed" : "failed";
        const char* kind = !run.ended ? "running" : verdict.passed ? "pass" : "fail";
        const std::string page = i < pages.size() ? pages[i] : "";
        const std::string port = html(run.facts.port);
        // Each cell names its station and what it holds, for a reader of the page.
        const auto cell = [&](const char* field, const std::string& text, bool number) {
            return std::string("<td") + (number ? " class=\"n\"" : "") + " data-" + field + "=\"" + port +
                   "\">" + text + "</td>";
        };
        rows += std::string("<tr") + (run.ended && !verdict.passed ? " class=\"bad\"" : "") + ">" +
                cell("port", "<a href=\"" + html(page) + "\">" + port + "</a>", false) +
                cell("device", html(run.facts.device), false) +
                cell("serial", html(run.identity.serialNumber), false) +
                cell("cycles", std::to_string(run.cycles), true) +
                cell("exchanges", std::to_string(run.exchanges()), true) +
                cell("unanswered", std::to_string(run.unanswered()), true) +
                cell("errors", std::to_string(run.errors()), true) + "<td data-verdict=\"" + port +
                "\"><span class=\"verdict " + kind + "\">" + state + "</span> ";
        std::string reasons;
        for (const std::string& r : verdict.reasons) reasons += (reasons.empty() ? "" : "; ") + r;
        rows += html(reasons) + "</td></tr>\n";
    }
    const char* state = !ended ? "running" : passed ? "passed" : "failed";
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    if (refreshSeconds > 0 && !ended)
        page += "<meta http-equiv=\"refresh\" content=\"" + std::to_string(refreshSeconds) + "\">\n";
    page += "<title>quillon-run " + std::to_string(runs.size()) + " stations: " + state + "</title>\n";
    page +=
        "<style>\n"
        "body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em auto; max-width: 1200px; padding: 0 1em; "
        "color: #1d2329; }\n"
        "h1 { font-size: 1.5em; margin: 0 0 .4em; }\n"
        ".verdict { display: inline-block; padding: .15em .7em; border-radius: .3em; color: #fff; "
        "font-weight: 600; margin-right: .6em; }\n"
        ".verdict.pass { background: #1a7f37; }\n.verdict.fail { background: #cf222e; }\n"
        ".verdict.running { background: #9a6700; }\n"
        "table { border-collapse: collapse; }\n"
        "th, td { padding: .2em .7em; text-align: left; border-bottom: 1px solid #eaeef2; }\n"
        "td.n { text-align: right; font-variant-numeric: tabular-nums; }\n"
        "tr.bad td { background: #ffebe9; }\n"
        "</style>\n</head>\n<body>\n";
    page += "<h1>quillon-run: " + std::to_string(runs.size()) + " stations</h1>\n";
    page += std::string("<p><span class=\"verdict ") +
            (!ended   ? "running"
             : passed ? "pass"
                      : "fail") +
            "\">" + state + "</span>" + html(runs.empty() ? std::string() : runs.front().facts.host) +
            "</p>\n";
    page +=
        "<table id=\"stations\">\n<thead><tr><th>port</th><th>device</th><th>serial number</th>"
        "<th>cycles</th><th>exchanges</th><th>unanswered</th><th>error answers</th><th>verdict</th></tr>"
        "</thead>\n<tbody>\n" +
        rows + "</tbody>\n</table>\n</body>\n</html>\n";
    return page;
}

}  // namespace quillon
