#include "runReport.h"

#include <algorithm>
#include <cstdio>

#include "gbkText.h"

namespace quillon {
namespace {

constexpr std::int64_t kFineUs = 10000;
constexpr std::size_t kBuckets = 20000;

std::size_t bucketOf(std::int64_t us)
{
    if (us < 0) us = 0;
    if (us < kFineUs) return static_cast<std::size_t>(us);
    return std::min<std::size_t>(kBuckets - 1, static_cast<std::size_t>(kFineUs + (us - kFineUs) / 1000));
}

std::int64_t bucketUs(std::size_t bucket)
{
    if (bucket < static_cast<std::size_t>(kFineUs)) return static_cast<std::int64_t>(bucket);
    return kFineUs + (static_cast<std::int64_t>(bucket) - kFineUs) * 1000;
}

const char* commandName(INT8U cmd, INT8U mode)
{
    struct Name {
        INT8U cmd;
        INT8U mode;
        const char* name;
    };
    static constexpr Name kNames[] = {
        {0x01, 1, "device type"},  {0x01, 2, "software version"}, {0x01, 3, "hardware version"},
        {0x01, 4, "product code"}, {0x01, 5, "revision"},         {0x01, 6, "serial number"},
        {0x01, 7, "name"},         {0x10, 0, "input buffer"},     {0x11, 0, "output buffer"},
        {0x12, 1, "node ID"},      {0x13, 1, "bit-rate index"},   {0x14, 1, "bit-rate value"},
        {0x16, 1, "node state"},   {0x18, 0, "baud change"},      {0x19, 1, "network time"},
    };
    for (const Name& n : kNames) {
        if (n.cmd == cmd && n.mode == mode) return n.name;
    }
    if (cmd == 0x02) return "identity write";
    return "";
}

// Removes the line end the identity texts carry.
std::string oneLine(const std::string& gbk)
{
    std::string text = gbkToUtf8(gbk);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

template <std::size_t N>
void jsonArray(std::string& out, const char* key, const std::array<std::string, N>& texts)
{
    out += '"';
    out += key;
    out += "\": [";
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) out += ", ";
        // A value without the line end the window's identity cells end in.
        std::string text = texts[i];
        if (!text.empty() && text.back() == '\n') text.pop_back();
        out += jsonString(gbkToUtf8(text));
    }
    out += ']';
}

// The network time field's text (2026年12月22日,11时32分33秒) in ISO 8601
// (2026-12-22T11:32:33), as a JSON value; null for a text that names no time
// of day (none yet, or a module's hour beyond 0 to 23).
std::string netTimeIso(const std::string& utf8)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int used = 0;
    if (std::sscanf(utf8.c_str(), "%d年%d月%d日,%d时%d分%d秒%n", &year, &month, &day, &hour, &minute, &second,
                    &used) != 6 ||
        used != static_cast<int>(utf8.size()) || hour < 0 || hour > 23)
        return "null";
    char text[40];
    std::snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02d\"", year, month, day, hour, minute,
                  second);
    return text;
}

}  // namespace

void RunnerWindow::listCellSet(int listId, int row, const std::string& text)
{
    std::lock_guard<std::mutex> hold(lock_);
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

WindowTexts RunnerWindow::texts() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return texts_;
}

std::string jsonString(const std::string& utf8)
{
    std::string out = "\"";
    for (const char ch : utf8) {
        const unsigned char c = static_cast<unsigned char>(ch);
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
            default:
                if (c < 0x20 || c == 0x7F) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string cycleJson(long cycle, const WindowTexts& texts, INT32S timeouts)
{
    std::string out = "{\"cycle\": " + std::to_string(cycle) + ", ";
    jsonArray(out, "devInfo", texts.devInfo);
    out += ", ";
    jsonArray(out, "nodeInfo", texts.nodeInfo);
    out += ", ";
    jsonArray(out, "input", texts.input);
    out += ", ";
    jsonArray(out, "output", texts.output);
    out += ", \"netTime\": " + jsonString(gbkToUtf8(texts.netTime));
    out += ", \"netTimeIso\": " + netTimeIso(gbkToUtf8(texts.netTime));
    out += ", \"timeouts\": " + std::to_string(timeouts) + "}";
    return out;
}

void WaitStats::add(INT8U cmd, INT8U mode, INT8U status, std::chrono::microseconds latency)
{
    std::lock_guard<std::mutex> hold(lock_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.cmd == cmd && e.mode == mode; });
    if (it == entries_.end()) {
        Entry entry;
        entry.cmd = cmd;
        entry.mode = mode;
        entries_.push_back(std::move(entry));
        it = entries_.end() - 1;
    }
    ++it->waits;
    const std::int64_t us = latency.count();
    it->totalUs += us;
    if (status == 0xFF) {
        ++it->timeouts;
        lastTimeout_ = static_cast<std::size_t>(it - entries_.begin()) + 1;
        return;
    }
    if (it->histogram.empty()) {
        it->histogram.assign(kBuckets, 0);
        it->minUs = us;
        it->maxUs = us;
    }
    it->minUs = std::min(it->minUs, us);
    it->maxUs = std::max(it->maxUs, us);
    ++it->histogram[bucketOf(us)];
}

void WaitStats::logged(const std::string& message)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (lastTimeout_ == 0) return;
    Entry& e = entries_[lastTimeout_ - 1];
    ++e.logged;
    e.message = message;
    lastTimeout_ = 0;
}

