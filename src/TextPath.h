// Vertices of one suffix-array row held by their text position, and the walk
// up from such a vertex along the text.
#pragma once

#include <cstdint>
#include <vector>

#include "index/IndexTypes.h"

// A vertex of one suffix-array row stands for a string that occurs once in
// the text. It may be held by the position where that string starts instead
// of its row: its iterator then keeps the depth and the last letter gone
// down by, and the position says the rest. Going down by a letter is then
// reading the text letter before that position, where the row form needs a
// rank look-up per letter. NO_TEXT_POS marks a vertex held by its interval.
uint64_t const NO_TEXT_POS = ~uint64_t(0);

// Whether the search at hand holds vertices of one row by their position.
// Reading the text pays where a pattern's pieces go on well past the point
// where their strings occur once; for short pieces the extra look-ups (which
// rows the suffix array keeps, the samples, the text) cost more than the
// steps they spare. Set per pattern by the search, on the thread that
// searches it; on unless a search turns it off.
inline bool & positionsInUse()
{
    thread_local bool inUse = true;
    return inUse;
}

// Turns holding by position on or off for as long as it lives.
class PositionsInUse
{
public:
    explicit PositionsInUse(bool inUse) : before_(positionsInUse()) { positionsInUse() = inUse; }
    ~PositionsInUse() { positionsInUse() = before_; }
    PositionsInUse(PositionsInUse const &) = delete;
    PositionsInUse & operator=(PositionsInUse const &) = delete;

private:
    bool before_;
};

// A pattern of m letters searched with k edits is cut into k + 2 pieces:
// positions pay from pieces of 12 letters on (measured on E. coli: 100
// letters with k = 4 gain, 50 with k = 3 break even, shorter pieces lose).
inline bool positionsPayFor(uint64_t patternLength, uint16_t k)
{
    return patternLength / (static_cast<uint64_t>(k) + 2) >= 12;
}

// Interval a vertex known by its text position is given: one row, so that it counts
// as one, though not its own. What reads a vertex asks how it is held first
// (the keys, the steps, the walks, the locating), and reads no interval of
// one known by its text position.
TIndexSize const TEXT_HELD_ROW = 0;

inline bool isHeldByPosition(uint64_t textPos)
{
    return textPos != NO_TEXT_POS;
}

// True for a vertex of one row, held either way.
inline bool isOneRowVertex(TIndexIt const & it, uint64_t textPos)
{
    return isHeldByPosition(textPos) || isSingleRow(it);
}

// Turns the iterator into one for a vertex known by its text position, with the
// depth and last letter given.
inline void holdByPosition(TIndexIt & it, size_t depth, seqan::Dna lastChar)
{
    auto & vertex = seqan::value(it);
    vertex.range = seqan::Pair<TIndexSize>(TEXT_HELD_ROW, TEXT_HELD_ROW + 1);
    vertex.smaller = 0;
    vertex.repLen = depth;
    vertex.lastChar = lastChar;
}

// The text position of a row, when the sampled suffix array keeps it.
inline bool sampledPosition(TIndex const & index, TIndexSize row, uint64_t & position)
{
    auto const & sparse = seqan::getFibre(seqan::indexSA(index), seqan::FibreSparseString());
    auto const & marks = seqan::getFibre(sparse, seqan::FibreIndicators());
    if (!seqan::getValue(marks, row))
        return false;
    auto const & samples = seqan::getFibre(sparse, seqan::FibreValues());
    uint64_t const rank = seqan::getRank(marks, row);
    if (rank == 0 || rank > seqan::length(samples))
        throw DamagedIndexError();
    position = samples[rank - 1];
    return true;
}

// A one-row vertex of the given depth, whose walk up the text passed the
// rows with the transform letters `passed` (its own row's first) and came to
// a row that keeps `sample`: the position where its string starts. The
// passed letters must be the text's letters before it, the row there must
// be among those of its suffix's first letter, and the string must end
// within the text; a doctored sample would otherwise send every later
// letter comparison to the wrong place. Throws DamagedIndexError when not.
inline uint64_t checkedStart(TIndex const & index, uint64_t sample, TIndexSize sampledRow, uint8_t const * passed,
                             size_t steps, uint64_t depth)
{
    seqan::String<seqan::Dna> const & text = seqan::indexText(index);
    TSearchLF const & lf = seqan::indexLF(index);
    uint64_t const n = seqan::length(text);
    if (sample >= n || depth == 0 || depth > n - sample || steps > n - sample - depth)
        throw DamagedIndexError();
    uint64_t const start = sample + steps;
    for (size_t d = 0; d <= steps; ++d)
    {
        uint8_t const expected = start - d == 0 ? NO_LETTER_BEFORE : seqan::ordValue(text[start - d - 1]);
        if (passed[d] != expected)
            throw DamagedIndexError();
    }
    unsigned const first = seqan::ordValue(text[sample]);
    TIndexSize const firstEnd = first < 3 ? lf.sums[first + 1] : n + 1;
    if (sampledRow < lf.sums[first] || sampledRow >= firstEnd)
        throw DamagedIndexError();
    return start;
}

