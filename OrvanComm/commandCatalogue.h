/* SPDX-License-Identifier: MIT */
// The command catalogue: one row per answer a host expects from the module,
// in the order of the acknowledge tables. Both tables are built from it (the
// firmware's from the rows both builds have, the tool's from all of them),
// and so is the length an answer must carry to be filed by the tool.
//
// Each row also says where the tool shows what the exchange brought, what it
// logs when the exchange goes unanswered and the command's name in the
// runner's reports: the cycle's steps, the window's lists and the runner's
// names are made from it too.
//
// Freestanding C++ (constants, constexpr functions and string literals
// only), for the firmware and the tool alike.
#ifndef ORVAN_COMMANDCATALOGUE_H
#define ORVAN_COMMANDCATALOGUE_H

#include "uartComm.h"

namespace orvan {

// The command codes.
constexpr INT8U kCmdIdentityRead = 0x01;
constexpr INT8U kCmdIdentityWrite = 0x02;
constexpr INT8U kCmdInputWrite = 0x10;
constexpr INT8U kCmdOutputRead = 0x11;
constexpr INT8U kCmdNodeId = 0x12;
constexpr INT8U kCmdBitRateIndex = 0x13;
constexpr INT8U kCmdBitRate = 0x14;
constexpr INT8U kCmdEmergency = 0x15;
constexpr INT8U kCmdNodeState = 0x16;
constexpr INT8U kCmdNodeStateSet = 0x17;
constexpr INT8U kCmdBaudChange = 0x18;
constexpr INT8U kCmdNetTime = 0x19;

// The bytes of the module's input and of its output buffer the tool writes
// and reads each cycle: the rows of the window's input and output lists.
constexpr unsigned kBufferBytes = 96;

// Where the tool shows what an exchange brought: a list of its window (the
// row given by the catalogue row) or a field.
enum class Shown : INT8U {
    nowhere,
    identityList,  // the answer, one row a field
    nodeList,      // the answer, one row a field
    inputList,     // what the write sent, rows 0 on, a byte each
    outputList,    // the answer, rows 0 on, a byte each
    netTimeField,  // the answer as a date and time
};

struct CommandRow {
    INT8U cmd;
    INT8U mode;
    // Data bytes of the answer after its mode byte; 0 for the output-buffer
    // read, whose row fills the record's data area and whose answer carries
    // as many bytes as the read asked for.
    INT8U answerLen;
    // The row exists in the tool's table only (commands the firmware never
    // sends); such rows come after all the others.
    bool toolOnly;
    // The display slot: the list (or field) and, in the identity and node
    // lists, the row.
    Shown shownIn;
    INT8U shownRow;
    // The label of that row (UTF-8, as the window draws it); null outside
    // the identity and the node list.
    const char* label;
    // What the tool logs (UTF-8) when the exchange goes unanswered; null
    // when it logs nothing.
    const char* timeout;
    // The command's name in the runner's reports; null when it has none.
    const char* name;
    // How long the tool waits for the answer, in milliseconds.
    INT16U waitMs;
};

// The tool's answer waits: 2.5 s, and 250 ms for the network time, which is
// read each cycle and only skipped when unanswered. The tool polls for an
// answer every 5 ms, so a wait is a count of that many polls after the
// first (ackWait's limit).
constexpr INT16U kAnswerWaitMs = 2500;
constexpr INT16U kNetTimeWaitMs = 250;
constexpr INT16U kWaitPollMs = 5;

constexpr CommandRow kCatalogue[] = {
    {kCmdIdentityRead, 1, 4, false, Shown::identityList, 0, "设备类型:", "读取设备类型超时！", "device type",
     kAnswerWaitMs},
    {kCmdIdentityRead, 2, 4, false, Shown::identityList, 2, "软件版本:", "读取软件版本超时！",
     "software version", kAnswerWaitMs},
    {kCmdIdentityRead, 3, 4, false, Shown::identityList, 1, "硬件版本:", "读取硬件版本超时！",
     "hardware version", kAnswerWaitMs},
    {kCmdIdentityRead, 4, 4, false, Shown::identityList, 3, "产品代码:", "读取设备代码超时！", "product code",
     kAnswerWaitMs},
    {kCmdIdentityRead, 5, 4, false, Shown::identityList, 5, "产品修订:", "读取设备修订码超时！", "revision",
     kAnswerWaitMs},
    {kCmdIdentityRead, 6, 4, false, Shown::identityList, 4, "产品SN  :", "读取设备SN超时！", "serial number",
     kAnswerWaitMs},
    {kCmdIdentityRead, 7, 11, false, Shown::identityList, 6, "产品名称:", "读取设备名称超时！", "name",
     kAnswerWaitMs},
    {kCmdIdentityWrite, 1, 1, false, Shown::nowhere, 0, nullptr, nullptr, "identity write", kAnswerWaitMs},
    {kCmdIdentityWrite, 2, 1, false, Shown::nowhere, 0, nullptr, nullptr, "identity write", kAnswerWaitMs},
    {kCmdIdentityWrite, 3, 1, false, Shown::nowhere, 0, nullptr, nullptr, "identity write", kAnswerWaitMs},
    {kCmdIdentityWrite, 4, 1, false, Shown::nowhere, 0, nullptr, nullptr, "identity write", kAnswerWaitMs},
    {kCmdIdentityWrite, 5, 1, false, Shown::nowhere, 0, nullptr, nullptr, "identity write", kAnswerWaitMs},
    {kCmdIdentityWrite, 6, 1, false, Shown::nowhere, 0, nullptr, nullptr, "identity write", kAnswerWaitMs},
    {kCmdIdentityWrite, 7, 1, false, Shown::nowhere, 0, nullptr, nullptr, "identity write", kAnswerWaitMs},
    // The input-buffer write and the output-buffer read match in any mode.
    {kCmdInputWrite, 0, 1, false, Shown::inputList, 0, nullptr, "读取Orvan-LK420输入缓冲区超时！",
     "input buffer", kAnswerWaitMs},
    {kCmdOutputRead, 0, 0, false, Shown::outputList, 0, nullptr, "读取Orvan-LK420输出缓冲区超时！",
     "output buffer", kAnswerWaitMs},
    {kCmdNodeId, 0, 1, false, Shown::nowhere, 0, nullptr, nullptr, nullptr, kAnswerWaitMs},
    {kCmdNodeId, 1, 1, false, Shown::nodeList, 1, "节ID：", "读取节点ID超时！", "node ID", kAnswerWaitMs},
    {kCmdBitRateIndex, 0, 1, false, Shown::nowhere, 0, nullptr, nullptr, nullptr, kAnswerWaitMs},
    {kCmdBitRateIndex, 1, 1, false, Shown::nodeList, 2, "波特率索引：", "读取波特率索引超时！",
     "bit-rate index", kAnswerWaitMs},
    {kCmdBitRate, 0, 1, false, Shown::nowhere, 0, nullptr, nullptr, nullptr, kAnswerWaitMs},
    {kCmdBitRate, 1, 4, false, Shown::nodeList, 3, "波特率值：", "读取波特率值超时！", "bit-rate value",
     kAnswerWaitMs},
    {kCmdEmergency, 0, 1, false, Shown::nowhere, 0, nullptr, nullptr, nullptr, kAnswerWaitMs},
    {kCmdNodeState, 1, 1, false, Shown::nodeList, 0, "状态：", "读取设状态超时！", "node state",
     kAnswerWaitMs},
    {kCmdNodeStateSet, 0, 1, true, Shown::nowhere, 0, nullptr, nullptr, nullptr, kAnswerWaitMs},
    {kCmdBaudChange, 0, 1, true, Shown::nowhere, 0, nullptr, "设置串口波特率超时！", "baud change",
     kAnswerWaitMs},
    // Read each cycle, and never logged when unanswered.
    {kCmdNetTime, 1, 6, true, Shown::netTimeField, 0, nullptr, nullptr, "network time", kNetTimeWaitMs},
};

constexpr unsigned kCatalogueRows = sizeof kCatalogue / sizeof kCatalogue[0];

// Rows of the firmware's table: those both builds have.
constexpr unsigned firmwareRows()
{
    unsigned n = 0;
    while (n < kCatalogueRows && !kCatalogue[n].toolOnly) ++n;
    return n;
}

// Commands whose answers match their row whatever the mode: the input-buffer
// write and the output-buffer read, the only two codes that give 0x11 with
// bit 0 set.
constexpr bool anyModeCommand(INT8U cmd)
{
    return (cmd | 1u) == kCmdOutputRead;
}

// Whether row i has the output buffer's data area.
constexpr bool outputRow(unsigned i)
{
    return kCatalogue[i].answerLen == 0;
}

// The data length of row i in this build's table.
constexpr unsigned rowLength(unsigned i)
{
    return outputRow(i) ? MAXDATLEN : kCatalogue[i].answerLen;
}

// Where row i's data area begins in the general buffer, which holds the
// data areas of every row but the output buffer's, end to end in row order.
constexpr unsigned generalOffset(unsigned i)
{
    unsigned at = 0;
    for (unsigned r = 0; r < i; ++r)
        if (!outputRow(r)) at += kCatalogue[r].answerLen;
    return at;
}

// The size of the general buffer of a table of the first `rows` rows.
constexpr unsigned generalSize(unsigned rows)
{
    return generalOffset(rows);
}

// The catalogue row an answer (cmd, mode) matches among the first `rows`:
// the first with its command and mode, or only its command for 0x10 and
// 0x11; -1 when none does.
constexpr int catalogueRowOf(INT8U cmd, INT8U mode, unsigned rows = kCatalogueRows)
{
    for (unsigned i = 0; i < rows; ++i)
        if (kCatalogue[i].cmd == cmd && (anyModeCommand(cmd) || kCatalogue[i].mode == mode))
            return static_cast<int>(i);
    return -1;
}

// The catalogue row shown in `row` of `list`; -1 when none is.
constexpr int shownAt(Shown list, unsigned row)
{
    for (unsigned i = 0; i < kCatalogueRows; ++i)
        if (kCatalogue[i].shownIn == list && kCatalogue[i].shownRow == row) return static_cast<int>(i);
    return -1;
}

// The rows of a list that shows one catalogue row a row (the identity and
// the node list).
constexpr unsigned shownRows(Shown list)
{
    unsigned n = 0;
    for (const CommandRow& r : kCatalogue)
        if (r.shownIn == list) ++n;
    return n;
}

// Whether every row of such a list shows one catalogue row, with a label.
constexpr bool listWhole(Shown list)
{
    for (unsigned row = 0; row < shownRows(list); ++row)
        if (shownAt(list, row) < 0 || kCatalogue[shownAt(list, row)].label == nullptr) return false;
    return true;
}
static_assert(listWhole(Shown::identityList) && listWhole(Shown::nodeList),
              "each row of the identity and the node list shows one catalogue row");

constexpr unsigned kIdentityRows = shownRows(Shown::identityList);
constexpr unsigned kNodeRows = shownRows(Shown::nodeList);

// The report name of (cmd, mode): that of the row with exactly this command
// and mode, and for an identity write whatever its mode, its rows' name;
// null when there is none.
constexpr const char* reportName(INT8U cmd, INT8U mode)
{
    for (const CommandRow& r : kCatalogue)
        if (r.cmd == cmd && r.mode == mode && r.name != nullptr) return r.name;
    if (cmd == kCmdIdentityWrite) return kCatalogue[catalogueRowOf(kCmdIdentityWrite, 1)].name;
    return nullptr;
}

// The limit of ackWait for row r: the polls after the first its wait lasts.
constexpr INT32U waitPolls(const CommandRow& r)
{
    return r.waitMs / kWaitPollMs;
}

// The catalogue row of (cmd, mode) as a constant: fails to compile when no
// row matches.
template <INT8U Cmd, INT8U Mode>
constexpr const CommandRow& catalogueRow()
{
    constexpr int i = catalogueRowOf(Cmd, Mode);
    static_assert(i >= 0, "a catalogue row for the command");
    return kCatalogue[i];
}

}  // namespace orvan

#endif  // ORVAN_COMMANDCATALOGUE_H
