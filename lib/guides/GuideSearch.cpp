#include "guides/GuideSearch.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "DegenerateLetters.h"
#include "index/BothWays.h"
#include "index/IndexTypes.h"
#include "search/Hit.h"
#include "SearchCancel.h"

using namespace seqan;

namespace {

// The bases a PAM letter stands for, one bit each (A 1, C 2, G 4, T 8); 0
// for a letter that is no IUPAC code.
uint8_t pamBases(char letter)
{
    uint8_t bases = 0;
    for (unsigned c = 0; c < 4 && isUpperCaseCode(letter); ++c)
        bases = static_cast<uint8_t>(bases | (standsFor(letter, DNA_LETTERS[c]) ? 1u << c : 0u));
    return bases;
}

// The same bases on the other strand: A with T, C with G.
uint8_t complementBases(uint8_t bases)
{
    return static_cast<uint8_t>(((bases & 1) << 3) | ((bases & 8) >> 3) | ((bases & 2) << 1) | ((bases & 4) >> 1));
}

int baseCode(char base)
{
    char const * const at = std::strchr(DNA_LETTERS, base);
    return base != '\0' && at != nullptr && at - DNA_LETTERS < 4 ? static_cast<int>(at - DNA_LETTERS) : -1;
}

char complementLetter(char base)
{
    switch (base)
    {
    case 'A': return 'T';
    case 'C': return 'G';
    case 'G': return 'C';
    case 'T': return 'A';
    default: return 'N';
    }
}

// ---------------------------------------------------------------- alignment

// What is left of an alignment from a state on: its edits, bulges and DNA
// bulges, compared in that order.
struct Cost_s
{
    uint8_t edits = 255, bulges = 255, dnaBulges = 255;

    bool operator<(Cost_s const & other) const
    {
        return std::tie(edits, bulges, dnaBulges) < std::tie(other.edits, other.bulges, other.dnaBulges);
    }
    bool reachable() const { return edits != 255; }
};

enum Move : uint8_t
{
    Pair,
    DnaBulge,
    RnaBulge,
    Finished
};

// The table of the best rest of an alignment from every state: guide
// letters and site letters aligned, mismatches, DNA and RNA bulges so far.
class AlignmentTable
{
public:
    AlignmentTable(std::string const & guide, std::string const & site, GuideRules_s const & rules)
        : guide_(guide), site_(site), rules_(rules)
    {
        size_t const states = (guide.size() + 1) * (site.size() + 1) * (rules.mismatches + 1) *
                              (rules.dnaBulges + 1) * (rules.rnaBulges + 1);
        best_.assign(states, Cost_s());
        moves_.assign(states, Finished);
        done_.assign(states, 0);
    }

    Cost_s rest(size_t a, size_t b, unsigned m, unsigned d, unsigned r)
    {
        size_t const at = index(a, b, m, d, r);
        if (done_[at])
            return best_[at];
        done_[at] = 1;
        size_t const length = guide_.size();
        Cost_s best;
        Move move = Finished;
        if (a == length)
        {
            best.edits = best.bulges = best.dnaBulges = 0;
        }
        else
        {
            auto const consider = [&](Cost_s rest, unsigned edits, unsigned bulges, unsigned dna, Move which) {
                if (!rest.reachable())
                    return;
                rest.edits = static_cast<uint8_t>(rest.edits + edits);
                rest.bulges = static_cast<uint8_t>(rest.bulges + bulges);
                rest.dnaBulges = static_cast<uint8_t>(rest.dnaBulges + dna);
                if (rest < best)
                    best = rest, move = which;
            };
            if (b < site_.size())
            {
                unsigned const mismatch = mismatched(a, b);
                if (m + mismatch <= rules_.mismatches)
                    consider(rest(a + 1, b + 1, m + mismatch, d, r), mismatch, 0, 0, Pair);
            }
            // Bulges are interior: the guide's first and last letters face genome letters.
            if (a >= 1 && d < rules_.dnaBulges && b < site_.size())
                consider(rest(a, b + 1, m, d + 1, r), 1, 1, 1, DnaBulge);
            if (a >= 1 && a + 2 <= length && r < rules_.rnaBulges)
                consider(rest(a + 1, b, m, d, r + 1), 1, 1, 0, RnaBulge);
        }
        best_[at] = best;
        moves_[at] = move;
        return best;
    }

    // The alignment the table's moves make from the start.
    void spell(SiteAlignment_s & alignment)
    {
        size_t a = 0, b = 0;
        unsigned m = 0, d = 0, r = 0;
        alignment.guideOutward.clear();
        alignment.siteOutward.clear();
        for (;;)
        {
            Move const move = moves_[index(a, b, m, d, r)];
            if (move == Finished)
                break;
            if (move == Pair)
            {
                unsigned const mismatch = mismatched(a, b);
                alignment.guideOutward += guide_[a];
                alignment.siteOutward += mismatch ? static_cast<char>(site_[b] - 'A' + 'a') : site_[b];
                m += mismatch, ++a, ++b;
            }
            else if (move == DnaBulge)
            {
                alignment.guideOutward += '-';
                alignment.siteOutward += site_[b];
                ++d, ++b;
            }
            else
            {
                alignment.guideOutward += guide_[a];
                alignment.siteOutward += '-';
                ++r, ++a;
            }
        }
        alignment.mismatches = m;
        alignment.dnaBulges = d;
        alignment.rnaBulges = r;
        alignment.stretch = b;
    }

private:
    unsigned mismatched(size_t a, size_t b) const { return site_[b] == 'N' || site_[b] != guide_[a] ? 1 : 0; }

    size_t index(size_t a, size_t b, unsigned m, unsigned d, unsigned r) const
    {
        return (((a * (site_.size() + 1) + b) * (rules_.mismatches + 1) + m) * (rules_.dnaBulges + 1) + d) *
                   (rules_.rnaBulges + 1) +
               r;
    }

    std::string const & guide_;
    std::string const & site_;
    GuideRules_s const & rules_;
    std::vector<Cost_s> best_;
    std::vector<Move> moves_;
    std::vector<uint8_t> done_;
};

// ---------------------------------------------------------------- sites

// How one walk of the index reads a site on one strand. The guide's letters
// are numbered outward from the PAM; the walk starts between letters
// `from` - 1 and `from`, reads the letters on one side first (outward:
// from, from + 1, ... to the far end; inward: from - 1 down to the letter
// next to the PAM, then the PAM), then turns and reads the other side's,
// the string growing on its other end (with the backward-read text's
// table, which keeps the rows of both ends). From 0 outward it reads the
// PAM first; from the far end inward, the PAM last. caps[t]: the most
// edits once the walk's t-th guide letter is read, or a DNA bulge is read
// before it (a DNA bulge between two pieces counts in the one read later,
// so every way the edits fall that the caps admit is walked; empty: no
// cap). Walks whose caps between them admit every way the edits can fall
// on the guide's letters reach every site.
struct WalkPlan_s
{
    char strand = '+';
    size_t from = 0;
    bool outwardFirst = true;
    std::vector<uint8_t> caps;
};

// A record's letters in its own coordinates, N where the sequence file had
// a letter other than A, C, G, T; past its ends nothing, or, for a circular
// record read around its origin, its letters again.
class RecordLetters
{
public:
    RecordLetters(TIndex const & index, RecordTable_s const & records, size_t record, bool aroundOrigin)
        : text_(indexText(index)), records_(records), record_(records.records[record]), around_(aroundOrigin)
    {
    }

