// The structure checks of a loaded FM index and of the LF tables saved
// beside it: SeqAn's loader reads whatever bytes the files hold.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "index/IndexTypes.h"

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

// Walks every row of a loaded index by LF from the text's end: each row's
// transform letter and each marked row's sample against the text position
// walked to. In parts side by side (0: one per processor, each of at least
// a million letters); the answer is the same for any number of parts.
bool everyRowWalksToItsPosition(TIndex const & index, unsigned parts = 0);

// The checks an opening and the sums put together, each of one table or of
// a table against the index.

// The saved LF table can be read row by row: its sentinel row is a row, and
// its wavelet tree is whole (each node's bits a rank dictionary over the rows
// its parent sends it, children after their parent, every letter a base).
bool savedLFIsReadable(TSavedLF const & saved, uint64_t rows);

// SeqAn's own LF table agrees with the searched one kept beside it, which
// is all the search reads; an index with no searched table kept has had
// its table read and checked as the source of the searched one.
bool savedLFAgrees(std::string const & base, TIndex const & index);

// What a start checks of an index whose structures were checked when its
// sums were written, each at a cost that does not grow with the text: the
// tables are as long as the text needs, the letter counts before each
// letter are those the transform's last block gives, there is a kept
// position for every marked row, and a few text positions are found at
// their rows. Every row and position the search reads from the tables is
// checked where it is read.
bool indexFitsItsText(TIndex & index);

// The backward-read text's table fits the index: the same letters before
// each letter, a transform as long as the text's that counts the same
// letters (block by block with `whole`, else from its last block), and
// stretches spread over the text matched to the right where they are
// matched to the left.
bool reverseLFFitsIndex(TIndex & index, TSearchLF const & reverse, bool whole);

// The backward-read text's table, where the index has one, agrees with the
// index checked whole.
bool reverseLFAgrees(std::string const & base, TIndex & index);
