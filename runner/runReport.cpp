// SPDX-License-Identifier: MIT
#include "runReport.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>

#include "actions.h"
#include "engine.h"
#include "gbkText.h"
#include "logFile.h"

namespace quillon {
namespace {

// Appends `utf8` as the inside of a JSON string literal: runs of characters
// that need no escape go in one append.
void jsonEscapedAppend(std::string& out, std::string_view utf8)
{
    // Start of the run not yet copied to out. Everything before it has been written, either as it
    // was or as an escape.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // The cast matters where char is signed: the byte 0xE4 would be -28 there, fall below 0x20
        // and be escaped, which would break up a UTF-8 character.
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // Bytes from 0x80 up pass through unchanged, so multi-byte UTF-8 stays whole. 0x7F is
        // escaped too, although JSON would allow it raw.
        if (c >= 0x20 && c != 0x7F && c != '"' && c != '\\') continue;
        // The pending run has to go out before the escape, or the characters would change order.
        // For a"b, i is 1: "a" is appended, plain becomes 2, then the escaped quote follows.
        out.append(utf8, plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default: {
                // Room for the backslash, the u, four hexadecimal digits and the terminator, seven
                // bytes in all.
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            }
        }
    }
    // Writes what follows the last escape. If the text ended in an escaped character, plain equals
    // the size and nothing is added.
    out.append(utf8, plain, utf8.size() - plain);
}

// Whether the text is ASCII that a JSON string holds as it is.
bool jsonPlain(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char ch) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Stricter than the test in jsonEscapedAppend: bytes from 0x80 up fail here, because in
        // GBK text they belong to characters that must be converted first.
        return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    });
}

// Appends one member, the key and its array, without a comma before or after; the caller places
// those. N comes from the argument, so lists of different lengths share this code. The key is
// written unescaped and so must be plain text.
template <std::size_t N>
void jsonArray(std::string& out, const char* key, const std::array<std::string, N>& texts)
{
    out += '"';
    out += key;
    out += "\": [";
    for (std::size_t i = 0; i < N; ++i) {
        // A value without the line end the window's identity cells end in.
        std::string_view text = texts[i];
        // Takes off one line end at most. Left in place, it would fail jsonPlain, send the cell
        // down the slow path and show up as \n in the JSON.
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        // Most cells (every hexadecimal one) are short plain ASCII, the same
        // in GBK and UTF-8: written in one append.
        char cell[64];
        // The 4 is for the comma, the space and the two quotes. A text of 60 bytes just fills the
        // buffer; one of 61 takes the slower path below.
        if (text.size() + 4 <= sizeof cell && jsonPlain(text)) {
            std::size_t n = 0;
            if (i > 0) {
                cell[n++] = ',';
                cell[n++] = ' ';
            }
            cell[n++] = '"';
            text.copy(cell + n, text.size());
            n += text.size();
            cell[n++] = '"';
            // The length is passed because the buffer has no terminator.
            out.append(cell, n);
            continue;
        }
        if (i > 0) out += ", ";
        out += '"';
        // The conversion comes before the escaping: the second byte of a GBK character can be a
        // backslash, which would otherwise be escaped in the middle of the character.
        jsonEscapedAppend(out, gbkToUtf8(text));
        out += '"';
    }
    out += ']';
}

}  // namespace

// Stores one cell under the lock that texts() also takes. An unknown list or a row outside the
// list is ignored without notice.
void RunnerWindow::listCellSet(int listId, int row, const std::string& text)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Generic because the lists may be arrays of different sizes. The test for a negative row
    // comes before the cast to an unsigned index.
    const auto set = [&](auto& cells) {
        if (row >= 0 && static_cast<std::size_t>(row) < cells.size())
            cells[static_cast<std::size_t>(row)] = text;
    };
    switch (listId) {
        case IDC_LIST_DEVINFO:
            set(texts_.devInfo);
            break;
        case IDC_LIST_NODEINFO:
            set(texts_.nodeInfo);
            break;
        case IDC_LIST_INPUT:
            set(texts_.input);
            break;
        case IDC_LIST_OUTPUT:
            set(texts_.output);
            break;
        default:
            break;
    }
}

