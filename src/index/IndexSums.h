// The sums kept beside an index (BASE.sums): written, matched, and a check
// of every sum and every structure of the index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes BASE.sums: the size and XXH3 checksum of every file of the index
// under BASE, and whether every structure of the index held together then.
// structuresChecked, when given, says whether they could be checked (not,
// for one, when the address space is too small to map the index).
bool writeIndexChecksums(std::string const & base, bool * structuresChecked = nullptr);

// True when BASE.sums is absent, or when every file it lists has its size and
// checksum (XXH3, or CRC-32 in the files of earlier builds).
bool indexFilesMatchChecksums(std::string const & base);

// What a check of every sum and every structure of an index found.
struct WholeIndexCheck_s
{
    bool whole = false;
    std::string sums;                // the kind of its sums, "" without any
    bool structuresChecked = false;  // its sums say so: a start checks only them
    uint64_t bytes = 0;              // of its files, the sums included
    size_t files = 0;
};

// Checks every sum (every file listed, of the size and sum listed) and
// every structure of the index under BASE, as a start without sums does.
WholeIndexCheck_s checkWholeIndex(std::string const & base);
