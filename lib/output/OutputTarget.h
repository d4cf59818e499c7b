// Where -o writes. A regular file (or a new name) is written to a temporary
// file beside it that takes its name only once the run has succeeded, so a
// failed run leaves the old file as it was. Anything else that already
// exists under the name (a device, a FIFO) is written directly and never
// replaced; a symbolic link is followed, dangling or not, and its target is
// treated the same way. Standard output is a target too, written directly.
#pragma once

#include <atomic>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

// A put area over a file descriptor that never fails its writer: the first
// failed write is kept (its errno) and whatever follows is dropped. SeqAn's
// SAM and BAM writers fill the put area directly and go past its end when an
// overflow fails, so the put area is whole again after every overflow; the
// caller asks error() once it has written.
class DescriptorBuffer : public std::streambuf
{
public:
    DescriptorBuffer(int fd, bool owned);
    ~DescriptorBuffer() override;
    DescriptorBuffer(DescriptorBuffer const &) = delete;
    DescriptorBuffer & operator=(DescriptorBuffer const &) = delete;

    int fd() const { return fd_; }
    // errno of the first failed write, 0 while every write has succeeded.
    int error() const { return error_.load(std::memory_order_relaxed); }
    // Writes what is held; closes the descriptor if owned. False on any failure.
    bool close();

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    void drain();

    int fd_;
    bool owned_;
    std::vector<char> buffer_;
    std::atomic<int> error_{0};
};

struct OutputTarget_s
{
    std::string path;       // as given; empty for standard output
    std::string written;    // the file the results end up in: path, or the link's target
    std::string temporary;  // empty when written directly
    std::unique_ptr<DescriptorBuffer> buffer;
    std::unique_ptr<std::ostream> plain;       // over buffer
    std::unique_ptr<std::streambuf> compressorBuffer;  // BGZF blocks into plain, when compressed
    std::unique_ptr<std::ostream> compressor;          // over compressorBuffer
    std::ostream * stream = nullptr;           // what is written: plain or compressor; null once finished
    bool compressed = false;

    OutputTarget_s() = default;
    OutputTarget_s(OutputTarget_s const &) = delete;
    OutputTarget_s & operator=(OutputTarget_s const &) = delete;
    // A target not committed is abandoned: a failed run leaves no file behind.
    ~OutputTarget_s();
};

// Opens the target for writing; false with the cause when it cannot be written.
// Temporary files of earlier runs for the same name whose process is gone are
// removed first. From then on SIGINT, SIGTERM and SIGHUP remove the temporary
// file before they end the process, as they usually do. A name ending in
// .gz is written as BGZF (gzip in blocks, as samtools, zcat and gzip read it).
bool openOutputTarget(OutputTarget_s & target, std::string const & path, std::string & cause);

// Standard output as a target: written directly, never closed.
void openStandardOutput(OutputTarget_s & target);

// Whether an output of this name is written as BGZF: it ends in .gz.
bool isCompressedName(std::string const & path);

// The name without a final .gz, whose extension then names the format.
std::string withoutCompression(std::string const & path);

// True, with the system's word for it ("No space left on device"), once a
// write of the target has failed; what followed it was dropped.
bool outputFailed(OutputTarget_s const & target, std::string & cause);

// Ends what is written (the BGZF end block), writes it out and, for a file
// that is to take its name, onto the disk; false with the cause on failure.
// Nothing may be written to the target afterwards.
bool finishOutputTarget(OutputTarget_s & target, std::string & cause);

// Finishes the target if it is not yet, closes it, then gives the temporary
// file its name; false with the cause when any of it fails.
bool commitOutputTarget(OutputTarget_s & target, std::string & cause);

// The system's word for the last failed write ("No space left on device"),
// read from errno right after a stream has failed.
std::string lastWriteCause();

// Removes the temporary file, if any (after a failure).
void abandonOutputTarget(OutputTarget_s & target);

// The temporary file name used for a target path, for the process given.
std::string temporaryNameFor(std::string const & path, long pid);

// The file a path names once every symbolic link on it is followed, dangling
// ones too (their target need not exist), as an absolute path.
std::string resolvedPath(std::string const & path);

// "standard output", or "the output file NAME", for messages.
std::string outputName(char const * outputPath);

// Standard output, or the output target (see OutputTarget.h).
std::ostream & openOutput(OutputTarget_s & target, char const * outputPath);

// Throws the failure of a write to the target, if one has failed: what
// follows would be dropped.
void refuseFailedOutput(OutputTarget_s const & target, char const * outputPath);

// Finishes every target given (a null path is standard output, a null
// target one not asked for), then, only once all have been written whole,
// gives each file its name: a failed side output leaves no main output.
void commitOutputs(std::vector<std::pair<OutputTarget_s *, char const *> > const & targets);
