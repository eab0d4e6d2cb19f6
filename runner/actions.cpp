// SPDX-License-Identifier: MIT
#include "actions.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "ackTableTool.h"
#include "commandCatalogue.h"
#include "engine.h"
#include "gbkText.h"
#include "moduleCommands.h"
#include "station.h"
#include "uiParse.h"

namespace quillon {

namespace {

using Step = ActionStep::Outcome;

// The field names of the command line: the report names of the identity
// reads, with a hyphen for each blank ("serial-number").
std::string fieldNameOf(const orvan::CommandRow& r)
{
    std::string name = r.name;
    std::replace(name.begin(), name.end(), ' ', '-');
    return name;
}

std::string fieldNames()
{
    std::string all;
    for (unsigned row = 0; row < orvan::kIdentityRows; ++row) {
        const orvan::CommandRow& r = orvan::kCatalogue[orvan::shownAt(orvan::Shown::identityList, row)];
        all += (all.empty() ? "" : ", ") + fieldNameOf(r);
    }
    return all;
}

const orvan::CommandRow& readRowOf(int row)
{
    return orvan::kCatalogue[orvan::shownAt(orvan::Shown::identityList, static_cast<unsigned>(row))];
}

std::string hexNumber(INT32U value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
    return text;
}

INT32U numberOf(const INT8U* bytes)
{
    return static_cast<INT32U>(bytes[0]) | static_cast<INT32U>(bytes[1]) << 8 |
           static_cast<INT32U>(bytes[2]) << 16 | static_cast<INT32U>(bytes[3]) << 24;
}

// The name's bytes as text (UTF-8), up to the first zero byte.
std::string nameText(const INT8U* bytes)
{
    const char* text = reinterpret_cast<const char*>(bytes);
    return gbkToUtf8(std::string_view(text, strnlen(text, kIdentityNameBytes)));
}

std::string byteList(const INT8U* bytes, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        char text[4];
        std::snprintf(text, sizeof text, "%02X", bytes[i]);
        if (i) out += ' ';
        out += text;
    }
    return out;
}

bool numberParse(const std::string& text, INT32U& value)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (text.size() > 10) return false;
        INT32U v = 0;
        const std::string_view digits(text.data() + 2, text.size() - 2);
        for (const char c : digits)
            if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        // The window's own conversion, which takes up to eight digits whole.
        if (!hexValueParse(digits, v)) return false;
        value = v;
        return true;
    }
    if (text.empty() || text.size() > 10) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (v > 0xFFFFFFFFull) return false;
    value = static_cast<INT32U>(v);
    return true;
}

constexpr INT32U kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

}  // namespace

const char* actionOutcomeText(ActionStep::Outcome outcome)
{
    switch (outcome) {
        case Step::pending:
            return "pending";
        case Step::passed:
            return "passed";
        case Step::failed:
            return "failed";
        case Step::notRun:
            return "not run";
    }
    return "";
}

bool identityWriteParse(const std::string& value, ActionSpec& spec, std::string& error)
{
    const std::size_t eq = value.find('=');
    const std::string field = value.substr(0, eq);
    int row = -1;
    for (unsigned r = 0; r < orvan::kIdentityRows; ++r)
        if (fieldNameOf(readRowOf(static_cast<int>(r))) == field) row = static_cast<int>(r);
    if (eq == std::string::npos || row < 0) {
        error = "invalid identity write '" + value + "' (FIELD=VALUE, FIELD one of " + fieldNames() + ")";
        return false;
    }
    const std::string text = value.substr(eq + 1);
    spec = ActionSpec{};
    spec.kind = ActionStep::Kind::identityWrite;
    spec.field = field;
    spec.row = row;
    if (row == kIdentityNameRow) {
        std::string gbk;
        if (!utf8ToGbkWhole(text, gbk)) {
            error = "invalid name '" + text + "': a character of it has no GBK form";
            return false;
        }
        if (gbk.size() > kIdentityNameBytes) {
            error = "invalid name '" + text + "': " + std::to_string(gbk.size()) +
                    " bytes in GBK, the module takes at most " + std::to_string(kIdentityNameBytes);
            return false;
        }
        std::memcpy(spec.bytes.data(), gbk.data(), gbk.size());
        spec.text = text;
        return true;
    }
    INT32U number = 0;
    if (!numberParse(text, number)) {
        error = "invalid " + field + " '" + text + "' (0x and 1 to 8 hexadecimal digits, or 0 to 4294967295)";
        return false;
    }
    for (int i = 0; i < 4; ++i)
        spec.bytes[static_cast<std::size_t>(i)] = static_cast<INT8U>(number >> (8 * i));
    spec.text = hexNumber(number);
    return true;
}

