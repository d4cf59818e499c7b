// A match extended on either side: its rows in the index of the text and
// in the LF table of the text read backward. Extending to the left is a
// backward-search step of the text's own index; extending to the right is
// one of the backward-read text's, and the text's rows follow from the
// count of smaller letters before the match's rows there (the matches that
// go on with a smaller letter, or end with the text, sort first). Only the
// side extended is kept up to date, unless the search turns to the other
// side later; it locates through the text's rows.
#pragma once

#include "index/IndexTypes.h"

// The LF table of the text read backward is kept beside the index under
// this suffix, when the index was built with it.
char const REVERSE_LF_SUFFIX[] = ".rev.lf4";

struct BothWays_s
{
    TIndexSize i1 = 0, i2 = 0;  // rows of the text's index
    TIndexSize j1 = 0, j2 = 0;  // rows of the backward-read text's table
};

// The empty match: every row of both.
inline BothWays_s everyRow(TIndexSize rows)
{
    BothWays_s all;
    all.i2 = all.j2 = rows;
    return all;
}

// Extends the match by a letter on its left; false when no occurrence goes
// on with it. A row the table gives past the last is a damaged index.
__attribute__((flatten)) inline bool extendLeft(TSearchLF const & lf, TIndexSize rows, BothWays_s & match, seqan::Dna c)
{
    if (match.i2 == match.i1 + 1)
    {
        if (letterBeforeRow(lf, match.i1) != seqan::ordValue(c))
            return false;
        TIndexSize const to = mappedByLetter(lf, match.i1, seqan::ordValue(c));
        if (to >= rows)
            throw DamagedIndexError();
        match.i1 = to, match.i2 = to + 1;
        return true;
    }
    TIndexSize const i1 = mappedByLetter(lf, match.i1, seqan::ordValue(c)),
                     i2 = mappedByLetter(lf, match.i2, seqan::ordValue(c));
    if (i1 >= i2)
        return false;
    if (i2 > rows)
        throw DamagedIndexError();
    match.i1 = i1, match.i2 = i2;
    return true;
}

// Extends the match by a letter on its left and keeps its rows of the
// backward-read text's table too, for a search that goes on to the right
// after: they follow from the count of smaller letters (or the text's
// start) before the match's rows in the text's transform.
__attribute__((flatten)) inline bool extendLeftBoth(TSearchLF const & lf, TIndexSize rows, BothWays_s & match, seqan::Dna c)
{
    if (match.i2 == match.i1 + 1)
        return extendLeft(lf, rows, match, c);  // one occurrence: its row of the backward-read table stays
    TIndexSize smallerAtStart = 0, smallerAtEnd = 0;
    TIndexSize const i1 = mappedByLetter(lf, match.i1, seqan::ordValue(c), smallerAtStart),
                     i2 = mappedByLetter(lf, match.i2, seqan::ordValue(c), smallerAtEnd);
    if (i1 >= i2)
        return false;
    TIndexSize const j1 = match.j1 + (smallerAtEnd - smallerAtStart);
    if (i2 > rows || smallerAtEnd < smallerAtStart || j1 < match.j1 || j1 + (i2 - i1) > match.j2)
        throw DamagedIndexError();
    match.j1 = j1, match.j2 = j1 + (i2 - i1);
    match.i1 = i1, match.i2 = i2;
    return true;
}

// Extends the match by a letter on its right through the backward-read
// text's table; the text's rows of the longer match lie within the match's
// own, or the tables are not of one text. Flattened, as extendLeftBoth: the
// rank look-up with its count of smaller letters, left a call of its own
// once it has more callers, is most of a step.
__attribute__((flatten)) inline bool extendRight(TSearchLF const & reverse, TIndexSize rows, BothWays_s & match, seqan::Dna c)
{
    if (match.j2 == match.j1 + 1)
    {
        if (letterBeforeRow(reverse, match.j1) != seqan::ordValue(c))
            return false;
        TIndexSize const to = mappedByLetter(reverse, match.j1, seqan::ordValue(c));
        if (to >= rows)
            throw DamagedIndexError();
        match.j1 = to, match.j2 = to + 1;
        return true;  // one occurrence: its row of the text's index stays
    }
    TIndexSize smallerAtStart = 0, smallerAtEnd = 0;
    TIndexSize const j1 = mappedByLetter(reverse, match.j1, seqan::ordValue(c), smallerAtStart),
                     j2 = mappedByLetter(reverse, match.j2, seqan::ordValue(c), smallerAtEnd);
    if (j1 >= j2)
        return false;
    TIndexSize const i1 = match.i1 + (smallerAtEnd - smallerAtStart);
    if (j2 > rows || smallerAtEnd < smallerAtStart || i1 < match.i1 || i1 + (j2 - j1) > match.i2)
        throw DamagedIndexError();
    match.i1 = i1, match.i2 = i1 + (j2 - j1);
    match.j1 = j1, match.j2 = j2;
    return true;
}

// Asks for the rank blocks the next step of a match reads. Always inlined:
// a function of nothing but prefetches counts as one without effects, and
// a call left standing is dropped.
__attribute__((always_inline)) inline void prefetchLeftStep(TSearchLF const & lf, BothWays_s const & match)
{
    if (match.i1 > 0)
        prefetchRankBlock(lf.bwt, match.i1 - 1);
    prefetchRankBlock(lf.bwt, match.i1);
    if (match.i2 > match.i1 + 1)
        prefetchRankBlock(lf.bwt, match.i2 - 1);
}

__attribute__((always_inline)) inline void prefetchRightStep(TSearchLF const & reverse, BothWays_s const & match)
{
    if (match.j1 > 0)
        prefetchRankBlock(reverse.bwt, match.j1 - 1);
    prefetchRankBlock(reverse.bwt, match.j1);
    if (match.j2 > match.j1 + 1)
        prefetchRankBlock(reverse.bwt, match.j2 - 1);
}