void RunnerWindow::timeoutsTextSet(const std::string& text)
{
    std::lock_guard<std::mutex> hold(lock_);
    texts_.timeouts = text;
}

void RunnerWindow::netTimeTextSet(const std::string& text)
{
    std::lock_guard<std::mutex> hold(lock_);
    texts_.netTime = text;
}

// Returns a copy made while the lock is held, so the caller gets a consistent set of cells and can
// format it without blocking the setters.
WindowTexts RunnerWindow::texts() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return texts_;
}

// Works on its own copy of the texts and replaces shown cells with ones made from the last answers
// in the record. The input cells and the timeout text are handed back as they came.
WindowTexts answeredTexts(const RunRecord& record, WindowTexts texts)
{
    const std::vector<RunRecord::AnswerData> answers = record.lastAnswers();
    // Answers are matched to catalogue rows by index, so the two must keep the same order. The
    // loop ends with the shorter of them.
    for (unsigned i = 0; i < orvan::kCatalogueRows && i < answers.size(); ++i) {
        const orvan::CommandRow& r = orvan::kCatalogue[i];
        const INT8U* data = answers[i].data();
        // A cell the engine has not shown yet stays empty.
        const auto set = [](std::string& cell, std::string text) {
            if (!cell.empty()) cell = std::move(text);
        };
        switch (r.shownIn) {
            case orvan::Shown::identityList:
                if (r.shownRow < texts.devInfo.size())
                    set(texts.devInfo[r.shownRow], identityText(r, data) + "\n");
                break;
            case orvan::Shown::nodeList:
                if (r.shownRow < texts.nodeInfo.size()) set(texts.nodeInfo[r.shownRow], nodeText(r, data));
                break;
            case orvan::Shown::outputList:
                // The loop below reads kBufferBytes bytes from one answer; a buffer larger than
                // the answer's storage stops the build instead of being read past its end.
                static_assert(orvan::kBufferBytes <= std::tuple_size_v<RunRecord::AnswerData>);
                for (unsigned b = 0; b < orvan::kBufferBytes; ++b)
                    set(texts.output[b], bufferByteText(data[b]));
                break;
            default:
                break;
        }
    }
    // Unlike the cells, this is replaced even when it was empty. It is converted because the texts
    // are kept in GBK, which cycleJson and liveView rely on when they decode them.
    texts.netTime = utf8ToGbk(netTimeShown(record));
    return texts;
}

// Gives an empty string while the record has no network time.
std::string netTimeShown(const RunRecord& record)
{
    INT32U ms = 0;
    INT16U days = 0;
    if (!record.netTime(ms, days)) return "";
    // Lays the values out low byte first, four bytes of ms and then two of days, as netTimeText
    // takes them. With ms 0x01020304 and days 0x1234 the bytes are 04 03 02 01 34 12.
    const INT8U data[6] = {static_cast<INT8U>(ms),       static_cast<INT8U>(ms >> 8),
                           static_cast<INT8U>(ms >> 16), static_cast<INT8U>(ms >> 24),
                           static_cast<INT8U>(days),     static_cast<INT8U>(days >> 8)};
    return netTimeText(data);
}

// Adds the quotes as well as the escapes. The text must already be UTF-8, since nothing is
// converted here.
std::string jsonString(const std::string& utf8)
{
    std::string out = "\"";
    jsonEscapedAppend(out, utf8);
    out += '"';
    return out;
}

