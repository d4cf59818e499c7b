// SeqAn types shared by every stage of the search.
#pragma once

#include <cstdint>
#include <string>

#include <seqan/index.h>
#include <seqan/sequence.h>

// The FM index as saved: SeqAn's default, the Burrows-Wheeler transform in a
// wavelet tree. Every index file set is readable as this.
typedef seqan::Index<seqan::String<seqan::Dna>, seqan::FMIndex<> > TSavedIndex;
// The FM index searched: the same text and suffix array, the transform in a
// rank dictionary that counts a letter with one look-up instead of one per
// wavelet-tree level.
typedef seqan::Index<seqan::String<seqan::Dna>, seqan::FMIndex<void, seqan::FastFMIndexConfig<> > > TIndex;
typedef seqan::Fibre<TSavedIndex, seqan::FibreLF>::Type TSavedLF;
typedef seqan::Fibre<TIndex, seqan::FibreLF>::Type TSearchLF;
// The searched index's LF table is kept beside the saved files under this suffix.
char const SEARCH_LF_SUFFIX[] = ".lf4";
// Top-down iterator over the FM index: a vertex is a suffix-array interval
// plus the represented length and the last letter gone down by.
typedef seqan::Iterator<TIndex, seqan::TopDown<seqan::Preorder> >::Type TIndexIt;
// Rooted iterator into a pattern: it knows its host string.
typedef seqan::Iterator<seqan::String<seqan::Dna>, seqan::Rooted>::Type TPatternIt;
typedef seqan::Iterator<seqan::String<seqan::Dna> const, seqan::Rooted>::Type TSegmentIt;
typedef seqan::Size<TIndex>::Type TIndexSize;

// End of the iterator's suffix-array interval; the root marks its end with
// all bits set, which stands for the whole suffix array.
inline TIndexSize normalisedRangeEnd(TIndexIt const & it)
{
    TIndexSize end = seqan::value(it).range.i2;
    if (end == seqan::MaxValue<TIndexSize>::VALUE)
        return seqan::length(seqan::indexSA(seqan::container(it)));
    return end;
}

// Bases are printed through this table (codes 0 to 3).
char const DNA_LETTERS[] = "ACGTN";

inline std::string lettersOf(seqan::String<seqan::Dna> const & bases)
{
    std::string out;
    out.reserve(seqan::length(bases));
    for (seqan::Dna const c : bases)
        out += DNA_LETTERS[seqan::ordValue(c)];
    return out;
}
