#include "index/MappedFiles.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "Parallel.h"

namespace {

thread_local MappedFiles * mappingTarget = nullptr;

size_t const LARGE_PAGE = size_t(2) << 20;

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25  // Linux 6.1; older C libraries lack the name
#endif

// One collapse of [from, from + bytes); a second try where the kernel could
// not have the large pages at once (EAGAIN, ENOMEM: it compacts meanwhile).
int collapseRange(char * from, size_t bytes)
{
    int failed = 0;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (madvise(from, bytes, MADV_COLLAPSE) == 0)
            return 0;
        failed = errno;
        if (failed != EAGAIN && failed != ENOMEM)
            break;
    }
    return failed;
}

}  // namespace

MappedFiles::~MappedFiles()
{
    for (auto & empty : empties_)
        empty();
    for (Region const & region : regions_)
        munmap(region.address, region.size);
}

void const * MappedFiles::map(int fd, size_t size, char const * name)
{
    if (size == 0)
        return nullptr;
    // A large file is mapped over a reserved stretch from a 2 MB boundary:
    // the kernel can map whole large pages of the page cache only there.
    size_t const reserved = size >= 2 * LARGE_PAGE ? size + LARGE_PAGE : size;
    void * const region = mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED)
        return nullptr;
    // Recorded before the file is mapped, so that the destructor frees the reserve even when the
    // next mmap fails.
    regions_.push_back({region, reserved});
    // Rounding up moves the start by less than 2 MB, which the extra 2 MB reserved absorbs: a
    // region at 5 MB puts the file at 6 MB.
    uintptr_t const at = reserved == size ? reinterpret_cast<uintptr_t>(region)
                                          : (reinterpret_cast<uintptr_t>(region) + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    void * const mapped = mmap(reinterpret_cast<void *>(at), size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
#ifdef MADV_HUGEPAGE
    if (reserved != size)
        madvise(mapped, size, MADV_HUGEPAGE);  // advice only: declined, nothing changes
#endif
    files_.push_back({name, mapped, size});
    return mapped;
}

MappedFiles::File const * MappedFiles::find(std::string const & name) const
{
    for (File const & file : files_)
        if (file.name == name)
            return &file;
    return nullptr;
}

MappedFiles::File const * MappedFiles::at(void const * bytes) const
{
    for (File const & file : files_)
        if (file.bytes == bytes)
            return &file;
    return nullptr;
}

bool MappedFiles::copyInPlace(void const * bytes, unsigned threads)
{
    File const * const file = at(bytes);
    if (file == nullptr)
        return false;
    // Made from a 2 MB boundary, as the file's mapping is when large: moved
    // there, its large pages stay large.
    size_t const pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t const size = (file->size + pageSize - 1) & ~(pageSize - 1);
    size_t const reserved = size >= 2 * LARGE_PAGE ? size + LARGE_PAGE : size;
    void * const region = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED)
        return false;
    uintptr_t const at = reserved == size ? reinterpret_cast<uintptr_t>(region)
                                          : (reinterpret_cast<uintptr_t>(region) + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    void * const copy = reinterpret_cast<void *>(at);
#ifdef MADV_HUGEPAGE
    if (reserved != size)
        madvise(copy, size, MADV_HUGEPAGE);  // advice only: declined, nothing changes
#endif
    // Every page is had before it is written: a shortage fails here, not
    // with a fault in the middle of the copy. In pieces side by side: most
    // of the time goes in the kernel's clearing of the pages.
    std::atomic<bool> had{true};
    auto const copyPiece = [&](size_t from, size_t bytes) {
        char * const to = static_cast<char *>(copy) + from;
#ifdef MADV_POPULATE_WRITE
        if (madvise(to, bytes, MADV_POPULATE_WRITE) != 0)
        {
            had = false;
            return;
        }
#endif
        // The file ends within the last page: from is never past it.
        std::memcpy(to, static_cast<char const *>(file->bytes) + from, std::min(bytes, file->size - from));
    };
    size_t const piece = ((size / std::max(1u, threads)) + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    parallelFor((size + piece - 1) / piece, threads,
                [&](size_t i) { copyPiece(i * piece, std::min(piece, size - i * piece)); });
    if (!had)
    {
        munmap(region, reserved);
        return false;
    }
    // The copy moves over the file's mapping, which goes with it.
    void * const moved = mremap(copy, size, size, MREMAP_MAYMOVE | MREMAP_FIXED, const_cast<void *>(file->bytes));
    if (moved == MAP_FAILED)
    {
        munmap(region, reserved);
        return false;
    }
    if (at != reinterpret_cast<uintptr_t>(region))
        munmap(region, at - reinterpret_cast<uintptr_t>(region));
    size_t const after = reinterpret_cast<uintptr_t>(region) + reserved - (at + size);
    if (after > 0)
        munmap(reinterpret_cast<void *>(at + size), after);
    mprotect(moved, size, PROT_READ);
    return true;
}

int MappedFiles::collapse(void const * bytes, unsigned threads) const
{
    File const * const file = at(bytes);
    if (file == nullptr)
        return EINVAL;
    // Only the whole 2 MB pages inside the mapping can be large, and only a
    // large file's mapping starts on a 2 MB boundary: a smaller one has none.
    size_t const whole = file->size & ~(LARGE_PAGE - 1);
    if (file->size < 2 * LARGE_PAGE || reinterpret_cast<uintptr_t>(file->bytes) % LARGE_PAGE != 0)
        return 0;
    char * const first = static_cast<char *>(const_cast<void *>(file->bytes));
    size_t const piece = ((whole / std::max(1u, threads)) + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    std::vector<int> failed((whole + piece - 1) / piece, 0);
    parallelFor(failed.size(), threads, [&](size_t i) {
        size_t const from = i * piece;
        failed[i] = collapseRange(first + from, std::min(piece, whole - from));
    });
    for (int const error : failed)
        if (error != 0)
            return error;
    return 0;
}

MappingTarget::MappingTarget(MappedFiles * files) : before_(mappingTarget)
{
    mappingTarget = files;
}

MappingTarget::~MappingTarget()
{
    mappingTarget = before_;
}

MappedFiles * MappingTarget::current()
{
    return mappingTarget;
}
