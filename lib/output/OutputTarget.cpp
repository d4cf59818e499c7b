/*
 * Sends results through a stack of streams to a file descriptor and gives a file its name only at
 * the end. openOutputTarget chooses between direct writing and a temporary file, and attachStream
 * builds the stack: a DescriptorBuffer, a plain stream over it and, for .gz names, a BGZF buffer
 * and stream on top. Write errors do not show in the DescriptorBuffer's results; they stay stored
 * until outputFailed asks. A target is opened, written, finished and committed in that order, and
 * one destroyed before its commit loses its temporary file.
 */
#include "output/OutputTarget.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <seqan/stream.h>

#include "Errors.h"
#include "output/TemporaryFiles.h"

namespace fs = std::filesystem;

namespace {

char const PARTIAL_MARK[] = ".partial";

bool isAllDigits(std::string const & text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Temporary files of killed runs for this name: ".NAME.partialPID" whose process is gone.
void removeStalePartials(fs::path const & written)
{
    fs::path const folder = written.has_parent_path() ? written.parent_path() : fs::path(".");
    std::string const prefix = "." + written.filename().string() + PARTIAL_MARK;
    std::error_code ec;
    for (auto const & entry : fs::directory_iterator(folder, ec))
    {
        std::string const name = entry.path().filename().string();
        // The prefix must match before the rest is cut off, since substr throws when it starts
        // past the end. At most 9 digits are taken, so the number fits a 32-bit pid_t:
        // .out.sam.partial4711 gives 4711 for the name out.sam.
        if (name.compare(0, prefix.size(), prefix) != 0 || !isAllDigits(name.substr(prefix.size())) ||
            name.size() - prefix.size() > 9)
            continue;
        pid_t const pid = static_cast<pid_t>(std::stol(name.substr(prefix.size())));
        // Signal 0 sends nothing and only asks whether the process exists. Only ESRCH counts as
        // gone: with EPERM the process runs under another user, and its file must stay.
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH && entry.is_regular_file(ec))
            fs::remove(entry.path(), ec);
    }
}

// SeqAn's BGZF writer, whose flush says it failed whenever it wrote a block
// (its overflow gives back the EOF it was handed): that would make the stream
// bad at the first flush. Destroyed, it writes its last block, then the empty
// end block that tells readers the file is whole.
class BgzfBuffer : public seqan::basic_bgzf_streambuf<char>
{
public:
    explicit BgzfBuffer(std::ostream & out) : basic_bgzf_streambuf<char>(out) {}
    ~BgzfBuffer() override { addFooter(); }

protected:
    int sync() override
    {
        // Handing over EOF writes out the held block without adding a character. With nothing held
        // there is nothing to write, and an empty block is what BGZF uses as its end mark.
        if (pptr() != pbase())
            overflow(traits_type::eof());
        return 0;
    }
};

// Built from the descriptor up, as each layer points to the one below it. For the same reason it
// must be taken down from the top.
void attachStream(OutputTarget_s & target, int fd, bool owned, bool compressed)
{
    target.buffer.reset(new DescriptorBuffer(fd, owned));
    target.plain.reset(new std::ostream(target.buffer.get()));
    target.compressed = compressed;
    if (compressed)
    {
        target.compressorBuffer.reset(new BgzfBuffer(*target.plain));
        target.compressor.reset(new std::ostream(target.compressorBuffer.get()));
    }
    target.stream = compressed ? target.compressor.get() : target.plain.get();
}

}  // namespace