// Where the string of a one-row iterator held by its row starts: LF steps
// back to a row the suffix array keeps, checked as above.
inline uint64_t locatedStart(TIndexIt const & it)
{
    TIndex const & index = seqan::container(it);
    TSearchLF const & lf = seqan::indexLF(index);
    TIndexSize row = seqan::value(it).range.i1;
    uint8_t passed[seqan::FastFMIndexConfig<>::SAMPLING + 1];
    for (unsigned steps = 0; steps <= seqan::FastFMIndexConfig<>::SAMPLING; ++steps)
    {
        passed[steps] = letterBeforeRow(lf, row);
        uint64_t sample;
        if (sampledPosition(index, row, sample))
            return checkedStart(index, sample, row, passed, steps, seqan::value(it).repLen);
        if (passed[steps] == NO_LETTER_BEFORE)
            break;
        row = checkedStepBack(lf, row, rowCount(index));
    }
    throw DamagedIndexError();
}

// A one-row iterator held by its row whose row the suffix array keeps: held
// by that position from here on (when positions are in use).
inline void holdWhenSampled(TIndexIt & it, uint64_t & textPos)
{
    if (!positionsInUse())
        return;
    TIndex const & index = seqan::container(it);
    TIndexSize const row = seqan::value(it).range.i1;
    uint64_t sample;
    if (!sampledPosition(index, row, sample))
        return;
    uint8_t const before = letterBeforeRow(seqan::indexLF(index), row);
    textPos = checkedStart(index, sample, row, &before, 0, seqan::value(it).repLen);
    holdByPosition(it, seqan::value(it).repLen, seqan::value(it).lastChar);
}

// A one-row iterator held by its row, known by its text position from here on
// when positions are in use: the one way seeds and finished alignments are
// held, so that their lists and maps keep one entry per vertex.
inline void holdLocated(TIndexIt & it, uint64_t & textPos)
{
    if (!positionsInUse() || isHeldByPosition(textPos) || !isSingleRow(it))
        return;
    textPos = locatedStart(it);
    holdByPosition(it, seqan::value(it).repLen, seqan::value(it).lastChar);
}

// Asks for the text's letters just before a position, which a walk from a
// vertex held there reads first.
__attribute__((always_inline)) inline void prefetchTextBefore(seqan::String<seqan::Dna> const & text, uint64_t position)
{
    if (position > 0 && position <= seqan::length(text))
        __builtin_prefetch(seqan::begin(text, seqan::Standard()) + (position - 1));
}

// Goes down by a letter from a vertex held either way; a vertex held by its
// position reads the letter from the text.
inline bool goDownAt(TIndexIt & it, uint64_t & textPos, seqan::Dna c)
{
    if (!isHeldByPosition(textPos))
        return seqan::goDown(it, c);
    seqan::String<seqan::Dna> const & text = seqan::indexText(seqan::container(it));
    if (textPos == 0 || text[textPos - 1] != c)
        return false;
    --textPos;
    seqan::value(it).repLen++;
    seqan::value(it).lastChar = c;
    return true;
}

// From a one-row vertex: vertex d stands for its string with the d text
// letters before it prepended, at d positions earlier. Every walk down from
// it is a prefix of this one path, and a walk by given letters succeeds
// exactly when they are the path's letters. From a vertex held by its row the
// path is walked on demand, one LF step per vertex, until it comes to a row
// whose position the suffix array keeps; from there on, and from a vertex
// known by its text position at once, its letters are the text's. Locating is left
// to the walk: most paths end within a few letters.
class TextPath
{
public:
    static size_t const ROWS_BEFORE_POSITIONS = 4;

    // The start must be a one-row vertex.
    void restart(TIndexIt const & start, uint64_t startPos)
    {
        start_ = start;
        index_ = &seqan::container(start);
        text_ = &seqan::indexText(*index_);
        lf_ = &seqan::indexLF(*index_);
        startPos_ = startPos;
        usePositions_ = positionsInUse();
        rows_.clear();
        letters_.clear();
        if (isHeldByPosition(startPos_))
            addFromText(TEXT_LETTERS_AHEAD);
        else
            add(seqan::value(start).range.i1);
    }

