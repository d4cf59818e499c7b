// Where -o writes. A regular file (or a new name) is written to a temporary
// file beside it that takes its name only once the run has succeeded, so a
// failed run leaves the old file as it was. Anything else that already
// exists under the name (a device, a FIFO) is written directly and never
// replaced; a symbolic link is followed, and its target is treated the same way.
#pragma once

#include <ext/stdio_filebuf.h>

#include <memory>
#include <ostream>
#include <string>

struct OutputTarget_s
{
    std::string path;       // as given
    std::string written;    // the file the results end up in: path, or the link's target
    std::string temporary;  // empty when written directly
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char> > buffer;
    std::unique_ptr<std::ostream> stream;

    OutputTarget_s() = default;
    OutputTarget_s(OutputTarget_s const &) = delete;
    OutputTarget_s & operator=(OutputTarget_s const &) = delete;
    // A target not committed is abandoned: a failed run leaves no file behind.
    ~OutputTarget_s();
};

// Opens the target for writing; false with the cause when it cannot be written.
// Temporary files of earlier runs for the same name whose process is gone are
// removed first. From then on SIGINT, SIGTERM and SIGHUP remove the temporary
// file before they end the process, as they usually do.
bool openOutputTarget(OutputTarget_s & target, std::string const & path, std::string & cause);

// Flushes and closes the target, then gives the temporary file its name;
// false with the cause when any of it fails.
bool commitOutputTarget(OutputTarget_s & target, std::string & cause);

// The system's word for the last failed write ("No space left on device"),
// read from errno right after a stream has failed.
std::string lastWriteCause();

// Removes the temporary file, if any (after a failure).
void abandonOutputTarget(OutputTarget_s & target);

// The temporary file name used for a target path, for the process given.
std::string temporaryNameFor(std::string const & path, long pid);