DescriptorBuffer::DescriptorBuffer(int fd, bool owned) : fd_(fd), owned_(owned), buffer_(size_t(1) << 16)
{
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

// Only releases the descriptor: bytes still in the put area are dropped, so they must be flushed,
// or close() called, before this.
DescriptorBuffer::~DescriptorBuffer()
{
    if (owned_ && fd_ >= 0)
        ::close(fd_);
}

// Goes on after short writes: if 40000 of 65536 bytes are taken, the next round offers the other
// 25536. Once an error is stored the loop no longer runs, and the held bytes are discarded.
void DescriptorBuffer::drain()
{
    char const * from = pbase();
    size_t left = static_cast<size_t>(pptr() - pbase());
    while (error() == 0 && left > 0)
    {
        ssize_t const done = ::write(fd_, from, left);
        if (done < 0 && errno == EINTR)
            continue;
        // A write that takes nothing sets no errno, so EIO is stored; a 0 here would read as
        // success.
        if (done <= 0)
            error_.store(done < 0 ? errno : EIO, std::memory_order_relaxed);
        else
            from += done, left -= static_cast<size_t>(done);
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

// After the drain the area is empty, so there is room for the character. not_eof keeps an EOF
// argument from being returned as it is, which the stream would take for a failure.
DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c)
{
    drain();
    if (!traits_type::eq_int_type(c, traits_type::eof()))
    {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int DescriptorBuffer::sync()
{
    drain();
    return 0;
}

bool DescriptorBuffer::close()
{
    drain();
    // The descriptor is closed even after a failed write, but the earlier error is kept over the
    // one from close. Setting fd_ to -1 then stops the destructor from closing the same number
    // again.
    if (owned_ && fd_ >= 0 && ::close(fd_) != 0 && error() == 0)
        error_.store(errno, std::memory_order_relaxed);
    fd_ = -1;
    return error() == 0;
}

std::string resolvedPath(std::string const & path)
{
    std::error_code ec;
    fs::path resolved = fs::absolute(path, ec);
    // As the system follows links, up to its own limit of 40.
    for (int links = 0; links < 40 && fs::is_symlink(fs::symlink_status(resolved, ec)); ++links)
    {
        fs::path const next = fs::read_symlink(resolved, ec);
        if (ec)
            break;
        // A relative link is read from the folder that holds it: /data/out.sam pointing to
        // runs/a.sam gives /data/runs/a.sam.
        resolved = next.is_absolute() ? next : resolved.parent_path() / next;
    }
    // Resolves the part of the path that exists and keeps the rest, so a file not yet made gets a
    // path too.
    fs::path const canonical = fs::weakly_canonical(resolved, ec);
    return (ec ? resolved : canonical).lexically_normal().string();
}

// Stays in the target's own folder, so the later rename does not have to cross file systems:
// res/out.sam with pid 4711 gives res/.out.sam.partial4711. removeStalePartials takes this form
// apart, so the two must change together.
std::string temporaryNameFor(std::string const & path, long pid)
{
    fs::path const target(path);
    return (target.parent_path() / ("." + target.filename().string() + PARTIAL_MARK + std::to_string(pid))).string();
}

void openStandardOutput(OutputTarget_s & target)
{
    attachStream(target, STDOUT_FILENO, false, false);
}

bool isCompressedName(std::string const & path)
{
    // The path .gz alone does not count, as nothing would be left of it without the ending.
    return path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
}

std::string withoutCompression(std::string const & path)
{
    return isCompressedName(path) ? path.substr(0, path.size() - 3) : path;
}

bool openOutputTarget(OutputTarget_s & target, std::string const & path, std::string & cause)
{
    bool const compressed = isCompressedName(path);
    target.path = path;
    target.written = path;
    std::error_code ec;
    // The link stays: what it points to, even if it does not exist yet, is what gets written.
    if (fs::is_symlink(fs::symlink_status(path, ec)))
        target.written = resolvedPath(path);
    struct stat info;
    // stat also fails for a name that cannot be reached. That case goes on like a new name, and
    // opening the temporary file then gives the cause.
    bool const exists = stat(target.written.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode))
    {
        cause = "it is a folder";
        return false;
    }
    if (exists && !S_ISREG(info.st_mode))
    {
        // A device or FIFO: written as it is, never replaced.
        int const fd = open(target.written.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
        {
            cause = std::strerror(errno);
            return false;
        }
        attachStream(target, fd, true, compressed);
        return true;
    }
    removeStalePartials(target.written);
    target.temporary = temporaryNameFor(target.written, getpid());
    // On the list before the file is made, so no signal can leave it behind.
    removeOnSignals(target.temporary);
    // A new file of this process's own: never one that an earlier run or another user left there.
    int const fd = open(target.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
    {
        cause = std::strerror(errno);
        forgetOnSignals(target.temporary);
        // With the name cleared, the destructor does not unlink a file that this target did not
        // create.
        target.temporary.clear();
        return false;
    }
    attachStream(target, fd, true, compressed);
    return true;
}

bool outputFailed(OutputTarget_s const & target, std::string & cause)
{
    // A target without a buffer, not yet opened or already committed, counts as not failed. The
    // cause is only set on failure.
    int const error = target.buffer != nullptr ? target.buffer->error() : 0;
    if (error != 0)
        cause = std::strerror(error);
    return error != 0;
}

bool finishOutputTarget(OutputTarget_s & target, std::string & cause)
{
    // A target finished before only reports its stored error. commitOutputs relies on this: it
    // finishes the targets in one pass, and commitOutputTarget finishes them again in the next.
    if (target.stream == nullptr)
        return !outputFailed(target, cause);
    // From the top down: the compressor's buffer writes its last blocks into plain, which must
    // still exist, and the flush then brings them to the descriptor. Checking for errors any
    // earlier could miss those last bytes.
    target.stream = nullptr;
    target.compressor.reset();
    target.compressorBuffer.reset();  // writes its last blocks and the BGZF end block
    target.plain->flush();
    if (outputFailed(target, cause))
        return false;
    // A file that is to take the name must be on disk before it does.
    if (!target.temporary.empty() && fsync(target.buffer->fd()) != 0)
    {
        cause = std::strerror(errno);
        return false;
    }
    return true;
}

bool commitOutputTarget(OutputTarget_s & target, std::string & cause)
{
    if (!finishOutputTarget(target, cause))
        return false;
    target.plain.reset();
    // Closing can be the first step to report a failure, so its result counts. The cause is
    // fetched while the buffer that stores it still exists.
    bool const closed = target.buffer->close();
    outputFailed(target, cause);
    target.buffer.reset();
    if (!closed)
        return false;
    // After a failed rename the temporary name stays in the target, so its destructor removes the
    // file.
    if (!target.temporary.empty() && rename(target.temporary.c_str(), target.written.c_str()) != 0)
    {
        cause = std::strerror(errno);
        return false;
    }
    forgetOnSignals(target.temporary);
    target.temporary.clear();
    return true;
}

OutputTarget_s::~OutputTarget_s()
{
    // The compressor's buffer still writes into plain while it is destroyed, so plain goes after
    // it. After a successful commit the pointers are null and the temporary name is empty, which
    // leaves nothing to do.
    stream = nullptr;
    compressor.reset();
    compressorBuffer.reset();
    plain.reset();
    buffer.reset();
    abandonOutputTarget(*this);
}

void abandonOutputTarget(OutputTarget_s & target)
{
    if (target.temporary.empty())
        return;
    unlink(target.temporary.c_str());
    forgetOnSignals(target.temporary);
    target.temporary.clear();
}

std::string lastWriteCause()
{
    // With errno at 0 strerror would describe a success, hence the general text.
    return errno != 0 ? std::strerror(errno) : "a write failed";
}

std::string outputName(char const * outputPath)
{
    return outputPath == nullptr ? "standard output" : std::string("the output file ") + outputPath;
}

// Standard output, or the output target (see OutputTarget.h).
std::ostream & openOutput(OutputTarget_s & target, char const * outputPath)
{
    if (outputPath == nullptr)
    {
        openStandardOutput(target);
        return *target.stream;
    }
    std::string cause;
    if (!openOutputTarget(target, outputPath, cause))
        throw ProgramError(std::string("cannot write the output file ") + outputPath + ": " + cause);
    return *target.stream;
}

void refuseFailedOutput(OutputTarget_s const & target, char const * outputPath)
{
    std::string cause;
    if (outputFailed(target, cause))
        throw ProgramError("cannot write the results to " + outputName(outputPath) + ": " + cause);
}

void commitOutputs(std::vector<std::pair<OutputTarget_s *, char const *> > const & targets)
{
    std::string cause;
    for (auto const & target : targets)
        if (target.first != nullptr && !finishOutputTarget(*target.first, cause))
            throw ProgramError("cannot write the results to " + outputName(target.second) + ": " + cause);
    for (auto const & target : targets)
        if (target.first != nullptr && !commitOutputTarget(*target.first, cause))
            throw ProgramError("cannot write the results to " + outputName(target.second) + ": " + cause);
}
