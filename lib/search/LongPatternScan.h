// Long patterns with many edits: their k + 2 segments are short, and every
// segment of the pattern's own places seeds a verification as wide as the
// edits, so the search by segments costs more than a bit-parallel scan of
// the text (about text x pattern / 64 word steps). The scan runs the
// short-pattern scan's rows only on the windows of the text the
// bit-parallel scan finds a stretch within k in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Patterns at least this long are weighed for the scan; shorter ones keep
// the rule of the short-pattern scan.
size_t const LONG_SCAN_SHORTEST = 256;

// Whether scanning a text of textLetters costs less than the index: the
// index's verifications, at least one per segment of a pattern that
// occurs, each m x (2k + 1) cells, against the scan's text x m / 64 word
// steps.
bool scanCostsLessThanIndex(size_t letters, uint16_t k, uint64_t textLetters);

// Whether some stretch of `text` is within k edits of `pattern` (letters
// A, C, G, T; N in the text matches nothing): Myers' bit-vector search,
// its ends free.
bool someStretchWithin(std::string const & pattern, std::string const & text, uint16_t k);

// The same for a pattern of letter sets (bit c of each for the base of code
// c, see readingsAreLetterSets): whether some reading of the sets has a
// stretch within k, in one search.
bool someStretchWithin(std::vector<uint8_t> const & sets, std::string const & text, uint16_t k);