    uint64_t length() const { return record_.length; }

    // The letter at a place of the record (any whole number when read
    // around the origin); '\0' where there is none.
    char at(int64_t place) const
    {
        int64_t const length = static_cast<int64_t>(record_.length);
        if (around_)
            place = ((place % length) + length) % length;
        else if (place < 0 || place >= length)
            return '\0';
        uint64_t const joined = record_.start + static_cast<uint64_t>(place);
        auto const runs = maskedRunsWithin(records_, joined, joined + 1);
        return runs.first != runs.second ? 'N' : DNA_LETTERS[ordValue(text_[joined])];
    }

private:
    String<Dna> const & text_;
    RecordTable_s const & records_;
    SequenceRecord_s const & record_;
    bool const around_;
};

// The site at a PAM start (a place of the record) on a strand, if the PAM
// is there and the guide aligns next to it within the rules.
bool siteAt(GuideSite_s & site, RecordLetters const & letters, int64_t pamStart, char strand, std::string const & guide,
            GuideRules_s const & rules)
{
    int64_t const p = static_cast<int64_t>(rules.pam.size());
    std::string pam;
    for (int64_t i = 0; i < p; ++i)
    {
        char const letter = strand == '+' ? letters.at(pamStart + i) : complementLetter(letters.at(pamStart + p - 1 - i));
        int const code = letter == '\0' ? -1 : baseCode(letter);
        if (code < 0 || (pamBases(rules.pam[static_cast<size_t>(i)]) & (1 << code)) == 0)
            return false;  // N, a record's end, or a letter the PAM does not take
        pam += letter;
    }
    // The letters from the PAM outward, on the site's strand.
    bool const leftward = (strand == '+') == rules.pamAfter;
    std::string outward;
    size_t const most = guide.size() + rules.dnaBulges;
    for (int64_t t = 0; static_cast<size_t>(t) < most; ++t)
    {
        char const letter = leftward ? letters.at(pamStart - 1 - t) : letters.at(pamStart + p + t);
        if (letter == '\0')
            break;
        outward += strand == '+' ? letter : complementLetter(letter);
    }
    std::string guideOutward = guide;
    if (rules.pamAfter)
        std::reverse(guideOutward.begin(), guideOutward.end());
    SiteAlignment_s alignment;
    if (!alignNextToPam(alignment, guideOutward, outward, rules))
        return false;
    int64_t const stretch = static_cast<int64_t>(alignment.stretch);
    int64_t start = leftward ? pamStart - stretch : pamStart;
    int64_t const length = static_cast<int64_t>(letters.length());
    int64_t pamAt = pamStart;
    if (start < 0)
        start += length, pamAt += length;
    else if (start >= length)
        start -= length, pamAt -= length;
    if (pamAt < 0)
        pamAt += length;
    else if (pamAt >= length)
        pamAt -= length;
    site.start = static_cast<uint64_t>(start);
    site.end = static_cast<uint64_t>(start + stretch + p);
    site.pamStart = static_cast<uint64_t>(pamAt);
    site.strand = strand;
    site.pam = pam;
    site.mismatches = alignment.mismatches;
    site.dnaBulges = alignment.dnaBulges;
    site.rnaBulges = alignment.rnaBulges;
    site.guideAligned = alignment.guideOutward;
    site.siteAligned = alignment.siteOutward;
    if (rules.pamAfter)  // read from the PAM outward: toward the strand's 5' end
    {
        std::reverse(site.guideAligned.begin(), site.guideAligned.end());
        std::reverse(site.siteAligned.begin(), site.siteAligned.end());
    }
    return true;
}

// The walk of the index for one guide, as a plan says: the PAM's letters
// exact, the guide's with edits, each string that spells a whole site
// located. A string the index holds is gone down once, with the fewest
// mismatches of an alignment of the guide with it for each count of DNA
// and RNA bulges (the guide letters read follow from those and the
// string's length, and fewer mismatches admit whatever more admit): with
// bulges a string aligns many ways, and walking the alignments one by one
// goes down it once for each. Where the walk turns, only the alignments
// that have read the whole first side go on, and they have read its
// letters whatever their bulges, so the one count still tells the guide
// letters read. Every site's letters that the plan's caps admit are a
// string of the walk (a letter the index holds as A where the file had
// another costs no more than the site does), so no site is missed; the
// places found are checked against the rules after. STATES: room for the
// counts of bulges, 1 without them; TURNS: whether the plan turns, known
// when compiled so that a walk that does not pays nothing for it.
template <size_t STATES, bool TURNS>
class GuideWalk
{
public:
    GuideWalk(OpenedIndex_s const & searched, std::string const & guide, WalkPlan_s const & plan,
              GuideRules_s const & rules, uint64_t limit)
        : index_(searched.index), reverse_(searched.reverse), rules_(rules), plan_(plan),
          rows_(rowCount(searched.index)), limit_(limit), dnas_(rules.dnaBulges + 1), rnas_(rules.rnaBulges + 1)
    {
        if (dnas_ * rnas_ > STATES)
            throw std::logic_error("a guide walk without room for its bulges");
        size_t const length = guide.size();
        bool const minus = plan.strand == '-';
        // The guide's letters outward from the PAM, as the strand's text holds them.
        std::vector<uint8_t> outward(length);
        for (size_t x = 0; x < length; ++x)
        {
            int const code = baseCode(rules.pamAfter ? guide[length - 1 - x] : guide[x]);
            outward[x] = static_cast<uint8_t>(minus ? 3 - code : code);
        }
        // Outward is leftward in the text where the PAM stands on the right.
        bool const pamOnTheRight = (plan.strand == '+') == rules.pamAfter;
        firstLeftward_ = plan.outwardFirst == pamOnTheRight;
        firstSide_ = plan.outwardFirst ? length - plan.from : plan.from;
        turns_ = firstSide_ < length;
        if (turns_ != TURNS)
            throw std::logic_error("a guide walk compiled for another kind of plan");
        pamFirst_ = plan.from == 0 && plan.outwardFirst;
        std::vector<size_t> order;
        for (size_t t = 0; t < firstSide_; ++t)
            order.push_back(plan.outwardFirst ? plan.from + t : plan.from - 1 - t);
        for (size_t t = 0; t < length - firstSide_; ++t)
            order.push_back(plan.outwardFirst ? plan.from - 1 - t : plan.from + t);
        if (length > LONGEST_GUIDE)
            throw std::logic_error("a guide walk of a guide longer than any");
        length_ = length;
        for (size_t t = 0; t < length; ++t)
        {
            guide_[t] = outward[order[t]];
            // Bulges are interior: the guide's first and last letters face genome letters.
            mayBulge_[t] = order[t] != 0 && order[t] + 1 != length;
            caps_[t] = plan.caps.empty() ? UINT8_MAX : plan.caps[t];
        }
        // The PAM's letters in the order a walk reads them going inward past
        // the letter next to it; a walk from the PAM reads them the other way.
        for (char const letter : rules.pam)
            pamSets_.push_back(minus ? complementBases(pamBases(letter)) : pamBases(letter));
        if (!rules.pamAfter)
            std::reverse(pamSets_.begin(), pamSets_.end());
        if (pamFirst_)
            std::reverse(pamSets_.begin(), pamSets_.end());
    }

