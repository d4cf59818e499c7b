// Index files mapped into memory in place of read.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Files smaller than a page are read: a mapping of their own would cost a page.
size_t const MAPPED_FROM_BYTES = 4096;

// The files of an index mapped read-only into memory in place of being
// read: the page cache holds them once for every process that searches them,
// and a start copies nothing. While one of these is the thread's target (a
// MappingTarget alive), every string the loader of IndexFileIo.h opens from a
// file of a page or more is a view of that file's mapping. The strings must then
// neither grow nor outlive it: it empties them before it unmaps.
class MappedFiles
{
public:
    struct File
    {
        std::string name;
        void const * bytes;
        size_t size;
    };

    MappedFiles() = default;
    MappedFiles(MappedFiles const &) = delete;
    MappedFiles & operator=(MappedFiles const &) = delete;
    ~MappedFiles();

    // Maps the file open under fd, size bytes, on a 2 MB boundary when
    // large (so that large pages can back it); nullptr when it cannot.
    void const * map(int fd, size_t size, char const * name);
    // Has `empty` run before the mappings go.
    void onRelease(std::function<void()> empty) { empties_.push_back(std::move(empty)); }
    std::vector<File> const & files() const { return files_; }
    // Files read whole in place of mapped, being small: they count as opened.
    void noteRead(char const * name) { read_.push_back(name); }
    std::vector<std::string> const & readFiles() const { return read_; }
    // The mapped file of that name, or nullptr.
    File const * find(std::string const & name) const;
    // The mapped file whose mapping starts at bytes, or nullptr.
    File const * at(void const * bytes) const;
    // Puts a copy of the mapped file at bytes in its mapping's place, at the
    // same address: anonymous memory over 2 MB pages where the kernel gives
    // them, read-only, private to the process. Tables read at random then
    // miss the page tables far less often than over the page cache's 4 KB
    // pages. False, the mapping left as it was, when the memory is not had.
    // Made on that many threads.
    bool copyInPlace(void const * bytes, unsigned threads);
    // Asks the kernel to put the pages of the page cache under the mapped
    // file at bytes into 2 MB pages now (MADV_COLLAPSE), in pieces on that
    // many threads. The page cache is shared: every later mapping of the
    // file, in this process or another, gets the large pages, without a
    // copy and without memory of its own. Advice only: 0 once every whole
    // 2 MB page of the mapping is large (a file below 4 MB has none), else
    // the kernel's errno (EINVAL where it cannot collapse a file's pages, or
    // bytes starts no mapping); the mapping reads the same either way.
    int collapse(void const * bytes, unsigned threads) const;

private:
    struct Region
    {
        void * address;
        size_t size;
    };
    std::vector<File> files_;
    std::vector<std::string> read_;
    std::vector<Region> regions_;
    std::vector<std::function<void()> > empties_;
};

// The thread's files are mapped into `files` while this is alive.
class MappingTarget
{
public:
    explicit MappingTarget(MappedFiles * files);
    ~MappingTarget();
    MappingTarget(MappingTarget const &) = delete;
    MappingTarget & operator=(MappingTarget const &) = delete;

    static MappedFiles * current();

private:
    MappedFiles * before_;
};

