// SPDX-License-Identifier: MIT
#include "metricsFile.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace quillon {
namespace {

// A label value with backslash, double quote and line feed escaped.
std::string labelValue(const std::string& text)
{
    // Each input character is looked at once and the escapes go to a separate string, so an added
    // backslash is not escaped again. The text a"b becomes a\"b, and a single backslash becomes
    // two. Unescaped, a quote would end the label early and a line feed would break the sample
    // line.
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string number(double v)
{
    // Seventeen significant digits bring a double back exactly when it is read again. The price is
    // text such as 0.10000000000000001 for 0.1, while 5 stays "5". The longest finite result is 24
    // characters, so it fits with its terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Builds the text in call order. The port set last goes into each following sample, so portSet
// must come before a run's samples, and family before the samples of that name.
class Exposition {
public:
    // The port the samples that follow are of.
    void portSet(const std::string& port) { port_ = "port=\"" + labelValue(port) + "\""; }
    void family(const char* name, const char* type, const char* help)
    {
        out_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    // One sample; `labels` are further `name="value"` pairs, comma-separated.
    void sample(const std::string& name, const std::string& labels, const std::string& value)
    {
        // The port label stands first, so further labels need a comma before them and an empty
        // `labels` must add none: {port="COM3"} against {port="COM3",le="5"}.
        out_ += name + "{" + port_ + (labels.empty() ? "" : "," + labels) + "} " + value + "\n";
    }
    // Counters take this overload and are written as whole numbers. Values already formatted, such
    // as "1" or the result of number(), take the string one.
    void sample(const std::string& name, const std::string& labels, std::uint64_t value)
    {
        sample(name, labels, std::to_string(value));
    }
    std::string text() const { return out_; }

private:
    // The whole pair port="COM3", already escaped, not the bare name.
    std::string port_;
    std::string out_;
};

std::string commandLabels(const RunRecord::Command& c)
{
    // A command's identity is its code and mode together: cmd 5 in mode 1 gives "0x05/1". The name
    // is an extra label beside it.
    char code[16];
    std::snprintf(code, sizeof code, "0x%02x/%u", c.cmd, c.mode);
    return std::string("command=\"") + code + "\",name=\"" + labelValue(c.name) + "\"";
}

// Answers below `seconds`, from the record's buckets: every bound of the
// file is an edge of theirs.
std::uint64_t answersBelow(const AnswerTimes& times, double seconds)
{
    // The count is cumulative, as a Prometheus histogram wants: the answers of a narrow bound are
    // counted again in each wider one.
    std::uint64_t n = 0;
    // Stops at the first bucket whose upper edge lies past the bound, which relies on the edges
    // rising. The bound 0.0005 is 500 us, so a bucket ending at 500 counts and one ending at 501
    // does not. The tiny relative margin keeps an edge equal to the bound from being lost to
    // rounding in the multiplication.
    for (int b = 0; b < AnswerTimes::kBuckets && AnswerTimes::upperUs(b) <= seconds * 1e6 * (1 + 1e-9); ++b)
        n += times.inBucket(b);
    return n;
}

}  // namespace

std::string metricsText(const RunRecord::Snapshot& run)
{
    return metricsText(std::vector<RunRecord::Snapshot>{run});
}

// Goes family by family and, inside each, run by run, because the format wants all lines of one
// family together. With no runs, or runs without commands, the header lines are still written.
std::string metricsText(const std::vector<RunRecord::Snapshot>& runs)
{
    Exposition m;
    // Each family once, with the samples of every station's run.
    const auto each = [&](auto samples) {
        for (const RunRecord::Snapshot& run : runs) {
            m.portSet(run.facts.port);
            samples(run);
        }
    };
    // `field` picks the counter from a command, so the families below differ just in name, help
    // text and that choice.
    const auto perCommand = [&](const char* name, const char* help, auto field) {
        m.family(name, "counter", help);
        each([&](const RunRecord::Snapshot& run) {
            for (const RunRecord::Command& c : run.commands) m.sample(name, commandLabels(c), field(c));
        });
    };
    perCommand("quillon_exchanges_total", "Commands sent to the module and waited for.",
               [](const RunRecord::Command& c) { return c.exchanges; });
    perCommand("quillon_timeouts_total", "Commands the module did not answer in time.",
               [](const RunRecord::Command& c) { return c.unanswered; });
    perCommand("quillon_error_answers_total", "Answers with the module's error flag set.",
               [](const RunRecord::Command& c) { return c.errors; });
    perCommand("quillon_misfit_answers_total", "Answers whose data did not fit the command.",
               [](const RunRecord::Command& c) { return c.misfits; });
    perCommand("quillon_late_answers_total", "Answers that came after their wait had given up.",
               [](const RunRecord::Command& c) { return c.late; });
    perCommand("quillon_unasked_answers_total", "Answers that came when no request of theirs waited.",
               [](const RunRecord::Command& c) { return c.unasked; });
    perCommand("quillon_slow_answers_total", "Answers in time but slower than the run's limit.",
               [](const RunRecord::Command& c) { return c.slow; });
    m.family("quillon_bad_frames_total", "counter", "Frames off the line whose check byte was wrong.");
    each([&](const RunRecord::Snapshot& run) { m.sample("quillon_bad_frames_total", "", run.badFrames); });
    m.family("quillon_junk_bytes_total", "counter", "Bytes off the line thrown away outside any frame.");
    each([&](const RunRecord::Snapshot& run) { m.sample("quillon_junk_bytes_total", "", run.junkBytes); });

    m.family("quillon_answer_time_seconds", "histogram",
             "Time from the request's last byte on the line to its answer's last byte off it, answers in "
             "time (error answers included).");
    each([&](const RunRecord::Snapshot& run) {
        for (const RunRecord::Command& c : run.commands) {
            const std::string labels = commandLabels(c);
            for (const double bound : kMetricsBuckets) {
                m.sample("quillon_answer_time_seconds_bucket", labels + ",le=\"" + number(bound) + "\"",
                         answersBelow(c.times, bound));
            }
            // The +Inf bucket takes the total count, so answers slower than the largest bound are
            // in it too, and it equals the _count sample below.
            m.sample("quillon_answer_time_seconds_bucket", labels + ",le=\"+Inf\"", c.times.count());
            // The record sums in microseconds and the family is in seconds: 2500000 becomes 2.5.
            m.sample("quillon_answer_time_seconds_sum", labels,
                     number(static_cast<double>(c.times.sumUs()) / 1e6));
            m.sample("quillon_answer_time_seconds_count", labels, c.times.count());
        }
    });

    m.family("quillon_cycles_total", "counter", "Test cycles finished.");
    each([&](const RunRecord::Snapshot& run) {
        // A negative count is written as 0. Cast straight to unsigned, -1 would show as
        // 18446744073709551615.
        m.sample("quillon_cycles_total", "", static_cast<std::uint64_t>(run.cycles < 0 ? 0 : run.cycles));
    });
    m.family("quillon_link_up", "gauge", "1 while the port is open and the device present, else 0.");
    each([&](const RunRecord::Snapshot& run) {
        // Just the last loss matters: a negative restoredAt means the device has not come back,
        // while earlier losses are history.
        const bool lost = !run.linkLosses.empty() && run.linkLosses.back().restoredAt < 0;
        m.sample("quillon_link_up", "", run.openError.empty() && !lost && !run.ended ? "1" : "0");
    });
    m.family("quillon_link_losses_total", "counter", "Times the port's device went away during the run.");
    each([&](const RunRecord::Snapshot& run) {
        // The losses kept in the list and those counted but left out of it make up the total: 100
        // kept and 5 left out give 105.
        m.sample("quillon_link_losses_total", "", run.linkLosses.size() + run.linkLossesLeftOut);
    });
    m.family("quillon_run_start_time_seconds", "gauge", "Start of the run, seconds since the Unix epoch.");
    each([&](const RunRecord::Snapshot& run) {
        const double start = std::chrono::duration<double>(run.facts.start.time_since_epoch()).count();
        // Cuts the start down to whole milliseconds, so 1234.56789 becomes 1234.567.
        m.sample("quillon_run_start_time_seconds", "", number(std::floor(start * 1000) / 1000));
    });
    m.family("quillon_run_ended", "gauge", "1 once the run has ended, 0 while it goes on.");
    each([&](const RunRecord::Snapshot& run) { m.sample("quillon_run_ended", "", run.ended ? "1" : "0"); });
    m.family("quillon_run_passed", "gauge", "1 while nothing has failed the run, else 0.");
    each([&](const RunRecord::Snapshot& run) {
        m.sample("quillon_run_passed", "", verdictOf(run).passed ? "1" : "0");
    });

    m.family("quillon_module_info", "gauge",
             "The module's identity as read, the station's port and device, and the program's version.");
    each([&](const RunRecord::Snapshot& run) {
        const ModuleIdentity& id = run.identity;
        // The facts travel as labels on a sample whose value is a constant 1. Texts go through
        // labelValue, as they may hold quotes or backslashes; the rate is a number and needs no
        // escaping.
        const std::string info =
            "device=\"" + labelValue(run.facts.device) + "\",host=\"" + labelValue(run.facts.host) +
            "\",rate=\"" + std::to_string(run.facts.rate) + "\",version=\"" + labelValue(run.facts.version) +
            "\",device_type=\"" + labelValue(id.deviceType) + "\",hardware_version=\"" +
            labelValue(id.hardwareVersion) + "\",software_version=\"" + labelValue(id.softwareVersion) +
            "\",product_code=\"" + labelValue(id.productCode) + "\",serial_number=\"" +
            labelValue(id.serialNumber) + "\",revision=\"" + labelValue(id.revision) + "\",module_name=\"" +
            labelValue(id.name) + "\",node_id=\"" + labelValue(id.nodeId) + "\"";
        m.sample("quillon_module_info", info, "1");
    });
    return m.text();
}

}  // namespace quillon