// Builds one JSON object on a single line, with no line end. The cells in texts are GBK and are
// converted by jsonArray, while netTime must be UTF-8. The timeout count comes from the argument,
// not from texts.timeouts.
std::string cycleJson(long cycle, const WindowTexts& texts, INT32S timeouts, const RunRecord::Totals& run,
                      const std::string& netTime, const std::string& netTimeIso)
{
    std::string out;
    // A line of hexadecimal cells: some 2 KB.
    out.reserve(2560);
    out += "{\"cycle\": " + std::to_string(cycle) + ", ";
    jsonArray(out, "devInfo", texts.devInfo);
    out += ", ";
    jsonArray(out, "nodeInfo", texts.nodeInfo);
    out += ", ";
    jsonArray(out, "input", texts.input);
    out += ", ";
    jsonArray(out, "output", texts.output);
    out += ", \"netTime\": " + jsonString(netTime);
    // Inserted as it is, without quotes or escapes, so the caller must pass a complete JSON value,
    // such as a quoted string or null.
    out += ", \"netTimeIso\": " + netTimeIso;
    out += ", \"timeouts\": " + std::to_string(timeouts);
    // Puts the comma before the field, so it can only be used after the object's first member.
    const auto field = [&](const char* key, std::uint64_t n) {
        out += std::string(", \"") + key + "\": " + std::to_string(n);
    };
    field("unanswered", run.unanswered);
    field("errors", run.errors);
    field("misfits", run.misfits);
    field("late", run.late);
    field("unasked", run.unasked);
    field("slow", run.slow);
    field("badFrames", run.badFrames);
    field("junkBytes", run.junkBytes);
    out += "}";
    return out;
}

