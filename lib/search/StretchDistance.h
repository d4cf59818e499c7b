// The edit distance of a searched sequence to a whole stretch of text,
// bit-parallel: the check of every stretch the search finds.
#pragma once

#include <cstdint>

#include <seqan/sequence.h>

// The edit distance of searched to the whole of text, in distance, when it is
// at most k; false when it is more. Myers' bit-vectors, 64 pattern letters to
// a word, after the letters both ends share: no table, no traceback, no
// allocation once a thread's words are made. Letters match when they are
// equal, so an N in the text matches no base of the searched sequence.
bool distanceWithin(uint16_t & distance, seqan::Dna5String const & searched, seqan::Dna5String const & text,
                    uint16_t k);