    // Where each string starts in the text, and how many of its letters
    // are the stretch's; taken once the walk is over.
    std::vector<std::pair<uint64_t, uint64_t> > takeFound() { return std::move(found_); }
    uint64_t steps() const { return steps_; }

    // The walk goes a step at a time over many open strings at once, each
    // one's next rank blocks asked for a few strings ahead: the look-ups of
    // one string wait on memory, those of many overlap. The strings are
    // taken a batch at a time and the batch's children walked to their ends
    // before the next batch, so that the open strings stay few enough for
    // the cache.
    void walk()
    {
        std::vector<Node> root(1);
        root[0].rows = everyRow(rows_);
        root[0].phase = pamFirst_ ? PamFirst : InGuide;
        root[0].fewest.fill(DEAD);
        root[0].fewest[0] = 0;
        if (!pamFirst_)
            readRnaBulges(root[0]);  // a walk from inside the guide may start with one
        walkNodes(root);
    }

private:
    static constexpr uint8_t DEAD = UINT8_MAX;
    enum Phase : uint8_t
    {
        PamFirst,
        InGuide,
        PamAfter  // the PAM, read inward past the guide's letter next to it
    };

    // An open string: its rows, where it stands (on which side of the
    // plan's start, PAM letters read, stretch letters read), and the fewest
    // mismatches of an alignment with d DNA and r RNA bulges at
    // [d * rnas + r], DEAD where none is within the rules and the plan's
    // caps.
    struct Node
    {
        BothWays_s rows;
        Phase phase = InGuide;
        bool turned = false;
        uint8_t k = 0, s = 0;
        std::array<uint8_t, STATES> fewest;
    };

    void walkNodes(std::vector<Node> const & nodes)
    {
        size_t const batch = 1024, ahead = 8;
        std::vector<Node> next;
        for (size_t from = 0; from < nodes.size(); from += batch)
        {
            size_t const to = std::min(nodes.size(), from + batch);
            cancelPoint(static_cast<uint32_t>(to - from));
            next.clear();
            for (size_t i = from; i < to; ++i)
            {
                if (i + ahead < to)
                    prefetchStep(nodes[i + ahead]);
                step(nodes[i], next);
            }
            if (!next.empty())
                walkNodes(next);
        }
    }

    bool leftward(Node const & node) const { return (TURNS && node.turned) != firstLeftward_; }

    __attribute__((always_inline)) void prefetchStep(Node const & node) const
    {
        if (leftward(node))
            prefetchLeftStep(indexLF(index_), node.rows);
        else
            prefetchRightStep(reverse_, node.rows);
    }

    // The rows of the backward-read table are kept on the way left only
    // where the walk turns right after.
    bool extend(Node const & node, BothWays_s & rows, unsigned c) const
    {
        if (!leftward(node))
            return extendRight(reverse_, rows_, rows, Dna(c));
        if (TURNS && !node.turned)
            return extendLeftBoth(indexLF(index_), rows_, rows, Dna(c));
        return extendLeft(indexLF(index_), rows_, rows, Dna(c));
    }

    // The letter a string of one occurrence goes on with in the walk's
    // direction; 4 for more rows, or none at the text's end.
    unsigned onlyLetter(Node const & node) const
    {
        BothWays_s const & rows = node.rows;
        if (!leftward(node))
            return rows.j2 == rows.j1 + 1 ? letterBeforeRow(reverse_, rows.j1) : 4;
        return rows.i2 == rows.i1 + 1 ? letterBeforeRow(indexLF(index_), rows.i1) : 4;
    }

    // Past the plan's cap: `edits` after a move that reads guide letter t
    // of the walk's order, or a DNA bulge before it.
    bool overCap(unsigned edits, size_t t) const { return edits > caps_[t]; }

    void step(Node const & node, std::vector<Node> & next)
    {
        ++steps_;
        if (node.phase == InGuide)
            stepGuide(node, next);
        else
            stepPam(node, next);
    }

    // The last side: the walk has turned, or never turns.
    bool lastSide(Node const & node) const { return !TURNS || node.turned; }

    // The side after the first: only the alignments that read it whole go
    // on, and the string now grows on its other end.
    void turn(Node & node, size_t firstSide) const
    {
        for (size_t d = 0; d < dnas(); ++d)
            for (size_t r = 0; r < rnas(); ++r)
                if (readBy(node.s, d, r) != firstSide)
                    node.fewest[d * rnas() + r] = DEAD;
        node.turned = true;
        node.phase = InGuide;
        node.k = 0;
        readRnaBulges(node);
    }

    void stepPam(Node const & node, std::vector<Node> & next)
    {
        if (node.k == pamSets_.size())
        {
            if (node.phase == PamAfter && lastSide(node))
            {
                locate(node.rows, node.s);
                return;
            }
            Node guide = node;
            if (node.phase == PamAfter)
                turn(guide, firstSide_);
            else
                guide.phase = InGuide;
            stepGuide(guide, next);
            return;
        }
        for (unsigned c = 0; c < 4; ++c)
            if (pamSets_[node.k] & (1u << c))
            {
                Node child = node;
                if (extend(node, child.rows, c))
                {
                    ++child.k;
                    next.push_back(child);
                }
            }
    }

    // The counts of DNA and RNA bulges a node keeps, known when compiled
    // for a walk without bulges.
    size_t dnas() const { return STATES == 1 ? 1 : dnas_; }
    size_t rnas() const { return STATES == 1 ? 1 : rnas_; }

    // Guide letters an alignment with d DNA and r RNA bulges has read when
    // it has read s stretch letters.
    static size_t readBy(size_t s, size_t d, size_t r) { return s + r - d; }

    // Guide letters read where the node's side ends.
    size_t sideEnd(Node const & node) const { return lastSide(node) ? length_ : firstSide_; }