// The text is local time to the second and carries no UTC offset, so it can't be compared between
// time zones on its own.
std::string localTimestamp(std::chrono::system_clock::time_point t)
{
    std::tm local{};
    localTimeGet(std::chrono::system_clock::to_time_t(t), &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Takes microseconds and returns milliseconds without the unit. In the exact form three decimals
// keep every microsecond: 1234 gives "1.234".
std::string answerMs(std::int64_t us, bool exact)
{
    char text[32];
    const double ms = static_cast<double>(us) / 1000.0;
    if (exact) {
        // Microseconds of the steady clock.
        std::snprintf(text, sizeof text, "%.3f", ms);
    } else {
        // Within 1 %: three significant digits.
        const int whole = ms >= 100 ? 3 : ms >= 10 ? 2 : 1;
        const int decimals = std::max(0, 3 - whole);
        const double unit = std::pow(10.0, 3 - whole - decimals);
        std::snprintf(text, sizeof text, "%.*f", decimals, std::round(ms / unit) * unit);
    }
    return text;
}

std::string summaryText(const RunRecord::Snapshot& run, const Verdict& verdict)
{
    // uint64_t is unsigned long on some platforms; the cast makes it match %llu on all of them.
    const auto count = [](std::uint64_t n) { return static_cast<unsigned long long>(n); };
    // Shared by the formatted lines below. Each use must be appended to out before the next
    // snprintf overwrites it. Host, port and identity texts, whose length isn't bounded here, are
    // joined as strings instead.
    char line[320];
    std::string out;
    out += "host: " + run.facts.host + "\n";
    out += "port: " + run.facts.port + " (" + run.facts.device + ") " + std::to_string(run.facts.rate) +
           " bit/s\n";
    out += "program: quillon-run " + run.facts.version + "\n";
    out += "start: " + localTimestamp(run.facts.start) + "\n";
    const ModuleIdentity& id = run.identity;
    // Puts a dash for an identity value that is empty, so that the line keeps its shape.
    const auto shown = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
    out += "module: serial number " + shown(id.serialNumber) + ", device type " + shown(id.deviceType) +
           ", hardware version " + shown(id.hardwareVersion) + ", software version " +
           shown(id.softwareVersion) + ", name " + shown(id.name) + ", node ID " + shown(id.nodeId) +
           ", bit rate " + shown(id.bitRate) + "\n";
    std::snprintf(line, sizeof line, "cycles: %ld\nexchanges: %llu\n", run.cycles, count(run.exchanges()));
    out += line;
    for (const ActionStep& step : run.actions) out += actionSummaryLine(step) + "\n";
    out +=
        "command  name              waits  timeouts  late  errors  misfits  answer ms: min    median       "
        "p99     "
        "  max\n";
    for (const RunRecord::Command& c : run.commands) {
        // Only the first part of the table row, without a line end; one of the two branches below
        // adds the times and ends it. Command 0x0a with mode 1 starts the row as "0x0a/1".
        std::snprintf(line, sizeof line, "0x%02x/%-3u %-16s %6llu %9llu %5llu %7llu %8llu", c.cmd, c.mode,
                      c.name.c_str(), count(c.exchanges), count(c.unanswered), count(c.late), count(c.errors),
                      count(c.misfits));
        out += line;
        // Without a single answer there are no times, so dashes are shown rather than zeros that
        // would read as measurements.
        if (c.times.count() == 0) {
            std::snprintf(line, sizeof line, " %14s %9s %9s %9s\n", "-", "-", "-", "-");
        } else {
            // Min and max are exact; median and 99th percentile too while
            // the command has few answers, else known within 1 %.
            const std::string rankExact = c.timesExact ? "" : "~";
            // The temporary strings behind these c_str() calls live until the whole call has
            // finished, so the pointers stay valid while it formats.
            std::snprintf(line, sizeof line, " %14s %9s %9s %9s\n", answerMs(c.minUs, true).c_str(),
                          (rankExact + answerMs(c.medianUs, c.timesExact)).c_str(),
                          (rankExact + answerMs(c.p99Us, c.timesExact)).c_str(),
                          answerMs(c.maxUs, true).c_str());
        }
        out += line;
    }
    // For the logged timeouts, std::min keeps the unsigned subtraction from wrapping: 5 logged and
    // 2 lost give 3, while 2 logged and 5 lost give 0.
    std::snprintf(line, sizeof line,
                  "timeouts: %llu\nlate answers: %llu\nerror answers: %llu\nmisfit answers: %llu\n"
                  "unasked answers: %llu\nslow answers: %llu\nbad frames: %llu\njunk bytes: %llu\n"
                  "logged timeouts: %llu\nseconds: %.3f\n",
                  count(run.unanswered()), count(run.late()), count(run.errors()), count(run.misfits()),
                  count(run.unasked()), count(run.slow()), count(run.badFrames), count(run.junkBytes),
                  count(run.logged() - std::min(run.logged(), run.logLost)), run.seconds);
    out += line;
    if (run.logLost > 0) out += "timeout log records lost: " + std::to_string(run.logLost) + "\n";
    for (const RunRecord::LinkLoss& loss : run.linkLosses) {
        // A negative restoredAt marks a link that had not come back.
        if (loss.restoredAt < 0) {
            std::snprintf(line, sizeof line, "link lost at %.3f s, not restored\n", loss.lostAt);
        } else {
            std::snprintf(line, sizeof line, "link lost at %.3f s, restored at %.3f s\n", loss.lostAt,
                          loss.restoredAt);
        }
        out += line;
    }
    if (run.outputDropped > 0) out += "output lines left out: " + std::to_string(run.outputDropped) + "\n";
    if (run.interrupted) out += "interrupted\n";
    out += verdict.passed ? "verdict: passed\n" : "verdict: failed\n";
    for (const std::string& reason : verdict.reasons) out += "  " + reason + "\n";
    return out;
}

// The two vectors must run in parallel, verdicts[i] belonging to runs[i]. Each station gets a
// heading and its full summary, followed by the totals.
std::string stationsSummaryText(const std::vector<RunRecord::Snapshot>& runs,
                                const std::vector<Verdict>& verdicts)
{
    // failed collects the ports of failed stations and also decides the final verdict. With three
    // stations of which only B fails, the totals read "stations: 3, passed 2, failed 1 (B)".
    std::string out, failed;
    std::size_t passed = 0;
    for (std::size_t i = 0; i < runs.size() && i < verdicts.size(); ++i) {
        const RunRecord::Snapshot& run = runs[i];
        out += "== " + run.facts.port + " (" + run.facts.device + ") ==\n" + summaryText(run, verdicts[i]) +
               "\n";
        if (verdicts[i].passed)
            ++passed;
        else
            failed += (failed.empty() ? "" : ", ") + run.facts.port;
    }
    out += "stations: " + std::to_string(runs.size()) + ", passed " + std::to_string(passed) + ", failed " +
           std::to_string(runs.size() - passed) + (failed.empty() ? "" : " (" + failed + ")") + "\n";
    out += failed.empty() ? "verdict of all stations: passed\n" : "verdict of all stations: failed\n";
    return out;
}

// Wraps the stream in a sink and passes it to the other constructor. The stream is not closed here
// and must stay open until the writer is destroyed.
OutputWriter::OutputWriter(std::FILE* out, RunRecord* record, std::size_t maxBytes)
    : OutputWriter(
          [out](const std::string& text, const std::atomic<bool>&, std::string& error) {
              // Flushed after every text, so that a reader sees it at once and a write error
              // belongs to the text that caused it.
              if (std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0)
                  return true;
              error = std::strerror(errno);
              return false;
          },
          record, maxBytes)
{
}

// The thread starts inside the initialiser list and run() uses the lock, the queue and the flags
// straight away. Members are initialised in the order of their declaration, so thread_ must be
// declared after everything run() touches.
OutputWriter::OutputWriter(Sink sink, RunRecord* record, std::size_t maxBytes)
    : sink_(std::move(sink)), record_(record), maxBytes_(maxBytes), thread_([this] { run(); })
{
}

// Makes put() refuse further texts and run() discard those still queued. A sink call in progress
// is not interrupted from here; the sink has to look at the flag it was given.
void OutputWriter::abandon()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        abandoned_.store(true);
        // The first reason is kept, so an earlier write error is not hidden by this one.
        if (failure_.empty()) failure_ = "its reader does not read";
        failed_ = true;
    }
    changed_.notify_all();
}

