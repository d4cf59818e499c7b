// Checks that a saved FM index is whole before it is searched: SeqAn's loader
// reads whatever bytes the files hold.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "index/IndexTypes.h"

// Writes BASE.sums: the size and XXH3 checksum of every file of the index under BASE.
bool writeIndexChecksums(std::string const & base);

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
bool openSearchIndex(TIndex & index, std::string const & base);

// Opens the index under BASE read-only (it may belong to someone else) and
// checks it as above; false when it is missing, damaged or inconsistent.
bool openCheckedIndex(TIndex & index, std::string const & base);
