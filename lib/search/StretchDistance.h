// The edit distance of a searched sequence to a whole stretch of text,
// bit-parallel: the check of every stretch the search finds.
#pragma once

#include <cstdint>
#include <vector>

#include <seqan/sequence.h>

// The edit distance of searched to the whole of text, in distance, when it is
// at most k; false when it is more. Myers' bit-vectors, 64 pattern letters to
// a word, after the letters both ends share: no table, no traceback, no
// allocation once a thread's words are made. Letters match when they are
// equal, so an N in the text matches no base of the searched sequence.
bool distanceWithin(uint16_t & distance, seqan::Dna5String const & searched, seqan::Dna5String const & text,
                    uint16_t k);

// The same for a pattern of letter sets (bit c of each for the base of code
// c, see readingsAreLetterSets): a pattern letter matches the text letters
// of its set, an N in the text none. The smallest distance of any of the
// readings the sets make, in one pass.
bool distanceWithin(uint16_t & distance, std::vector<uint8_t> const & sets, seqan::Dna5String const & text,
                    uint16_t k);