std::uint64_t OutputWriter::written() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return written_;
}

// Counts texts, not bytes: those put() refused, those whose write failed and those discarded after
// a failure.
std::uint64_t OutputWriter::leftOut() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return leftOut_;
}

std::string OutputWriter::failure() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return failure_;
}

// Lets the thread finish the queue before joining it, so destruction can take as long as the sink
// needs for the remaining texts.
OutputWriter::~OutputWriter()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Set under the lock so that the change can't fall between the thread's check of its
        // condition and its going to sleep, which would lose the wake-up.
        closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

// Queues the text and returns without waiting for the write. True means accepted, not written. A
// record passed here must live until the thread has dealt with the text, as only the pointer is
// queued.
bool OutputWriter::put(std::string text, RunRecord* record)
{
    if (record == nullptr) record = record_;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // queuedBytes_ leaves out the text being written at the moment. With a limit of 100 and 60
        // queued, 40 more bytes are accepted and 41 refused; a text above the limit is refused
        // even by an empty queue.
        if (failed_ || queuedBytes_ + text.size() > maxBytes_) {
            ++leftOut_;
            // Called with lock_ held, so outputDropped must not call back into this writer.
            if (record != nullptr) record->outputDropped(1);
            return false;
        }
        // The size has to be added before the text is moved into the queue.
        queuedBytes_ += text.size();
        queue_.push_back({std::move(text), record});
    }
    changed_.notify_all();
    return true;
}

// Skips both the size limit and the failure test. The bytes still count, so later put() calls may
// be refused because of them, and after a failure run() discards the text like the others.
void OutputWriter::putAlways(std::string text)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        queuedBytes_ += text.size();
        queue_.push_back({std::move(text), record_});
    }
    changed_.notify_all();
}

// Returns false if the time runs out first. True means that nothing is pending, not that all was
// written, because discarded texts leave the queue too.
bool OutputWriter::drain(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> hold(lock_);
    // writing_ is needed as well: run() takes a text off the queue before it writes it, so an
    // empty queue alone could mean a write still in progress.
    return changed_.wait_for(hold, timeout, [this] { return queue_.empty() && !writing_; });
}