bool emergencyParse(const std::string& value, ActionSpec& spec, std::string& error)
{
    int fields = 0;
    std::size_t end = 0;
    const std::array<INT8U, 5> code = emergencyCodeParse(value, &fields, &end);
    const bool restBlank = value.find_first_not_of(" \t", end) == std::string::npos;
    if (fields != 5 || !restBlank) {
        error = "invalid emergency code '" + value +
                "' (five bytes of hexadecimal digits, e.g. \"11 22 33 44 55\")";
        return false;
    }
    spec = ActionSpec{};
    spec.kind = ActionStep::Kind::emergency;
    spec.code = code;
    spec.text = byteList(code.data(), code.size());
    return true;
}

bool baudChangeParse(const std::string& value, ActionSpec& spec, std::string& error)
{
    const std::size_t at = value.find('@');
    const std::string rateText = value.substr(0, at);
    const auto bad = [&] {
        error = "invalid baud change '" + value +
                "' (RATE or RATE@CYCLE, RATE one of 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, "
                "CYCLE from 1)";
        return false;
    };
    spec = ActionSpec{};
    spec.kind = ActionStep::Kind::baudChange;
    bool known = false;
    for (INT8U i = 0; i < 8; ++i) {
        if (std::to_string(kRates[i]) == rateText) {
            spec.rate = kRates[i];
            spec.rateIndex = i;
            known = true;
        }
    }
    if (!known) return bad();
    if (at != std::string::npos) {
        const std::string cycle = value.substr(at + 1);
        if (cycle.empty() || cycle.size() > 9 || cycle.find_first_not_of("0123456789") != std::string::npos)
            return bad();
        spec.cycle = std::strtol(cycle.c_str(), nullptr, 10);
        if (spec.cycle < 1) return bad();
    }
    spec.text = std::to_string(spec.rate) + " bit/s";
    return true;
}

std::string actionSummaryLine(const ActionStep& step)
{
    const bool name = step.kind == ActionStep::Kind::identityWrite && step.field == "name";
    std::string line = "action: ";
    line += step.name;
    const auto shown = [&](const std::string& text) {
        if (name) line += '"';
        line += text;
        if (name) line += '"';
    };
    if (step.kind != ActionStep::Kind::baudChange) {
        line += ' ';
        shown(step.written);
    }
    if (!step.readBack.empty()) {
        line += ", read back ";
        shown(step.readBack);
    }
    line += ": ";
    line += actionOutcomeText(step.outcome);
    if (!step.detail.empty()) {
        line += " (";
        line += step.detail;
        line += ')';
    }
    return line;
}

ActionStep actionStepOf(const ActionSpec& spec)
{
    ActionStep step;
    step.kind = spec.kind;
    step.written = spec.text;
    switch (spec.kind) {
        case ActionStep::Kind::identityWrite:
            step.name = "write " + spec.field;
            step.field = spec.field;
            break;
        case ActionStep::Kind::emergency:
            step.name = "emergency code";
            break;
        case ActionStep::Kind::baudChange:
            step.name = "baud change to " + spec.text;
            if (spec.cycle > 0) step.name += " at cycle " + std::to_string(spec.cycle);
            step.cycle = spec.cycle;
            break;
    }
    return step;
}

ActionRunner::ActionRunner(Station& station, std::vector<ActionSpec> specs, RunRecord& record,
                           TestWindow& window, INT8U port, bool actionsOnly, bool continueAfterFailure)
    : station_(station),
      specs_(std::move(specs)),
      record_(record),
      window_(window),
      port_(port),
      actionsOnly_(actionsOnly),
      continue_(continueAfterFailure)
{
    for (const ActionSpec& spec : specs_) steps_.push_back(actionStepOf(spec));
    begun_.resize(specs_.size());
}

void ActionRunner::declare()
{
    record_.actionsSet(steps_);
}

