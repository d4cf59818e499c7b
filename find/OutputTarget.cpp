#include "OutputTarget.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "TemporaryFiles.h"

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
        if (name.compare(0, prefix.size(), prefix) != 0 || !isAllDigits(name.substr(prefix.size())) ||
            name.size() - prefix.size() > 9)
            continue;
        pid_t const pid = static_cast<pid_t>(std::stol(name.substr(prefix.size())));
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH && entry.is_regular_file(ec))
            fs::remove(entry.path(), ec);
    }
}

void attachStream(OutputTarget_s & target, int fd)
{
    target.buffer.reset(new __gnu_cxx::stdio_filebuf<char>(fd, std::ios::out | std::ios::binary, 1 << 16));
    target.stream.reset(new std::ostream(target.buffer.get()));
}

}  // namespace

std::string temporaryNameFor(std::string const & path, long pid)
{
    fs::path const target(path);
    return (target.parent_path() / ("." + target.filename().string() + PARTIAL_MARK + std::to_string(pid))).string();
}

bool openOutputTarget(OutputTarget_s & target, std::string const & path, std::string & cause)
{
    target.path = path;
    target.written = path;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec)))
    {
        // The link stays: what it points to is what gets written.
        target.written = fs::weakly_canonical(fs::absolute(path), ec).string();
        if (ec)
        {
            cause = ec.message();
            return false;
        }
    }
    struct stat info;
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
        attachStream(target, fd);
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
        target.temporary.clear();
        return false;
    }
    attachStream(target, fd);
    return true;
}

bool commitOutputTarget(OutputTarget_s & target, std::string & cause)
{
    errno = 0;
    bool written = static_cast<bool>(target.stream->flush());
    cause = lastWriteCause();
    // A file that is to take the name must be on disk before it does.
    if (written && !target.temporary.empty() && fsync(target.buffer->fd()) != 0)
    {
        written = false;
        cause = std::strerror(errno);
    }
    target.stream.reset();
    written = target.buffer->close() != nullptr && written;
    target.buffer.reset();
    if (!written)
        return false;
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
    stream.reset();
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
    return errno != 0 ? std::strerror(errno) : "a write failed";
}
