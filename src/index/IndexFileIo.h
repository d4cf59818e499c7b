// Whole-file reads, mappings and writes of the strings an index is made of.
// SeqAn reads and writes them through a paged file-backed string that copies
// them element by element and aborts the process when a write fails (a full
// disk); these do the same in one pass and return false instead, or, while
// the thread has a MappingTarget, map the file in place of reading it. Being
// more specialised than SeqAn's generic open and save, they are the ones
// SeqAn's index loader and saver pick wherever this header is included first.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include <seqan/sequence.h>

#include "index/MappedFiles.h"

// Asks for 2 MB pages under a large buffer not yet touched: the search reads
// the index at random, and with fewer, larger pages fewer of its reads wait
// for the page tables. Only advice: where the kernel declines, nothing changes.
inline void adviseLargePages(void * buffer, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    size_t const largePage = size_t(2) << 20;
    if (bytes < 2 * largePage)
        return;
    uintptr_t const pageMask = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)) - 1;
    uintptr_t const first = reinterpret_cast<uintptr_t>(buffer) & ~pageMask;
    madvise(reinterpret_cast<void *>(first), bytes + (reinterpret_cast<uintptr_t>(buffer) - first), MADV_HUGEPAGE);
#else
    (void)buffer;
    (void)bytes;
#endif
}

namespace seqan {

// A string over the whole mapping of the file under fd: its storage is the
// mapping's, given back empty before the mapping goes.
template <typename TValue, typename TSpec>
inline bool mapInto(String<TValue, Alloc<TSpec> > & string, MappedFiles & files, int fd, size_t bytes,
                    char const * fileName)
{
    void const * const mapped = files.map(fd, bytes, fileName);
    if (mapped == nullptr)
        return false;
    clear(string);
    shrinkToFit(string);
    TValue * const first = const_cast<TValue *>(static_cast<TValue const *>(mapped));
    string.data_begin = first;
    string.data_end = first + bytes / sizeof(TValue);
    string.data_capacity = bytes / sizeof(TValue);
    files.onRelease([&string]() {
        string.data_begin = nullptr;
        string.data_end = nullptr;
        string.data_capacity = 0;
    });
    return true;
}

template <typename TValue, typename TSpec>
inline bool open(String<TValue, Alloc<TSpec> > & string, char const * fileName, int /*openMode*/)
{
    static_assert(std::is_trivially_copyable<TValue>::value, "read as raw bytes");
    int const fd = ::open(fileName, O_RDONLY);
    if (fd < 0)
        return false;
    struct stat info;
    bool ok = fstat(fd, &info) == 0 && info.st_size % sizeof(TValue) == 0;
    MappedFiles * const mapping = MappingTarget::current();
    if (ok && mapping != nullptr && static_cast<size_t>(info.st_size) >= MAPPED_FROM_BYTES)
    {
        ok = mapInto(string, *mapping, fd, static_cast<size_t>(info.st_size), fileName);
        ::close(fd);
        return ok;
    }
    if (ok)
    {
        size_t const count = static_cast<size_t>(info.st_size) / sizeof(TValue);
        clear(string);
        reserve(string, count, Exact());
        adviseLargePages(begin(string, Standard()), count * sizeof(TValue));
        resize(string, count, Exact());
        char * to = reinterpret_cast<char *>(begin(string, Standard()));
        for (size_t left = static_cast<size_t>(info.st_size); ok && left > 0;)
        {
            ssize_t const got = ::read(fd, to, left);
            ok = got > 0;
            to += ok ? got : 0;
            left -= ok ? static_cast<size_t>(got) : 0;
        }
    }
    ::close(fd);
    if (ok && mapping != nullptr)
        mapping->noteRead(fileName);
    return ok;
}

// Writes the string's elements as they lie in memory, a new file replacing
// any old one; false (errno set) when any byte is not written.
template <typename TValue, typename TSpec>
inline bool save(String<TValue, Alloc<TSpec> > const & string, char const * fileName, int /*openMode*/)
{
    static_assert(std::is_trivially_copyable<TValue>::value, "written as raw bytes");
    int const fd = ::open(fileName, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    char const * from = reinterpret_cast<char const *>(begin(string, Standard()));
    bool ok = true;
    for (size_t left = length(string) * sizeof(TValue); ok && left > 0;)
    {
        ssize_t const put = ::write(fd, from, left);
        ok = put > 0;
        from += ok ? put : 0;
        left -= ok ? static_cast<size_t>(put) : 0;
    }
    int const writeError = errno;
    if (::close(fd) != 0 && ok)
        return false;
    errno = writeError;
    return ok;
}

template <typename TValue, typename TSpec>
inline bool save(String<TValue, Alloc<TSpec> > const & string, char const * fileName)
{
    return save(string, fileName, 0);
}

}  // namespace seqan