void ActionRunner::stepSet(std::size_t i, const ActionStep& step, Clock::time_point begun)
{
    steps_[i] = step;
    record_.actionSet(i, step, begun);
}

void ActionRunner::restSkip(std::size_t from)
{
    for (std::size_t i = from; i < steps_.size(); ++i) {
        if (steps_[i].outcome != Step::pending || i == verifying_) continue;
        ActionStep step = steps_[i];
        step.outcome = Step::notRun;
        step.detail = "not run: an earlier action failed";
        stepSet(i, step, Clock::now());
    }
}

void ActionRunner::runBegun()
{
    // Before the cycles: the actions without a cycle in the order given,
    // then those at cycle 1.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < specs_.size(); ++i)
        if (specs_[i].cycle == 0) order.push_back(i);
    for (std::size_t i = 0; i < specs_.size(); ++i)
        if (specs_[i].cycle == 1) order.push_back(i);
    for (std::size_t k = 0; k < order.size() && !stopped_; ++k) {
        const bool passed = run(order[k]);
        // A baud change that another action follows, or no cycle: an
        // identity read at the new rate verifies it now.
        if (verifying_ == order[k] && (k + 1 < order.size() || actionsOnly_)) baudChangeReadCheck();
        if (!passed || steps_[order[k]].outcome == Step::failed) {
            if (!continue_) {
                stopped_ = true;
                restSkip(0);
            }
        }
    }
    if (stopped_ || actionsOnly_) station_.engine().runStopAfterExchange();
}

void ActionRunner::cycleDone(long cycles)
{
    if (verifying_ < steps_.size()) {
        const RunRecord::Totals now = record_.totals();
        const std::uint64_t exchanges = now.exchanges - before_.exchanges;
        const std::uint64_t unanswered = now.unanswered - before_.unanswered;
        const std::uint64_t errors = now.errors - before_.errors;
        ActionStep step = steps_[verifying_];
        const std::size_t i = verifying_;
        verifying_ = static_cast<std::size_t>(-1);
        if (exchanges > 0 && unanswered == 0 && errors == 0) {
            step.outcome = Step::passed;
            step.detail = "the first cycle at the new rate answered all its " + std::to_string(exchanges) +
                          " exchanges";
        } else {
            step.outcome = Step::failed;
            step.detail = "the first cycle at the new rate: " + std::to_string(unanswered) + " of " +
                          std::to_string(exchanges) + " exchanges unanswered, " + std::to_string(errors) +
                          " error answers";
        }
        stepSet(i, step, begun_[i]);
        if (step.outcome == Step::failed && !continue_) {
            stopped_ = true;
            restSkip(0);
            station_.engine().runStopAfterExchange();
            return;
        }
    }
    std::vector<std::size_t> due;
    for (std::size_t i = 0; i < specs_.size(); ++i)
        if (specs_[i].cycle == cycles + 1 && specs_[i].cycle > 1) due.push_back(i);
    for (std::size_t k = 0; k < due.size() && !stopped_; ++k) {
        const bool passed = run(due[k]);
        if (verifying_ == due[k] && k + 1 < due.size()) baudChangeReadCheck();
        if ((!passed || steps_[due[k]].outcome == Step::failed) && !continue_) {
            stopped_ = true;
            restSkip(0);
            station_.engine().runStopAfterExchange();
        }
    }
}

void ActionRunner::finish()
{
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        if (steps_[i].outcome != Step::pending) continue;
        ActionStep step = steps_[i];
        if (i == verifying_) {
            step.outcome = Step::failed;
            step.detail = "no cycle ran at the new rate to verify it";
            stepSet(i, step, begun_[i]);
        } else {
            step.outcome = Step::notRun;
            step.detail = "not run: the run ended before it";
            stepSet(i, step, Clock::now());
        }
    }
    verifying_ = static_cast<std::size_t>(-1);
}

bool ActionRunner::run(std::size_t i)
{
    const ActionSpec& spec = specs_[i];
    ActionStep step = steps_[i];
    const Clock::time_point begun = Clock::now();
    begun_[i] = begun;
    switch (spec.kind) {
        case ActionStep::Kind::identityWrite:
            identityWriteRun(spec, step);
            break;
        case ActionStep::Kind::emergency:
            if (emergencyCodeSend(station_, spec.code)) {
                step.outcome = Step::passed;
                step.detail = "sent; the module gives no answer to it";
            } else {
                step.outcome = Step::failed;
                step.detail = "the port did not take the frame";
            }
            break;
        case ActionStep::Kind::baudChange:
            baudChangeRun(spec, step);
            break;
    }
    step.seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    if (step.outcome == Step::pending) verifying_ = i;
    stepSet(i, step, begun);
    return step.outcome != Step::failed;
}