    // A string where some alignment has read the whole guide is a site's
    // stretch (the far end is free): located, or its PAM read next. The
    // string goes on while other alignments have guide letters to read,
    // but not past a PAM read already: its occurrences would be some of
    // the string's own, with the same PAMs. Where an alignment has read
    // the first side whole, the string turns: after the PAM where that side
    // ends at it.
    void stepGuide(Node const & node, std::vector<Node> & next)
    {
        size_t const end = sideEnd(node);
        bool whole = false, goesOn = false;
        for (size_t d = 0; d < dnas(); ++d)
            for (size_t r = 0; r < rnas(); ++r)
                if (node.fewest[d * rnas() + r] != DEAD)
                    (readBy(node.s, d, r) == end ? whole : goesOn) = true;
        bool const last = lastSide(node);
        bool const pamRead = pamFirst_ || (node.turned && !plan_.outwardFirst);
        if (whole)
        {
            if (last && pamRead)
                locate(node.rows, node.s);
            else if (last || !plan_.outwardFirst)
            {
                Node pam = node;
                pam.phase = PamAfter;
                pam.k = 0;
                if (!last)
                    for (size_t i = 0; i < pam.fewest.size(); ++i)
                        if (readBy(pam.s, i / rnas(), i % rnas()) != end)
                            pam.fewest[i] = DEAD;
                stepPam(pam, next);
            }
            else
            {
                Node turned = node;
                turn(turned, end);
                stepGuide(turned, next);
            }
        }
        if (!goesOn || (whole && last && pamRead))
            return;
        // A string of one occurrence goes on with one letter only.
        unsigned const only = onlyLetter(node);
        for (unsigned c = 0; c < 4; ++c)
        {
            if (only < 4 && c != only)
                continue;
            Node child;
            child.phase = InGuide;
            child.turned = node.turned;
            child.s = static_cast<uint8_t>(node.s + 1);
            child.rows = node.rows;
            if (readLetter(node, c, child, end) && extend(node, child.rows, c))
                next.push_back(child);
        }
    }

    // The child's fewest mismatches once the string has one more letter,
    // c: a pair of it with the next guide letter, or a DNA bulge of it;
    // then RNA bulges, which read guide letters without one. Bulges are
    // interior: the guide's first and last letters face genome letters.
    // False when no alignment goes on.
    bool readLetter(Node const & node, unsigned c, Node & child, size_t end) const
    {
        child.fewest.fill(DEAD);
        bool any = false;
        for (size_t d = 0; d < dnas(); ++d)
            for (size_t r = 0; r < rnas(); ++r)
            {
                unsigned const m = node.fewest[d * rnas() + r];
                size_t const a = readBy(node.s, d, r);
                if (m == DEAD || a == end)
                    continue;
                unsigned const edits = m + static_cast<unsigned>(d + r);
                unsigned const mismatch = c == guide_[a] ? 0 : 1;
                if (m + mismatch <= rules_.mismatches && !overCap(edits + mismatch, a))
                    any |= lower(child, d, r, m + mismatch);
                if (a >= 1 && d + 1 < dnas() && !overCap(edits + 1, a))
                    any |= lower(child, d + 1, r, m);
            }
        if (any && STATES > 1)
            readRnaBulges(child);
        return any;
    }

    bool lower(Node & node, size_t d, size_t r, unsigned m) const
    {
        uint8_t & cell = node.fewest[d * rnas() + r];
        if (m >= cell)
            return false;
        cell = static_cast<uint8_t>(m);
        return true;
    }

    // RNA bulges at the guide letters next to be read, within the side.
    void readRnaBulges(Node & node) const
    {
        size_t const end = sideEnd(node);
        for (size_t d = 0; d < dnas(); ++d)
            for (size_t r = 0; r + 1 < rnas(); ++r)
            {
                unsigned const m = node.fewest[d * rnas() + r];
                size_t const a = readBy(node.s, d, r);
                if (m != DEAD && a < end && mayBulge_[a] && !overCap(m + static_cast<unsigned>(d + r) + 1, a))
                    lower(node, d, r + 1, m);
            }
    }

    void locate(BothWays_s const & rows, uint64_t stretch)
    {
        for (TIndexSize row = rows.i1; row < rows.i2; ++row)
        {
            uint64_t pos;
            if (!locateRow(index_, row, pos))
                throw DamagedIndexError();
            found_.emplace_back(pos, stretch);
            if (found_.size() > limit_)
                throw TooManyOccurrencesError();
        }
    }

