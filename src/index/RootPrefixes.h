// The vertices of the index's strings of a few letters, found once when the
// index is opened, for the walks of pattern segments down from the root.
#pragma once

#include <vector>

#include "index/IndexTypes.h"

// Every walk of a pattern's segments from the root begins with steps from
// wide intervals, two rank look-ups each, the same few strings over and over
// for every pattern. This table holds the vertex each string of LETTERS
// letters, and each of FEWEST letters, leads to from the root (or that none
// does), so that such a walk starts that many letters down. It belongs to one
// index and is only read, so threads may share it.
class RootPrefixes
{
public:
    static unsigned const LETTERS = 8;
    // Pieces of a 30-letter pattern at k = 2 are 7 or 8 letters long.
    static unsigned const FEWEST = 7;

    // How many of a segment's first letters the table walks (LETTERS at
    // most), or 0 for a segment shorter than FEWEST.
    static unsigned lettersOf(seqan::String<seqan::Dna> const & segment)
    {
        size_t const n = seqan::length(segment);
        return n >= LETTERS ? LETTERS : n >= FEWEST ? FEWEST : 0;
    }

    // From a root iterator of the index.
    explicit RootPrefixes(TIndexIt const & root);

    // True when the table is the one of the iterator's index (and was made:
    // an index of 2^32 rows or more goes without).
    bool belongsTo(TIndexIt const & it) const { return &seqan::container(it) == index_ && !intervals_.empty(); }

    // Takes a root iterator of this index down by the segment's first
    // lettersOf(segment) letters (at least FEWEST), as walking them with
    // goDown would, a leaf ending the walk; false where that walk fails. The
    // iterator keeps the interval, depth and last letter goDown gives it.
    bool walk(TIndexIt & root, seqan::String<seqan::Dna> const & segment) const;
    // Asks for the entry walk will read for the segment (of FEWEST letters
    // or more), so that several walks wait for the table together.
    void prefetch(seqan::String<seqan::Dna> const & segment) const;

private:
    // Rows in 32 bits keep the table within a core's second-level cache.
    struct Interval_s
    {
        uint32_t begin = 0;
        uint32_t end = 0;  // empty: no such string
    };

    // The entry of a segment's first `letters` letters: the strings of
    // LETTERS letters first, then those of FEWEST.
    static size_t entryOf(seqan::String<seqan::Dna> const & segment, unsigned letters);
    void fill(TIndexIt const & it, unsigned depth, size_t code);

    TIndex const * index_;
    std::vector<Interval_s> intervals_;
};
