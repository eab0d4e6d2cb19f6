// The command catalogue: one row per answer a host expects from the module,
// in the order of the acknowledge tables. Both tables are built from it (the
// firmware's from the rows both builds have, the tool's from all of them),
// and so is the length an answer must carry to be filed by the tool.
//
// Freestanding C++ (constants and constexpr functions only), for the
// firmware and the tool alike.
#ifndef ORVAN_COMMANDCATALOGUE_H
#define ORVAN_COMMANDCATALOGUE_H

#include "uartComm.h"

namespace orvan {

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
};

constexpr CommandRow kCatalogue[] = {
    {0x01, 1, 4, false},  {0x01, 2, 4, false},  // device type, software version
    {0x01, 3, 4, false},  {0x01, 4, 4, false},  // hardware version, product code
    {0x01, 5, 4, false},  {0x01, 6, 4, false},  // revision, serial number
    {0x01, 7, 11, false},                       // name
    {0x02, 1, 1, false},  {0x02, 2, 1, false},  // identity writes, each field
    {0x02, 3, 1, false},  {0x02, 4, 1, false},  // ...
    {0x02, 5, 1, false},  {0x02, 6, 1, false},  // ...
    {0x02, 7, 1, false},                        // ... and the name
    {0x10, 0, 1, false},                        // input-buffer write (any mode)
    {0x11, 0, 0, false},                        // output-buffer read (any mode)
    {0x12, 0, 1, false},  {0x12, 1, 1, false},  // node ID
    {0x13, 0, 1, false},  {0x13, 1, 1, false},  // bit-rate index
    {0x14, 0, 1, false},  {0x14, 1, 4, false},  // bit-rate value
    {0x15, 0, 1, false},                        // emergency code
    {0x16, 1, 1, false},                        // node state
    {0x17, 0, 1, true},                         // node state command
    {0x18, 0, 1, true},                         // baud change
    {0x19, 1, 6, true},                         // network time
};

constexpr unsigned kCatalogueRows = sizeof kCatalogue / sizeof kCatalogue[0];

// Rows of the firmware's table: those both builds have.
constexpr unsigned firmwareRows()
{
    unsigned n = 0;
    while (n < kCatalogueRows && !kCatalogue[n].toolOnly) ++n;
    return n;
}

// Commands whose answers match their row whatever the mode: 0x10 and 0x11,
// the only two codes that give 0x11 with bit 0 set.
constexpr bool anyModeCommand(INT8U cmd)
{
    return (cmd | 1u) == 0x11u;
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

}  // namespace orvan

#endif  // ORVAN_COMMANDCATALOGUE_H