    // False when vertex d lies before the text's begin.
    bool reach(size_t d) { return d < letters_.size() || extend(d); }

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

    // Walks on until the start's position is known (positions in use).
    void locate()
    {
        while (!isHeldByPosition(startPos_))
            if (rows_.size() > ROWS_BEFORE_POSITIONS + seqan::FastFMIndexConfig<>::SAMPLING || !reach(rows_.size()))
                throw DamagedIndexError();
    }

    // Vertex d (reached) as goDown leaves an iterator after d steps from the
    // start (the row's interval, one letter longer, the letter gone down by,
    // and the vertex before as its parent) while the path knows its row;
    // past the rows walked, known by its text position. So a vertex of the path is
    // held the same way however far the path has been walked.
    TIndexIt vertex(size_t d) const
    {
        if (d >= rows_.size())
            return heldVertex(d);
        TIndexIt it = start_;
        if (d > 0)
        {
            it._parentDesc = d > 1 ? vertexDescriptor(d - 1) : seqan::value(start_);
            seqan::value(it) = vertexDescriptor(d);
        }
        return it;
    }

    // Vertex d's position when vertex() holds it so, else NO_TEXT_POS.
    uint64_t position(size_t d) const { return d >= rows_.size() ? startPos_ - d : NO_TEXT_POS; }

    // Vertex d (reached) known by its text position, which must be known (located).
    TIndexIt heldVertex(size_t d) const
    {
        TIndexIt it = start_;
        seqan::Dna const lastChar = d > 0 ? (*text_)[startPos_ - d] : seqan::value(start_).lastChar;
        holdByPosition(it, seqan::value(start_).repLen + d, lastChar);
        return it;
    }

    // The position of vertex d, once located.
    uint64_t heldPosition(size_t d) const { return startPos_ - d; }

    // Vertex d (reached) as seeds and finished alignments are held (see
    // holdLocated): by its position, located, when positions are in use.
    void heldAsFound(size_t d, TIndexIt & it, uint64_t & textPos)
    {
        if (!usePositions_)
        {
            it = vertex(d);
            textPos = position(d);
            return;
        }
        locate();
        it = heldVertex(d);
        textPos = heldPosition(d);
    }

private:
    typedef typename seqan::VertexDescriptor<TIndex>::Type TVertex;

    // Walks on to vertex d; most reaches find it walked already.
    bool extend(size_t d)
    {
        while (letters_.size() <= d)
        {
            if (letters_.back() == NO_LETTER_BEFORE)
                return false;
            if (isHeldByPosition(startPos_))
            {
                addFromText(d + TEXT_LETTERS_AHEAD);
                return d < letters_.size();
            }
            add(mappedByLetter(*lf_, rows_.back(), letters_.back()));
        }
        return true;
    }

    // Reading the text is cheap, and a walk that reads one letter mostly
    // reads the next: the letters come a few at a time.
    static size_t const TEXT_LETTERS_AHEAD = 15;

    // The letters before the next vertices up to vertex `last`, read from the
    // text; the vertex of the text's first suffix, which has none, ends them.
    void addFromText(size_t last)
    {
        size_t const first = letters_.size();
        size_t const end = std::min<uint64_t>(last, startPos_) + 1;
        if (end <= first)
            return;
        letters_.resize(end);
        seqan::Dna const * const text = seqan::begin(*text_, seqan::Standard());
        for (size_t d = first; d < end; ++d)
            letters_[d] = d < startPos_ ? seqan::ordValue(text[startPos_ - d - 1]) : NO_LETTER_BEFORE;
    }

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

    // Most paths end within a few letters: the first rows are walked without
    // asking for their position, but for the text's first suffix, after
    // which the path cannot go on.
    void add(TIndexSize row)
    {
        rows_.push_back(row);
        letters_.push_back(letterBeforeRow(*lf_, row));
        uint64_t sample;
        bool const looked = rows_.size() > ROWS_BEFORE_POSITIONS || letters_.back() == NO_LETTER_BEFORE;
        if (looked && usePositions_ && sampledPosition(*index_, row, sample))
            startPos_ = checkedStart(*index_, sample, row, letters_.data(), rows_.size() - 1,
                                     seqan::value(start_).repLen);
    }

    TIndexIt start_;
    TIndex const * index_ = nullptr;
    seqan::String<seqan::Dna> const * text_ = nullptr;
    TSearchLF const * lf_ = nullptr;
    uint64_t startPos_ = NO_TEXT_POS;
    bool usePositions_ = true;
    std::vector<TIndexSize> rows_;
    std::vector<uint8_t> letters_;
};
