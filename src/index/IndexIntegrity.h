// Checks that a saved FM index is whole before it is searched: SeqAn's loader
// reads whatever bytes the files hold.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "index/IndexTypes.h"
#include "index/MappedFiles.h"

// Writes BASE.sums: the size and XXH3 checksum of every file of the index
// under BASE, and whether every structure of the index held together then.
// structuresChecked, when given, says whether they could be checked (not,
// for one, when the address space is too small to map the index).
bool writeIndexChecksums(std::string const & base, bool * structuresChecked = nullptr);

// True when BASE.sums is absent, or when every file it lists has its size and
// checksum (XXH3, or CRC-32 in the files of earlier builds).
bool indexFilesMatchChecksums(std::string const & base);

// Counts the bases of a text held a byte a letter (codes 0 to 3) into
// counts; false at a byte that is no base. Eight letters a step: a text of
// billions of letters is read at every start.
bool countTextBases(uint8_t const * letters, uint64_t count, std::array<uint64_t, 4> & counts);

// Cheap checks of a loaded index: the text holds only A, C, G, T, the suffix
// array and LF table fit the text, and sampled text positions are found by
// backward search at their suffix-array rows. The long checks run in parts
// side by side (0: one per processor, each of at least a million letters);
// the answer is the same for any number of parts.
bool loadedIndexIsConsistent(TIndex & index, unsigned parts = 0);

// The searched LF table from a saved one and its transform (one letter per
// suffix-array row, the saved table's stand-in at the sentinel's row), which
// it changes at that row.
void searchLFFrom(TSearchLF & lf, TSavedLF const & saved, seqan::String<seqan::Dna> & bwt);

// Loads the index saved under BASE for searching: text and suffix array as
// saved, and the LF table kept beside them (or one made from the saved LF
// table when there is none). Read-only.
// With `mapped`, the files of a page or more are mapped into it in place of
// read: it must then go before the index does.
bool openSearchIndex(TIndex & index, std::string const & base, MappedFiles * mapped = nullptr);

// Opens the index under BASE read-only (it may belong to someone else) and
// checks it as above; false when it is missing, damaged or inconsistent.
bool openCheckedIndex(TIndex & index, std::string const & base);

// The same, the index's files mapped into `mapped` (which must go before the
// index does). With sums that say its structures were checked when they
// were written, the start sums the files the search reads, where they are
// mapped, and checks only what costs little more; the search checks the
// rest where it reads it. Otherwise as above. With `reverse`, the LF table
// of the text read backward (BASE.rev.lf4.*, which must be there) is mapped
// into it and checked against the index as well.
bool openMappedIndex(TIndex & index, MappedFiles & mapped, std::string const & base, TSearchLF * reverse = nullptr);

// Walks every row of a loaded index by LF from the text's end: each row's
// transform letter and each marked row's sample against the text position
// walked to. In parts side by side (0: one per processor, each of at least
// a million letters); the answer is the same for any number of parts.
bool everyRowWalksToItsPosition(TIndex const & index, unsigned parts = 0);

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