    TIndex const & index_;
    TSearchLF const & reverse_;
    GuideRules_s const & rules_;
    WalkPlan_s const plan_;
    TIndexSize const rows_;
    uint64_t const limit_;
    size_t const dnas_, rnas_;
    bool firstLeftward_ = true, turns_ = false, pamFirst_ = false;
    size_t firstSide_ = 0;
    uint64_t steps_ = 0;
    std::vector<uint8_t> pamSets_;
    // By the guide letters in the walk's order, in place: read at every step.
    size_t length_ = 0;
    std::array<uint8_t, LONGEST_GUIDE> guide_{}, mayBulge_{}, caps_{};
    std::vector<std::pair<uint64_t, uint64_t> > found_;
};

// The walk of one plan, with room for the rules' bulges; its steps added
// to `steps` where given.
std::vector<std::pair<uint64_t, uint64_t> > walkPlan(OpenedIndex_s const & searched, std::string const & guide,
                                                     WalkPlan_s const & plan, GuideRules_s const & rules,
                                                     uint64_t limit, uint64_t * steps = nullptr)
{
    auto const run = [&](auto && walk) {
        walk.walk();
        if (steps != nullptr)
            *steps += walk.steps();
        return walk.takeFound();
    };
    // A node's size known when compiled: smaller nodes for the usual limits.
    size_t const states = (rules.dnaBulges + 1) * (rules.rnaBulges + 1);
    bool const turns = (plan.outwardFirst ? guide.size() - plan.from : plan.from) < guide.size();
    if (states == 1)
        return turns ? run(GuideWalk<1, true>(searched, guide, plan, rules, limit))
                     : run(GuideWalk<1, false>(searched, guide, plan, rules, limit));
    if (states <= 4)
        return turns ? run(GuideWalk<4, true>(searched, guide, plan, rules, limit))
                     : run(GuideWalk<4, false>(searched, guide, plan, rules, limit));
    size_t const most = (MOST_BULGES + 1) * (MOST_BULGES + 1);
    return turns ? run(GuideWalk<most, true>(searched, guide, plan, rules, limit))
                 : run(GuideWalk<most, false>(searched, guide, plan, rules, limit));
}

// Walk nodes a plan is expected to open: the strings its paths spell, by
// edits (a letter read as itself or as one of three others), each counted
// where a random text of the index's length holds it, summed over the
// guide's letters; `rows` the expected rows when the guide's first letter
// is read.
double expectedNodes(size_t letters, unsigned edits, double rows, size_t capped, unsigned cap)
{
    std::vector<double> paths(edits + 1, 0.0);
    paths[0] = 1;
    double nodes = 0;
    for (size_t a = 1; a <= letters; ++a)
    {
        for (unsigned e = edits; e >= 1; --e)
            paths[e] += 3 * paths[e - 1];
        if (a <= capped)
            for (unsigned e = cap + 1; e <= edits; ++e)
                paths[e] = 0;
        rows /= 4;
        double spelt = 0;
        for (double const count : paths)
            spelt += count;
        nodes += spelt * -std::expm1(-rows);
    }
    return nodes;
}

double pamRowsOf(GuideRules_s const & rules, uint64_t letters)
{
    double rows = static_cast<double>(letters);
    for (char const letter : rules.pam)
        rows *= __builtin_popcount(pamBases(letter)) / 4.0;
    return rows;
}

unsigned editsOf(GuideRules_s const & rules)
{
    return rules.mismatches + rules.dnaBulges + rules.rnaBulges;
}

// The order a search reads the pieces in: its start, those beyond it on
// its first side, then the rest.
std::vector<size_t> pieceOrder(size_t pieces, GuideSearchOrder_s const & search)
{
    std::vector<size_t> order;
    if (search.outwardFirst)
    {
        for (size_t q = search.start; q < pieces; ++q)
            order.push_back(q);
        for (size_t q = search.start; q-- > 0;)
            order.push_back(q);
    }
    else
    {
        for (size_t q = search.start + 1; q-- > 0;)
            order.push_back(q);
        for (size_t q = search.start + 1; q < pieces; ++q)
            order.push_back(q);
    }
    return order;
}

// A search of a scheme as a walk on one strand: its caps by the guide
// letters in the order it reads them.
WalkPlan_s schemePlan(char strand, GuideScheme_s const & scheme, GuideSearchOrder_s const & search)
{
    std::vector<size_t> starts = {0};  // each piece's first letter, outward
    for (size_t const piece : scheme.pieces)
        starts.push_back(starts.back() + piece);
    WalkPlan_s plan;
    plan.strand = strand;
    plan.outwardFirst = search.outwardFirst;
    plan.from = search.outwardFirst ? starts[search.start] : starts[search.start + 1];
    std::vector<size_t> const order = pieceOrder(scheme.pieces.size(), search);
    for (size_t t = 0; t < order.size(); ++t)
        plan.caps.insert(plan.caps.end(), scheme.pieces[order[t]], static_cast<uint8_t>(search.caps[t]));
    return plan;
}

// The two walks of a split as a scheme of two pieces (one walk, from the
// PAM and uncapped, where the split has none).
GuideScheme_s splitScheme(size_t guideLength, unsigned edits, GuideSplit_s const & split)
{
    if (split.near == 0 || split.near >= guideLength || split.nearCap >= edits)
        return GuideScheme_s{{guideLength}, {GuideSearchOrder_s{0, true, {edits}}}};
    return GuideScheme_s{{split.near, guideLength - split.near},
                         {GuideSearchOrder_s{0, true, {split.nearCap, edits}},
                          GuideSearchOrder_s{1, false, {edits - 1 - split.nearCap, edits}}}};
}

// Strings a walk of a search is expected to go down, as expectedNodes
// counts them: its paths by edits over the letters it reads in its order,
// guide letters under their caps and PAM letters exact, each path counted
// where a random text of the index's length holds it.
double expectedStrings(WalkPlan_s const & plan, GuideRules_s const & rules, uint64_t letters, size_t guideLength)
{
    unsigned const edits = editsOf(rules);
    size_t const firstSide = plan.outwardFirst ? guideLength - plan.from : plan.from;
    size_t const pamAt = plan.from == 0 && plan.outwardFirst ? 0 : !plan.outwardFirst ? firstSide : guideLength;
    std::vector<double> paths(edits + 1, 0.0);
    paths[0] = 1;
    double rows = static_cast<double>(letters), nodes = 0;
    auto const count = [&]() {
        double spelt = 0;
        for (double const c : paths)
            spelt += c;
        nodes += spelt * -std::expm1(-rows);
    };
    for (size_t t = 0; t <= guideLength; ++t)
    {
        if (t == pamAt)
            for (char const letter : rules.pam)
            {
                rows *= __builtin_popcount(pamBases(letter)) / 4.0;
                count();
            }
        if (t == guideLength)
            break;
        for (unsigned e = edits; e >= 1; --e)
            paths[e] += 3 * paths[e - 1];
        for (unsigned e = plan.caps[t] + 1u; e <= edits; ++e)
            paths[e] = 0;
        rows /= 4;
        count();
    }
    return nodes;
}

double expectedStrings(GuideScheme_s const & scheme, GuideRules_s const & rules, uint64_t letters)
{
    size_t guideLength = 0;
    for (size_t const piece : scheme.pieces)
        guideLength += piece;
    double strings = 0;
    for (GuideSearchOrder_s const & search : scheme.searches)
        strings += expectedStrings(schemePlan('+', scheme, search), rules, letters, guideLength);
    return strings;
}

// Every way `edits` edits fall on `pieces` pieces (fewer are admitted
// wherever as many are).
std::vector<std::vector<unsigned> > editFalls(size_t pieces, unsigned edits)
{
    std::vector<std::vector<unsigned> > falls;
    std::vector<unsigned> fall(pieces, 0);
    auto const place = [&](auto const & self, size_t piece, unsigned left) -> void {
        if (piece + 1 == pieces)
        {
            fall[piece] = left;
            falls.push_back(fall);
            return;
        }
        for (unsigned e = 0; e <= left; ++e)
        {
            fall[piece] = e;
            self(self, piece + 1, left - e);
        }
    };
    place(place, 0, edits);
    return falls;
}

bool admits(std::vector<size_t> const & order, std::vector<unsigned> const & caps, std::vector<unsigned> const & fall)
{
    unsigned sum = 0;
    for (size_t t = 0; t < order.size(); ++t)
        if ((sum += fall[order[t]]) > caps[t])
            return false;
    return true;
}

// A scheme over pieces of these lengths, built as a cover: from every
// search of every start and side, none taken yet and none with edits
// before its last piece, the cap (or search) that admits the most ways
// the edits fall not yet admitted for the fewest strings is raised (or
// taken), one at a time, until every way is admitted; then caps are
// lowered where the rest still admit every way, and searches no longer
// needed dropped. `strings`: the strings it is expected to go down.
GuideScheme_s coverScheme(std::vector<size_t> const & pieceLengths, GuideRules_s const & rules, uint64_t letters,
                          double & strings)
{
    unsigned const edits = editsOf(rules);
    size_t const pieces = pieceLengths.size();
    size_t guideLength = 0;
    for (size_t const piece : pieceLengths)
        guideLength += piece;
    GuideScheme_s scheme{pieceLengths, {}};
    for (size_t start = 0; start < pieces; ++start)
        for (bool const outwardFirst : {true, false})
        {
            std::vector<unsigned> caps(pieces, 0);
            caps.back() = edits;
            scheme.searches.push_back(GuideSearchOrder_s{start, outwardFirst, caps});
        }
    size_t const searches = scheme.searches.size();
    std::vector<std::vector<unsigned> > const falls = editFalls(pieces, edits);
    std::vector<std::vector<size_t> > orders;
    for (GuideSearchOrder_s const & search : scheme.searches)
        orders.push_back(pieceOrder(pieces, search));
    std::map<std::pair<size_t, std::vector<unsigned> >, double> known;
    auto const cost = [&](size_t s, std::vector<unsigned> const & caps) {
        auto const at = known.find({s, caps});
        if (at != known.end())
            return at->second;
        GuideSearchOrder_s search = scheme.searches[s];
        search.caps = caps;
        double const c = expectedStrings(schemePlan('+', scheme, search), rules, letters, guideLength);
        known[{s, caps}] = c;
        return c;
    };
    std::vector<bool> taken(searches, false);
    std::vector<unsigned> admitting(falls.size(), 0);
    size_t left = falls.size();
    while (left > 0)
    {
        double bestRatio = 0;
        size_t bestSearch = searches;
        std::vector<unsigned> bestCaps;
        for (size_t s = 0; s < searches; ++s)
            for (size_t t = 0; t < pieces; ++t)
            {
                std::vector<unsigned> caps = scheme.searches[s].caps;
                if (t + 1 < pieces)  // else: the search taken as it is
                {
                    if (caps[t] >= caps.back())
                        continue;
                    ++caps[t];
                    for (size_t q = t + 1; q < pieces; ++q)
                        caps[q] = std::max(caps[q], caps[t]);
                }
                else if (taken[s])
                    continue;
                size_t newly = 0;
                for (size_t f = 0; f < falls.size(); ++f)
                    newly += admitting[f] == 0 && admits(orders[s], caps, falls[f]);
                if (newly == 0)
                    continue;
                double const added = cost(s, caps) - (taken[s] ? cost(s, scheme.searches[s].caps) : 0.0);
                double const ratio = added / static_cast<double>(newly);
                if (bestSearch == searches || ratio < bestRatio)
                    bestRatio = ratio, bestSearch = s, bestCaps = caps;
            }
        if (bestSearch == searches)
            break;
        for (size_t f = 0; f < falls.size(); ++f)
        {
            bool const before = taken[bestSearch] && admits(orders[bestSearch], scheme.searches[bestSearch].caps, falls[f]);
            bool const after = admits(orders[bestSearch], bestCaps, falls[f]);
            if (before != after)
            {
                left -= admitting[f] == 0 ? 1 : 0;
                admitting[f] += after ? 1u : 0u;
                admitting[f] -= before ? 1u : 0u;
                left += admitting[f] == 0 ? 1 : 0;
            }
        }
        taken[bestSearch] = true;
        scheme.searches[bestSearch].caps = bestCaps;
    }
    // Lowered where the rest admit what a cap gives up, the most strings first.
    for (bool lowered = true; lowered;)
    {
        lowered = false;
        double gain = 0;
        size_t bestSearch = 0;
        std::vector<unsigned> bestCaps;
        for (size_t s = 0; s < searches; ++s)
            for (size_t t = 0; taken[s] && t + 1 < pieces; ++t)
            {
                std::vector<unsigned> caps = scheme.searches[s].caps;
                if (caps[t] == 0)
                    continue;
                --caps[t];
                for (size_t q = 0; q < t; ++q)
                    caps[q] = std::min(caps[q], caps[t]);
                double const saved = cost(s, scheme.searches[s].caps) - cost(s, caps);
                if (saved <= gain)
                    continue;
                bool may = true;
                for (size_t f = 0; f < falls.size() && may; ++f)
                    may = !(admitting[f] == 1 && admits(orders[s], scheme.searches[s].caps, falls[f]) &&
                            !admits(orders[s], caps, falls[f]));
                if (may)
                    gain = saved, bestSearch = s, bestCaps = caps;
            }
        if (gain > 0)
        {
            for (size_t f = 0; f < falls.size(); ++f)
            {
                admitting[f] += admits(orders[bestSearch], bestCaps, falls[f]) ? 1u : 0u;
                admitting[f] -= admits(orders[bestSearch], scheme.searches[bestSearch].caps, falls[f]) ? 1u : 0u;
            }
            scheme.searches[bestSearch].caps = bestCaps;
            lowered = true;
        }
    }
    // The costliest searches first: dropped where the others admit what they do.
    std::vector<size_t> byCost;
    for (size_t s = 0; s < searches; ++s)
        if (taken[s])
            byCost.push_back(s);
    std::stable_sort(byCost.begin(), byCost.end(), [&](size_t x, size_t y) {
        return cost(x, scheme.searches[x].caps) > cost(y, scheme.searches[y].caps);
    });
    for (size_t const s : byCost)
    {
        bool needed = false;
        for (size_t f = 0; f < falls.size() && !needed; ++f)
            needed = admitting[f] == 1 && admits(orders[s], scheme.searches[s].caps, falls[f]);
        if (needed)
            continue;
        taken[s] = false;
        for (size_t f = 0; f < falls.size(); ++f)
            admitting[f] -= admits(orders[s], scheme.searches[s].caps, falls[f]) ? 1u : 0u;
    }
    GuideScheme_s chosen{pieceLengths, {}};
    strings = 0;
    for (size_t s = 0; s < searches; ++s)
        if (taken[s])
        {
            chosen.searches.push_back(scheme.searches[s]);
            strings += cost(s, scheme.searches[s].caps);
        }
    return chosen;
}

// Every way to cut a guide into `pieces` pieces of `shortest` letters or more.
void pieceLengthsOf(std::vector<std::vector<size_t> > & cuts, std::vector<size_t> & cut, size_t left, size_t pieces,
                    size_t shortest)
{
    if (pieces == 1)
    {
        cut.push_back(left);
        cuts.push_back(cut);
        cut.pop_back();
        return;
    }
    for (size_t piece = shortest; piece + shortest * (pieces - 1) <= left; ++piece)
    {
        cut.push_back(piece);
        pieceLengthsOf(cuts, cut, left - piece, pieces - 1, shortest);
        cut.pop_back();
    }
}

// The walks of one guide on one strand. Without the backward-read text's
// table every walk goes leftward: the PAM first where it stands on the
// right, else last. With it, the scheme given, or the two walks of the
// split given, or the likeliest of those.
std::vector<WalkPlan_s> walkPlans(char strand, size_t guideLength, GuideRules_s const & rules, uint64_t letters,
                                  bool bothWays, GuideSplit_s const * split)
{
    if (!bothWays)
    {
        WalkPlan_s plan;
        plan.strand = strand;
        plan.outwardFirst = (strand == '+') == rules.pamAfter;
        plan.from = plan.outwardFirst ? 0 : guideLength;
        return {plan};
    }
    // A scheme measured on guides of another length cuts other pieces.
    size_t schemeLength = 0;
    for (size_t const piece : split != nullptr ? split->scheme.pieces : std::vector<size_t>())
        schemeLength += piece;
    bool const fits = split != nullptr && (split->scheme.searches.empty() || schemeLength == guideLength);
    GuideSplit_s const chosen = fits ? *split : likelySplits(guideLength, rules, letters, 1).front();
    GuideScheme_s const scheme =
        chosen.scheme.searches.empty() ? splitScheme(guideLength, editsOf(rules), chosen) : chosen.scheme;
    std::vector<WalkPlan_s> plans;
    for (GuideSearchOrder_s const & search : scheme.searches)
        plans.push_back(schemePlan(strand, scheme, search));
    return plans;
}

bool siteBefore(GuideSite_s const & x, GuideSite_s const & y)
{
    return std::tie(x.record, x.start, x.strand, x.pamStart) < std::tie(y.record, y.start, y.strand, y.pamStart);
}

}  // namespace

