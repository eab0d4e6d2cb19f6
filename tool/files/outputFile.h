/* SPDX-License-Identifier: MIT */
// The files the programs write besides the port: the reports, the metrics
// file, the frame trace and the timeout log (outputFilePosix.cpp,
// outputFileWin32.cpp). One place decides what a path given for an output
// may be, and opens and writes it.
//
// An output is a regular file, or nothing yet in a folder; a stream (the
// trace) may also be a FIFO or a pipe, which is opened without waiting for
// a reader and written without blocking. Anything else (a device node, a
// folder, a socket) is never opened, truncated or replaced.
//
// A link at the path's last part is followed only when it is the user's
// own: made by the user the program runs as, by root, or by the owner of
// the folder it lies in (on Windows no link is followed). Another user's
// link, planted in a shared folder, is refused, so that a program running
// as root never writes where that user points it. Every open of a path
// that has been looked at refuses a link at its last part (O_NOFOLLOW), so
// a link planted between the look and the open is refused as well.
#ifndef QUILLON_OUTPUTFILE_H
#define QUILLON_OUTPUTFILE_H

#include <cstddef>
#include <string>

namespace quillon {

enum class OutputUse {
    replaced,  // rewritten whole through a temporary file and a rename (reports, metrics)
    appended,  // records appended (the timeout log)
    stream,    // written as the run goes, truncated first (the trace); a FIFO or a pipe too
};

// Where an output goes, as outputCheck found it.
struct OutputTarget {
    std::string given;     // the path as given
    std::string path;      // the file the writes go to: `given`, or what the user's link names
    bool exists = false;   // a file is there
    bool fifo = false;     // a FIFO or a pipe (a stream only)
    bool viaProc = false;  // a link of the process file system (/dev/stdout, /dev/fd/N)
    std::string identity;  // the same for two paths of one file, existing or not
};

// Looks at `given` as an output of `use`; false with the reason (the
// system's text where it has one: "Is a directory") in `error`. Changes
// nothing.
bool outputCheck(const std::string& given, OutputUse use, OutputTarget& target, std::string& error);

// Writes `text` as the new content of `given` (a replaced output): checked
// again, written to a temporary file of a name of its own in the same
// folder (created exclusively, never through a link, never an existing
// file), flushed to the disk and renamed over the file. A reader finds the
// previous file or the new one, never a part. False with the reason; the
// file is then as it was.
bool outputReplace(const std::string& given, const std::string& text, std::string& error);

// Tries that `given` can be replaced: checked, and a temporary file made
// and removed in its folder.
bool outputProbe(const std::string& given, std::string& error);

// Opens a checked output for writing as an appended output or a stream:
// without waiting (a FIFO with no reader fails at once), never through a
// link at the last part but one outputCheck followed, and only once it is
// a regular file (or a FIFO or pipe for a stream). A stream's regular file
// is emptied. The descriptor (the C runtime's on Windows) stays
// non-blocking for a FIFO or pipe; -1 with the reason.
int outputOpen(const OutputTarget& target, OutputUse use, std::string& error);

// Writes up to `n` bytes to an output opened with outputOpen, waiting at
// most `waitMs` for a FIFO or pipe to take some; the bytes written. A
// failure leaves the system's reason in `error` (a reader that went away,
// a full disk); a wait that ran out leaves it empty.
std::size_t outputWrite(int fd, const char* data, std::size_t n, int waitMs, std::string& error);
// Closes it; false with the reason (a regular file's last data not taken).
bool outputClose(int fd, std::string& error);

// The identity of the file `path` names (following links), as in
// OutputTarget::identity; "" when there is none.
std::string fileIdentity(const std::string& path);

enum class FileRead { read, missing, failed };
// Reads a regular file of at most `maxBytes` whole (following links);
// nothing else is opened, so a FIFO or a device cannot hang or flood the
// reader. missing when there is none; failed with the reason in `error`.
FileRead regularFileRead(const std::string& path, std::size_t maxBytes, std::string& text,
                         std::string& error);

}  // namespace quillon

#endif  // QUILLON_OUTPUTFILE_H
