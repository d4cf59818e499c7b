// The walk up from an FM-index vertex of one suffix-array row, along the text.
#pragma once

#include <cstdint>
#include <vector>

#include "index/IndexTypes.h"

// Vertex d stands for the start vertex's text string with the d text letters
// before it prepended. From a vertex of one row there is at most one way
// down, by the transform letter of its row; the text's first suffix has none.
// So every walk down from the start is a prefix of this one path, and a walk
// by given letters succeeds exactly when they are the path's letters. The
// path is walked on demand, one row mapping per vertex; its vertices are
// made as the iterators such walks end at.
class TextPath
{
public:
    void restart(TIndexIt const & start)
    {
        start_ = start;
        lf_ = &seqan::indexLF(seqan::container(start));
        rows_.clear();
        letters_.clear();
        add(seqan::value(start).range.i1);
    }

    // False when vertex d lies before the text's begin.
    bool reach(size_t d)
    {
        while (rows_.size() <= d)
        {
            if (letters_.back() == NO_LETTER_BEFORE)
                return false;
            add((*lf_)(rows_.back(), seqan::Dna(letters_.back())));
        }
        return true;
    }

    // The letter that vertex d (reached) goes down by, if any.
    bool letterBefore(size_t d, seqan::Dna & letter) const
    {
        if (letters_[d] == NO_LETTER_BEFORE)
            return false;
        letter = letters_[d];
        return true;
    }

    // True when vertex d can be reached and goes down by the letter.
    bool hasLetterBefore(size_t d, seqan::Dna letter)
    {
        return reach(d) && letters_[d] == seqan::ordValue(letter);
    }

    // Only the text's first suffix has no letter before it.
    bool atTextBegin(size_t d) const { return letters_[d] == NO_LETTER_BEFORE; }

    // Vertex d (reached) as goDown leaves an iterator after d steps from the
    // start: the row's interval, one letter longer, the letter gone down by,
    // and the vertex before as its parent.
    TIndexIt vertex(size_t d) const
    {
        TIndexIt it = start_;
        if (d > 0)
        {
            it._parentDesc = d > 1 ? vertexDescriptor(d - 1) : seqan::value(start_);
            seqan::value(it) = vertexDescriptor(d);
        }
        return it;
    }

private:
    typedef typename seqan::VertexDescriptor<TIndex>::Type TVertex;

    // Vertex d > 0 of the path, as the one-row step of goDown sets it.
    TVertex vertexDescriptor(size_t d) const
    {
        TVertex v = seqan::value(start_);
        v.range = seqan::Pair<TIndexSize>(rows_[d], rows_[d] + 1);
        v.smaller = 0;
        v.lastChar = seqan::Dna(letters_[d - 1]);
        v.repLen += d;
        return v;
    }

    void add(TIndexSize row)
    {
        rows_.push_back(row);
        letters_.push_back(letterBeforeRow(*lf_, row));
    }

    TIndexIt start_;
    TSearchLF const * lf_ = nullptr;
    std::vector<TIndexSize> rows_;
    std::vector<uint8_t> letters_;
};