GuideScheme_s schemeOver(std::vector<size_t> const & pieces, GuideRules_s const & rules, uint64_t letters)
{
    double strings = 0;
    return coverScheme(pieces, rules, letters, strings);
}

bool schemeCoversEveryEdit(GuideScheme_s const & scheme, unsigned edits)
{
    size_t const pieces = scheme.pieces.size();
    for (GuideSearchOrder_s const & search : scheme.searches)
        if (search.start >= pieces || search.caps.size() != pieces)
            return false;
    for (std::vector<unsigned> const & fall : editFalls(pieces, edits))
    {
        bool admitted = false;
        for (size_t s = 0; s < scheme.searches.size() && !admitted; ++s)
            admitted = admits(pieceOrder(pieces, scheme.searches[s]), scheme.searches[s].caps, fall);
        if (!admitted)
            return false;
    }
    return true;
}

std::vector<PlannedScheme_s> plannedSchemes(size_t guideLength, GuideRules_s const & rules, uint64_t letters)
{
    // Planned once for each guide length and limits: the searches of every
    // guide and shard take the same.
    using Key = std::tuple<size_t, unsigned, unsigned, unsigned, std::string, uint64_t>;
    static std::mutex mutex;
    static std::map<Key, std::vector<PlannedScheme_s> > planned;
    Key const key{guideLength, rules.mismatches, rules.dnaBulges, rules.rnaBulges, rules.pam, letters};
    {
        std::lock_guard<std::mutex> const lock(mutex);
        auto const found = planned.find(key);
        if (found != planned.end())
            return found->second;
    }
    unsigned const edits = editsOf(rules);
    std::vector<PlannedScheme_s> schemes;
    if (edits >= 2 && edits <= MOST_PLANNED_EDITS)
    {
        GuideSplit_s const split = likelySplits(guideLength, rules, letters, 1, false).front();
        double const twoWalks = expectedStrings(splitScheme(guideLength, edits, split), rules, letters);
        for (size_t pieces = 3; pieces <= MOST_PIECES; ++pieces)
        {
            std::vector<std::vector<size_t> > cuts;
            std::vector<size_t> cut;
            pieceLengthsOf(cuts, cut, guideLength, pieces, SHORTEST_PIECE);
            // Long guides have many cuts: an even sample of them, to plan in
            // a fraction of a second.
            size_t const stride = (cuts.size() + MOST_CUTS_PLANNED - 1) / MOST_CUTS_PLANNED;
            for (size_t c = 0; c < cuts.size(); c += stride)
            {
                std::vector<size_t> const & lengths = cuts[c];
                double strings = 0;
                GuideScheme_s scheme = coverScheme(lengths, rules, letters, strings);
                schemes.push_back(PlannedScheme_s{std::move(scheme), strings / twoWalks});
            }
        }
        std::stable_sort(schemes.begin(), schemes.end(),
                         [](PlannedScheme_s const & x, PlannedScheme_s const & y) { return x.share < y.share; });
        if (schemes.size() > PLANNED_SCHEMES)
            schemes.resize(PLANNED_SCHEMES);
    }
    std::lock_guard<std::mutex> const lock(mutex);
    planned[key] = schemes;
    return schemes;
}

