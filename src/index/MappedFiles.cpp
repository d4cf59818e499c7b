/*
 * Maps index files read-only and keeps a per-thread choice of where such mappings go. Each file is
 * placed inside a region reserved for it, and the destructor gives the regions back. MappingTarget
 * objects nest: each restores the target it replaced, so they must end in reverse order of
 * creation.
 */
#include "index/MappedFiles.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

thread_local MappedFiles * mappingTarget = nullptr;

size_t const LARGE_PAGE = size_t(2) << 20;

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