void ActionRunner::identityWriteRun(const ActionSpec& spec, ActionStep& step)
{
    const bool name = spec.row == kIdentityNameRow;
    const std::size_t len = name ? kIdentityNameBytes : 4;
    const INT8U writeMode = identityWriteMode(spec.row);
    const orvan::CommandRow& read = readRowOf(spec.row);
    // An answer filed before the request was sent is no answer to it.
    station_.table().statusTake(orvan::kCmdIdentityWrite, writeMode);
    const INT8U written = identityWrite(station_, spec.row, spec.bytes.data());
    station_.table().statusTake(read.cmd, read.mode);
    INT8U back[kIdentityNameBytes] = {};
    const INT8U readStatus = identityRead(station_, &window_, spec.row, back);

    std::vector<std::string> faults;
    if (written == orvan::kNoAnswer)
        faults.push_back("no answer to the write");
    else if (written != 0)
        faults.push_back("the write was answered with the error flag");
    if (readStatus == orvan::kNoAnswer) {
        faults.push_back("no answer to the read-back");
    } else {
        step.readBack = name ? nameText(back) : hexNumber(numberOf(back));
        if (readStatus != 0) faults.push_back("the read-back was answered with the error flag");
        if (std::memcmp(back, spec.bytes.data(), len) != 0) {
            std::string got = name ? "\"" + step.readBack + "\"" : step.readBack;
            std::string want = name ? "\"" + step.written + "\"" : step.written;
            // Names that differ only after their end show as their bytes.
            if (name && nameText(back) == nameText(spec.bytes.data())) {
                got = byteList(back, len);
                want = byteList(spec.bytes.data(), len);
            }
            faults.push_back("read back " + got + ", written " + want);
        }
    }
    if (faults.empty()) {
        step.outcome = Step::passed;
        step.detail = "written and read back";
        return;
    }
    step.outcome = Step::failed;
    step.detail.clear();
    for (const std::string& f : faults) step.detail += (step.detail.empty() ? "" : "; ") + f;
}

void ActionRunner::baudChangeRun(const ActionSpec& spec, ActionStep& step)
{
    station_.table().statusTake(orvan::kCmdBaudChange, 0);
    const BaudChangeResult r = baudChange(station_, &window_, spec.rateIndex, port_, spec.rate);
    if (r.status == orvan::kNoAnswer) {
        step.outcome = Step::failed;
        step.detail =
            "no answer to the baud change (the port was reopened at " + spec.text + " all the same)";
    } else if (r.status != 0) {
        step.outcome = Step::failed;
        step.detail = "the baud change was answered with the error flag (the port was reopened at " +
                      spec.text + " all the same)";
    } else if (!r.reopened) {
        step.outcome = Step::failed;
        step.detail = "the port did not open at " + spec.text;
    } else {
        // Verified by what answers at the new rate.
        before_ = record_.totals();
    }
}

void ActionRunner::baudChangeReadCheck()
{
    if (verifying_ >= steps_.size()) return;
    const std::size_t i = verifying_;
    verifying_ = static_cast<std::size_t>(-1);
    const orvan::CommandRow& read = readRowOf(0);
    station_.table().statusTake(read.cmd, read.mode);
    INT8U data[kIdentityNameBytes] = {};
    const INT8U status = identityRead(station_, &window_, 0, data);
    ActionStep step = steps_[i];
    if (status == 0) {
        step.outcome = Step::passed;
        step.detail = "an identity read at the new rate was answered";
    } else {
        step.outcome = Step::failed;
        step.detail = status == orvan::kNoAnswer
                          ? "no answer to an identity read at the new rate"
                          : "an identity read at the new rate was answered with the error flag";
    }
    step.seconds = std::chrono::duration<double>(Clock::now() - begun_[i]).count();
    stepSet(i, step, begun_[i]);
}

}  // namespace quillon
