// The walk up from an FM-index vertex of one suffix-array row, along the text.
#pragma once

#include <cstdint>
#include <vector>

#include "IndexTypes.h"

inline bool isSingleRow(TIndexIt const & it)
{
    return !seqan::_isRoot(seqan::value(it)) && seqan::value(it).range.i1 + 1 == seqan::value(it).range.i2;
}

// Vertex d stands for the start vertex's text string with the d text letters
// before it prepended. From a vertex of one row there is at most one way
// down, by the transform letter of its row; the text's first suffix has none.
// So every walk down from the start is a prefix of this one path, and a walk
// by given letters succeeds exactly when they are the path's letters. The
// path is walked on demand, each vertex by the same goDown a walk would take,
// so its vertices are the iterators such walks end at.
class TextPath
{
public:
    void restart(TIndexIt const & start)
    {
        lf_ = &seqan::indexLF(seqan::container(start));
        vertices_.clear();
        letters_.clear();
        add(start);
    }

    // False when vertex d lies before the text's begin.
    bool reach(size_t d)
    {
        while (vertices_.size() <= d)
        {
            if (letters_.back() == NO_LETTER)
                return false;
            seqan::Dna const letter = letters_.back();
            vertices_.push_back(vertices_.back());
            seqan::goDown(vertices_.back(), letter);
            addLetter(vertices_.back());
        }
        return true;
    }

    // The letter that vertex d (reached) goes down by, if any.
    bool letterBefore(size_t d, seqan::Dna & letter) const
    {
        if (letters_[d] == NO_LETTER)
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
    bool atTextBegin(size_t d) const { return letters_[d] == NO_LETTER; }
    TIndexIt const & vertex(size_t d) const { return vertices_[d]; }

private:
    static uint8_t const NO_LETTER = 4;

    void add(TIndexIt const & it)
    {
        vertices_.push_back(it);
        addLetter(it);
    }

    void addLetter(TIndexIt const & it)
    {
        TIndexSize const row = seqan::value(it).range.i1;
        letters_.push_back(seqan::isSentinel(*lf_, row) ? NO_LETTER : seqan::ordValue(seqan::getValue(lf_->bwt, row)));
    }

    TSearchLF const * lf_ = nullptr;
    std::vector<TIndexIt> vertices_;
    std::vector<uint8_t> letters_;
};