std::vector<GuideSplit_s> likelySplits(size_t guideLength, GuideRules_s const & rules, uint64_t letters, size_t count,
                                       bool schemes)
{
    unsigned const edits = editsOf(rules);
    double const pamRows = pamRowsOf(rules, letters);
    std::vector<std::pair<double, GuideSplit_s> > costs = {
        {expectedNodes(guideLength, edits, pamRows, 0, edits), GuideSplit_s()}};
    for (size_t near = 1; near < guideLength && edits >= 1; ++near)
        for (unsigned nearCap = 0; nearCap < edits; ++nearCap)
            costs.push_back({expectedNodes(guideLength, edits, pamRows, near, nearCap) +
                                 expectedNodes(guideLength, edits, static_cast<double>(letters), guideLength - near,
                                               edits - 1 - nearCap),
                             GuideSplit_s{near, nearCap, GuideScheme_s()}});
    std::stable_sort(costs.begin(), costs.end(),
                     [](auto const & x, auto const & y) { return x.first < y.first; });
    std::vector<GuideSplit_s> splits;
    // A scheme is taken unmeasured where it is expected to go down clearly
    // fewer strings, and only with bulges: without them, on the 3.1 Gbp
    // text, schemes of 0.76 and 0.93 of the two walks' steps took as long
    // or longer (a step of theirs costs more), and planning costs a run
    // of small limits more than it saves.
    bool const bulges = rules.dnaBulges + rules.rnaBulges > 0;
    std::vector<PlannedScheme_s> const planned =
        schemes && bulges ? plannedSchemes(guideLength, rules, letters) : std::vector<PlannedScheme_s>();
    if (!planned.empty() && planned.front().share <= UNMEASURED_SCHEME_SHARE)
        splits.push_back(GuideSplit_s{0, 0, planned.front().scheme});
    for (size_t i = 0; i < costs.size() && splits.size() < count; ++i)
        splits.push_back(costs[i].second);
    return splits;
}

uint64_t guideWalkSteps(std::string const & guide, GuideRules_s const & rules, OpenedIndex_s const & searched,
                        GuideSplit_s const * split)
{
    uint64_t const letters = length(indexText(searched.index));
    uint64_t steps = 0;
    for (char const strand : {'+', '-'})
        for (WalkPlan_s const & plan : walkPlans(strand, guide.size(), rules, letters, searched.hasReverse, split))
            walkPlan(searched, guide, plan, rules, rules.maxSites * 8 + 1000, &steps);
    return steps;
}

GuideSplit_s fewestStepsSplit(std::vector<std::string> const & guides, GuideRules_s const & rules,
                              OpenedIndex_s const & searched, size_t tried, size_t schemesTried)
{
    uint64_t const letters = length(indexText(searched.index));
    std::vector<GuideSplit_s> splits = likelySplits(guides.front().size(), rules, letters, tried, false);
    size_t const twoWalks = splits.size();
    std::vector<PlannedScheme_s> const planned = schemesTried > 0 && searched.hasReverse
                                                     ? plannedSchemes(guides.front().size(), rules, letters)
                                                     : std::vector<PlannedScheme_s>();
    for (size_t i = 0; i < planned.size() && i < schemesTried; ++i)
        splits.push_back(GuideSplit_s{0, 0, planned[i].scheme});
    GuideSplit_s best = splits.front(), bestScheme;
    uint64_t fewest = UINT64_MAX, fewestScheme = UINT64_MAX;
    for (size_t i = 0; i < splits.size(); ++i)
    {
        uint64_t steps = 0;
        try
        {
            for (std::string const & guide : guides)
                steps += guideWalkSteps(guide, rules, searched, &splits[i]);
        }
        catch (TooManyOccurrencesError const &)
        {
            continue;  // the search itself says so, whatever the split
        }
        if (i < twoWalks && steps < fewest)
            fewest = steps, best = splits[i];
        else if (i >= twoWalks && steps < fewestScheme)
            fewestScheme = steps, bestScheme = splits[i];
    }
    // A step of a scheme's walks costs more: more of them read strings of
    // many rows, from the start inside the guide on, and keep both ends'
    // rows. On the 3.1 Gbp text, without bulges, the measured scheme of
    // 0.76 and 0.93 of the steps took as long as the two walks, with bulges
    // 0.68 of the steps took 0.59 of the time: a scheme is taken where it
    // goes down far fewer strings.
    if (fewestScheme != UINT64_MAX &&
        (fewest == UINT64_MAX || static_cast<double>(fewestScheme) < MEASURED_SCHEME_SHARE * static_cast<double>(fewest)))
        return bestScheme;
    return best;
}