std::vector<WaitStats::Command> WaitStats::commands() const
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Command> out;
    for (const Entry& e : entries_) {
        out.push_back({e.cmd, e.mode, commandName(e.cmd, e.mode), e.waits, e.timeouts, e.logged, e.message,
                       e.totalUs / 1e6});
    }
    return out;
}

std::int64_t WaitStats::Entry::medianUs() const
{
    const std::uint64_t answered = waits - timeouts;
    if (answered == 0) return 0;
    const std::uint64_t k = (answered - 1) / 2;
    std::uint64_t seen = 0;
    for (std::size_t b = 0; b < histogram.size(); ++b) {
        seen += histogram[b];
        if (seen > k) return std::clamp(bucketUs(b), minUs, maxUs);
    }
    return maxUs;
}

std::uint64_t WaitStats::exchanges() const
{
    std::lock_guard<std::mutex> hold(lock_);
    std::uint64_t n = 0;
    for (const Entry& e : entries_) n += e.waits;
    return n;
}

std::string WaitStats::summary(long cycles) const
{
    std::lock_guard<std::mutex> hold(lock_);
    std::uint64_t waits = 0;
    std::uint64_t timeouts = 0;
    for (const Entry& e : entries_) {
        waits += e.waits;
        timeouts += e.timeouts;
    }
    char line[256];
    std::string out;
    std::snprintf(line, sizeof line, "cycles: %ld\nexchanges: %llu\nunanswered waits: %llu\n", cycles,
                  static_cast<unsigned long long>(waits), static_cast<unsigned long long>(timeouts));
    out += line;
    out += "command  name              waits  timeouts  latency ms: min    median       max\n";
    for (const Entry& e : entries_) {
        if (e.waits == e.timeouts) {
            std::snprintf(line, sizeof line, "0x%02x/%-3u %-16s %6llu %9llu %14s %9s %9s\n", e.cmd, e.mode,
                          commandName(e.cmd, e.mode), static_cast<unsigned long long>(e.waits),
                          static_cast<unsigned long long>(e.timeouts), "-", "-", "-");
        } else {
            std::snprintf(line, sizeof line, "0x%02x/%-3u %-16s %6llu %9llu %14.3f %9.3f %9.3f\n", e.cmd,
                          e.mode, commandName(e.cmd, e.mode), static_cast<unsigned long long>(e.waits),
                          static_cast<unsigned long long>(e.timeouts), e.minUs / 1000.0,
                          e.medianUs() / 1000.0, e.maxUs / 1000.0);
        }
        out += line;
    }
    return out;
}

std::string liveView(const WindowTexts& texts, long cycles, double perSecond, const std::string& port)
{
    static constexpr const char* kDevLabels[7] = {
        "设备类型:", "硬件版本:", "软件版本:", "产品代码:", "产品SN  :", "产品修订:", "产品名称:"};
    static constexpr const char* kNodeLabels[4] = {"状态：", "节ID：", "波特率索引：", "波特率值："};
    std::string out = "quillon-run  " + port + "\n";
    out += "设备信息\n";
    for (int i = 0; i < 7; ++i)
        out += std::string("  ") + kDevLabels[i] + " " + oneLine(texts.devInfo[i]) + "\n";
    out += "节点信息\n";
    for (int i = 0; i < 4; ++i)
        out += std::string("  ") + kNodeLabels[i] + " " + oneLine(texts.nodeInfo[i]) + "\n";
    out += "网络时间标识: " + oneLine(texts.netTime) + "\n";
    out += "命令超时次数：" + (texts.timeouts.empty() ? std::string("0") : texts.timeouts) + "\n";
    char line[96];
    std::snprintf(line, sizeof line, "cycles: %ld  (%.1f/s)\n", cycles, perSecond);
    out += line;
    return out;
}

std::string liveLine(const WindowTexts& texts, long cycles, double perSecond)
{
    char head[96];
    std::snprintf(head, sizeof head, "cycle %ld (%.1f/s) timeouts %s", cycles, perSecond,
                  texts.timeouts.empty() ? "0" : texts.timeouts.c_str());
    std::string out = head;
    out += " | type " + oneLine(texts.devInfo[0]) + " name " + oneLine(texts.devInfo[6]);
    out += " | state " + oneLine(texts.nodeInfo[0]) + " id " + oneLine(texts.nodeInfo[1]) + " baud " +
           oneLine(texts.nodeInfo[3]);
    out += " | " + oneLine(texts.netTime) + "\n";
    return out;
}

}  // namespace quillon
