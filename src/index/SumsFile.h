// BASE.sums as records: read, and the files it lists matched against it,
// for the opening and the checks of an index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "index/MappedFiles.h"

char const CHECKSUM_SUFFIX[] = ".sums";

enum class ChecksumKind
{
    Crc32,
    Xxh3,
    Xxh3Chunks
};

struct ListedFile_s
{
    std::string suffix;
    uint64_t size;
    uint64_t sum;
};

struct IndexSums_s
{
    ChecksumKind kind = ChecksumKind::Crc32;
    bool structuresChecked = false;
    std::vector<ListedFile_s> files;
};

// BASE.sums as listed; false when it cannot be read or is not such a list.
bool readIndexSums(std::string const & base, IndexSums_s & sums);

// The files listed in the sums hold their sizes and sums. With chunked
// sums, files the search has mapped are summed where they lie and every
// other file is mapped for the while; with `everyFile` false, SeqAn's own
// LF table is only measured where the searched one is kept beside it:
// nothing the search reads comes from it. Every file the search opened must
// be listed.
bool listedFilesMatch(std::string const & base, IndexSums_s const & sums, MappedFiles const * searched, bool everyFile);