std::string pamProblem(std::string const & pam)
{
    if (pam.empty() || pam.size() > LONGEST_PAM)
        return "a PAM has 1 to " + std::to_string(LONGEST_PAM) + " letters, not " + std::to_string(pam.size());
    for (size_t i = 0; i < pam.size(); ++i)
        if (pamBases(pam[i]) == 0)
            return std::string("letter ") + std::to_string(i + 1) + " of the PAM, '" + pam[i] +
                   "', is not an IUPAC nucleotide code";
    return "";
}

bool alignNextToPam(SiteAlignment_s & alignment, std::string const & guideOutward, std::string const & site,
                    GuideRules_s const & rules)
{
    if (guideOutward.empty())
        return false;
    AlignmentTable table(guideOutward, site, rules);
    if (!table.rest(0, 0, 0, 0, 0).reachable())
        return false;
    table.spell(alignment);
    return true;
}

namespace {

// Whether the text holds, at a string a walk located (its start in the
// joined text and its stretch letters, the PAM's beside them), a string the
// walk admits: the PAM's letters and the guide within the rules, read as
// the walk reads them (a masked letter as the A the index holds, records
// joined). Of an intact index every located string does; one that does not
// is the index's damage, not a site to leave out.
bool locatedStringHolds(String<Dna> const & text, uint64_t start, uint64_t stretch, char strand,
                        std::string const & guide, GuideRules_s const & rules)
{
    uint64_t const p = rules.pam.size();
    if (start > length(text) || stretch + p > length(text) - start)
        return false;
    std::string letters;
    appendLetters(letters, begin(text, Standard()) + start, stretch + p);
    if (strand == '-')
        letters = reverseComplementLetters(letters);
    // On the site's strand: the stretch then the PAM for a PAM after it, else the PAM first.
    std::string const pam = rules.pamAfter ? letters.substr(stretch) : letters.substr(0, p);
    std::string outward = rules.pamAfter ? letters.substr(0, stretch) : letters.substr(p);
    std::string guideOutward = guide;
    if (rules.pamAfter)
    {
        std::reverse(outward.begin(), outward.end());
        std::reverse(guideOutward.begin(), guideOutward.end());
    }
    for (size_t i = 0; i < p; ++i)
        if ((pamBases(rules.pam[i]) & (1 << baseCode(pam[i]))) == 0)
            return false;
    SiteAlignment_s alignment;
    return alignNextToPam(alignment, guideOutward, outward, rules);
}

}  // namespace

void findGuideSites(std::vector<GuideSite_s> & sites, std::string const & guide, GuideRules_s const & rules,
                    OpenedIndex_s const & searched, uint32_t firstRecord, GuideSplit_s const * split)
{
    CancelScope const cancel(rules.cancel);
    TIndex const & index = searched.index;
    RecordTable_s const & records = searched.records;
    uint64_t const textLength = length(indexText(index));
    uint64_t const limit = rules.maxSites * 8 + 1000;  // strings, several per site
    size_t const from = sites.size();
    int64_t const p = static_cast<int64_t>(rules.pam.size());
    for (char const strand : {'+', '-'})
    {
        // PAM starts in the forward text: after the stretch where the PAM is
        // the string's last letters in the text, at its start where its first.
        bool const pamAtRight = (strand == '+') == rules.pamAfter;
        std::vector<uint64_t> pamStarts;
        for (WalkPlan_s const & plan : walkPlans(strand, guide.size(), rules, textLength, searched.hasReverse, split))
            for (auto const & found : walkPlan(searched, guide, plan, rules, limit))
            {
                if (!locatedStringHolds(indexText(index), found.first, found.second, strand, guide, rules))
                    throw DamagedIndexError();
                pamStarts.push_back(pamAtRight ? found.first + found.second : found.first);
            }
        std::sort(pamStarts.begin(), pamStarts.end());
        pamStarts.erase(std::unique(pamStarts.begin(), pamStarts.end()), pamStarts.end());
        CancelPoll poll;
        for (uint64_t const pamStart : pamStarts)
        {
            poll.step();
            if (pamStart + static_cast<uint64_t>(p) > textLength)
                throw DamagedIndexError();
            size_t const record = recordAt(records, pamStart);
            RecordLetters const letters(index, records, record, false);
            GuideSite_s site;
            if (siteAt(site, letters, static_cast<int64_t>(pamStart - records.records[record].start),
                       strand, guide, rules))
            {
                site.record = static_cast<uint32_t>(firstRecord + record);
                sites.push_back(std::move(site));
            }
        }
    }
    // Sites across a circular record's origin, which the joined text does
    // not hold in one piece: every PAM near the origin, read around it.
    int64_t const widest = static_cast<int64_t>(guide.size() + rules.dnaBulges) + p;
    for (size_t record = 0; record < records.records.size(); ++record)
    {
        SequenceRecord_s const & held = records.records[record];
        if (!held.circular || static_cast<int64_t>(held.length) < widest)
            continue;  // shorter than a site: none crosses its origin once
        RecordLetters const letters(index, records, record, true);
        int64_t const length = static_cast<int64_t>(held.length);
        std::vector<GuideSite_s> across;
        for (char const strand : {'+', '-'})
            for (int64_t pamStart = length - widest; pamStart < length + widest; ++pamStart)
            {
                GuideSite_s site;
                if (!siteAt(site, letters, pamStart, strand, guide, rules) || site.end <= held.length)
                    continue;
                site.record = static_cast<uint32_t>(firstRecord + record);
                across.push_back(std::move(site));
            }
        // A record shorter than two sites reads some PAMs twice.
        std::sort(across.begin(), across.end(), siteBefore);
        across.erase(std::unique(across.begin(), across.end(),
                                 [](GuideSite_s const & x, GuideSite_s const & y) {
                                     return x.strand == y.strand && x.pamStart == y.pamStart;
                                 }),
                     across.end());
        for (GuideSite_s & site : across)
            sites.push_back(std::move(site));
    }
    if (sites.size() - from > rules.maxSites)
        throw TooManyOccurrencesError();
    std::sort(sites.begin() + static_cast<std::ptrdiff_t>(from), sites.end(), siteBefore);
}