void OutputWriter::run()
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return closing_ || !queue_.empty(); });
        // An empty queue after the wait means closing_ is set. Texts still queued at closing are
        // handled first.
        if (queue_.empty()) return;
        std::string text = std::move(queue_.front().text);
        RunRecord* const record = queue_.front().record;
        queue_.pop_front();
        queuedBytes_ -= text.size();
        if (failed_) {
            ++leftOut_;
            if (record != nullptr) record->outputDropped(1);
            changed_.notify_all();
            continue;
        }
        writing_ = true;
        // The sink may block for long, so it runs without the lock; put() and the counters stay
        // usable meanwhile. writing_ is set before the unlock so that drain() doesn't miss this
        // text.
        hold.unlock();
        std::string error;
        const bool written = sink_(text, abandoned_, error);
        hold.lock();
        writing_ = false;
        if (written) {
            ++written_;
        } else {
            // If abandon() came during the write, its reason stays. failed_ remains set, so the
            // failed text isn't retried and the ones after it are discarded.
            if (failure_.empty()) failure_ = error.empty() ? "not written" : error;
            failed_ = true;
            ++leftOut_;
            if (record != nullptr) record->outputDropped(1);
        }
        changed_.notify_all();
    }
}

// Builds the whole view as UTF-8 text, converting the GBK cells on the way. The timeout text goes
// in unconverted, with "0" standing for an empty one.
std::string liveView(const WindowTexts& texts, long cycles, double perSecond, const std::string& port)
{
    std::string out = "quillon-run  " + port + "\n";
    // Each row with the label the catalogue gives it.
    const auto rows = [&](orvan::Shown list, const auto& shown) {
        for (unsigned i = 0; i < shown.size(); ++i)
            out += std::string("  ") + orvan::kCatalogue[orvan::shownAt(list, i)].label + " " +
                   gbkLineToUtf8(shown[i]) + "\n";
    };
    out += "设备信息\n";
    rows(orvan::Shown::identityList, texts.devInfo);
    out += "节点信息\n";
    rows(orvan::Shown::nodeList, texts.nodeInfo);
    out += "网络时间标识: " + gbkLineToUtf8(texts.netTime) + "\n";
    out += "命令超时次数：" + (texts.timeouts.empty() ? std::string("0") : texts.timeouts) + "\n";
    char line[96];
    std::snprintf(line, sizeof line, "cycles: %ld  (%.1f/s)\n", cycles, perSecond);
    out += line;
    return out;
}

std::string liveLine(const WindowTexts& texts, long cycles, double perSecond)
{
    char head[96];
    // A longer text is cut to fit the buffer, not written past it.
    std::snprintf(head, sizeof head, "cycle %ld (%.1f/s) timeouts %s", cycles, perSecond,
                  texts.timeouts.empty() ? "0" : texts.timeouts.c_str());
    std::string out = head;
    using orvan::catalogueRow;
    // Indexes devInfo by the row's shownRow, so it suits only catalogue rows shown in the identity
    // list; node does the same for nodeInfo.
    const auto identity = [&](const orvan::CommandRow& r) {
        return gbkLineToUtf8(texts.devInfo[r.shownRow]);
    };
    const auto node = [&](const orvan::CommandRow& r) { return gbkLineToUtf8(texts.nodeInfo[r.shownRow]); };
    out += " | type " + identity(catalogueRow<orvan::kCmdIdentityRead, 1>()) + " name " +
           identity(catalogueRow<orvan::kCmdIdentityRead, 7>());
    out += " | state " + node(catalogueRow<orvan::kCmdNodeState, 1>()) + " id " +
           node(catalogueRow<orvan::kCmdNodeId, 1>()) + " baud " +
           node(catalogueRow<orvan::kCmdBitRate, 1>());
    out += " | " + gbkLineToUtf8(texts.netTime) + "\n";
    return out;
}

}  // namespace quillon
