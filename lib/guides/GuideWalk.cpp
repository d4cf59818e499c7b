#include "guides/GuideWalk.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <type_traits>

#include "guides/GuidePam.h"
#include "index/BothWays.h"
#include "index/IndexTypes.h"
#include "SearchCancel.h"

using namespace seqan;

namespace {

// The same bases on the other strand: A with T, C with G.
uint8_t complementBases(uint8_t bases)
{
    return static_cast<uint8_t>(((bases & 1) << 3) | ((bases & 8) >> 3) | ((bases & 2) << 1) | ((bases & 4) >> 1));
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
// when compiled so that a walk that does not pays nothing for it; DNAS:
// the counts of DNA bulges, 0 for those of the rules, else known when
// compiled with STATES / DNAS of RNA bulges, so that the loops over them
// unroll for the usual limits. MASKS: a node keeps for each count of
// bulges the set of mismatch counts its alignments reach (bit m), not the
// fewest alone, so that a plan's fewest edits at a piece's end drop
// exactly the alignments under them and each walk finds every string its
// bounds admit (with the fewest alone, a string whose fewest fail a bound
// would be left to the walk that admits those).
template <size_t STATES, bool TURNS, size_t DNAS = 0, bool MASKS = false>
class GuideWalk
{
public:
    GuideWalk(OpenedIndex_s const & searched, std::string const & guide, WalkPlan_s const & plan,
              GuideRules_s const & rules, uint64_t limit)
        : index_(searched.index), reverse_(searched.reverse), rules_(rules), plan_(plan),
          rows_(rowCount(searched.index)), limit_(limit), dnas_(rules.dnaBulges + 1), rnas_(rules.rnaBulges + 1)
    {
        if (dnas_ * rnas_ > STATES || (DNAS != 0 && (dnas_ != DNAS || dnas_ * rnas_ != STATES)))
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
            lows_[t] = plan.lows.empty() ? 0 : plan.lows[t];
            // Mismatch counts m with m + k edits within the cap: capBits_ >> k;
            // at or over the fewest: lowBits_ >> k.
            capBits_[t] = (2u << std::min<unsigned>(caps_[t], 30)) - 1;
            lowBits_[t] = ~0u << std::min<unsigned>(lows_[t], 31);
        }
        if (MASKS && rules.mismatches >= 16)
            throw std::logic_error("a guide walk without room for its mismatch counts");
        mismatchBits_ = (2u << std::min(rules.mismatches, 30u)) - 1;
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
        root[0].fewest[0] = MASKS ? 1 : 0;
        if (!pamFirst_)
            readRnaBulges(root[0]);  // a walk from inside the guide may start with one
        walkNodes(root);
        locateRows();
    }

private:
    using Cell = typename std::conditional<MASKS, uint16_t, uint8_t>::type;
    static constexpr Cell DEAD = MASKS ? 0 : UINT8_MAX;
    enum Phase : uint8_t
    {
        PamFirst,
        InGuide,
        PamAfter  // the PAM, read inward past the guide's letter next to it
    };

    // An open string: its rows, where it stands (on which side of the
    // plan's start, PAM letters read, stretch letters read), and the fewest
    // mismatches of an alignment with d DNA and r RNA bulges at
    // [d * rnas + r] (with MASKS, the set of them), DEAD where none is
    // within the rules and the plan's bounds.
    struct Node
    {
        BothWays_s rows;
        Phase phase = InGuide;
        bool turned = false;
        uint8_t k = 0, s = 0;
        std::array<Cell, STATES> fewest;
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
    size_t dnas() const { return STATES == 1 ? 1 : DNAS != 0 ? DNAS : dnas_; }
    size_t rnas() const { return STATES == 1 ? 1 : DNAS != 0 ? STATES / DNAS : rnas_; }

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
                if (MASKS)
                {
                    unsigned const held = node.fewest[d * rnas() + r];
                    size_t const a = readBy(node.s, d, r);
                    if (held == 0 || a == end)
                        continue;
                    unsigned const k = static_cast<unsigned>(d + r);
                    unsigned const paired = (c == guide_[a] ? held : held << 1) & mismatchBits_ &
                                            (capBits_[a] >> k) & (lowBits_[a] >> k);
                    any |= join(child, d, r, paired);
                    if (a >= 1 && d + 1 < dnas())
                        any |= join(child, d + 1, r, held & (capBits_[a] >> (k + 1)));
                    continue;
                }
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

    // The mismatch counts `bits` joined to a state's; false when none.
    bool join(Node & node, size_t d, size_t r, unsigned bits) const
    {
        node.fewest[d * rnas() + r] = static_cast<Cell>(node.fewest[d * rnas() + r] | bits);
        return bits != 0;
    }

    bool lower(Node & node, size_t d, size_t r, unsigned m) const
    {
        Cell & cell = node.fewest[d * rnas() + r];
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
                if (MASKS)
                {
                    unsigned const held = node.fewest[d * rnas() + r];
                    size_t const a = readBy(node.s, d, r);
                    unsigned const k = static_cast<unsigned>(d + r + 1);
                    if (held != 0 && a < end && mayBulge_[a])
                        join(node, d, r + 1, held & (capBits_[a] >> k) & (lowBits_[a] >> k));
                    continue;
                }
                unsigned const m = node.fewest[d * rnas() + r];
                size_t const a = readBy(node.s, d, r);
                if (m != DEAD && a < end && mayBulge_[a] && !overCap(m + static_cast<unsigned>(d + r) + 1, a))
                    lower(node, d, r + 1, m);
            }
    }

    // The rows of a string that spells a site, located some at a time. Past
    // the limit, those held are located first: a damaged index says so
    // before a guide is refused for its sites, as when each row is located
    // at once.
    void locate(BothWays_s const & rows, uint64_t stretch)
    {
        for (TIndexSize row = rows.i1; row < rows.i2; ++row)
        {
            unlocated_.emplace_back(row, stretch);
            if (found_.size() + unlocated_.size() > limit_)
            {
                locateRows();
                throw TooManyOccurrencesError();
            }
            if (unlocated_.size() == LOCATED_TOGETHER)
                locateRows();
        }
    }

    // Each row's LF steps back to a row with a sampled text position (as
    // locateRow, IndexTypes.h), the rows' steps side by side and each row's
    // next look-ups asked for a round ahead: the steps of one row wait on
    // memory one after another, those of many overlap.
    void locateRows()
    {
        auto const & sparse = getFibre(indexSA(index_), FibreSparseString());
        auto const & marks = getFibre(sparse, FibreIndicators());
        auto const & samples = getFibre(sparse, FibreValues());
        TSearchLF const & lf = indexLF(index_);
        uint64_t const textLength = length(indexText(index_));
        open_.resize(unlocated_.size());
        for (size_t i = 0; i < open_.size(); ++i)
            open_[i] = i;
        for (unsigned steps = 0; steps <= FastFMIndexConfig<>::SAMPLING && !open_.empty(); ++steps)
        {
            size_t kept = 0;
            for (size_t const i : open_)
            {
                TIndexSize & row = unlocated_[i].first;
                if (getValue(marks, row))
                {
                    uint64_t const rank = getRank(marks, row);
                    if (rank == 0 || rank > length(samples))
                        throw DamagedIndexError();
                    uint64_t const pos = samples[rank - 1] + steps;
                    if (pos > textLength)
                        throw DamagedIndexError();
                    found_.emplace_back(pos, unlocated_[i].second);
                    continue;
                }
                row = lf(row);
                if (row > textLength)
                    throw DamagedIndexError();
                prefetchRankBlock(marks, row);
                prefetchRankBlock(lf.bwt, row);
                open_[kept++] = i;
            }
            open_.resize(kept);
        }
        if (!open_.empty())
            throw DamagedIndexError();
        unlocated_.clear();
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
    std::array<uint8_t, LONGEST_GUIDE> guide_{}, mayBulge_{}, caps_{}, lows_{};
    // The mismatch counts within the rules; by guide letter, those within
    // its cap and at or over its fewest edits, for no bulges.
    unsigned mismatchBits_ = 0;
    std::array<unsigned, LONGEST_GUIDE> capBits_{}, lowBits_{};
    std::vector<std::pair<uint64_t, uint64_t> > found_;
    // Rows of sites not yet located, with their stretch letters; the ones
    // still stepping back.
    static constexpr size_t LOCATED_TOGETHER = 256;
    std::vector<std::pair<TIndexSize, uint64_t> > unlocated_;
    std::vector<size_t> open_;
};

}  // namespace

// The walk of one plan, with room for the rules' bulges; its steps added
// to `steps` where given.
std::vector<std::pair<uint64_t, uint64_t> > walkPlan(OpenedIndex_s const & searched, std::string const & guide,
                                                     WalkPlan_s const & plan, GuideRules_s const & rules,
                                                     uint64_t limit, uint64_t * steps)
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
    // The sets of mismatch counts only where the plan has fewest edits.
    bool const lows = std::any_of(plan.lows.begin(), plan.lows.end(), [](uint8_t low) { return low > 0; });
    if (lows && rules.dnaBulges == 1 && rules.rnaBulges == 1)
        return turns ? run(GuideWalk<4, true, 2, true>(searched, guide, plan, rules, limit))
                     : run(GuideWalk<4, false, 2, true>(searched, guide, plan, rules, limit));
    if (lows)
    {
        size_t const most = (MOST_BULGES + 1) * (MOST_BULGES + 1);
        if (states == 1)
            return turns ? run(GuideWalk<1, true, 0, true>(searched, guide, plan, rules, limit))
                         : run(GuideWalk<1, false, 0, true>(searched, guide, plan, rules, limit));
        if (states <= 4)
            return turns ? run(GuideWalk<4, true, 0, true>(searched, guide, plan, rules, limit))
                         : run(GuideWalk<4, false, 0, true>(searched, guide, plan, rules, limit));
        return turns ? run(GuideWalk<most, true, 0, true>(searched, guide, plan, rules, limit))
                     : run(GuideWalk<most, false, 0, true>(searched, guide, plan, rules, limit));
    }
    if (states == 1)
        return turns ? run(GuideWalk<1, true>(searched, guide, plan, rules, limit))
                     : run(GuideWalk<1, false>(searched, guide, plan, rules, limit));
    if (rules.dnaBulges == 1 && rules.rnaBulges == 1)
        return turns ? run(GuideWalk<4, true, 2>(searched, guide, plan, rules, limit))
                     : run(GuideWalk<4, false, 2>(searched, guide, plan, rules, limit));
    if (states <= 4)
        return turns ? run(GuideWalk<4, true>(searched, guide, plan, rules, limit))
                     : run(GuideWalk<4, false>(searched, guide, plan, rules, limit));
    size_t const most = (MOST_BULGES + 1) * (MOST_BULGES + 1);
    return turns ? run(GuideWalk<most, true>(searched, guide, plan, rules, limit))
                 : run(GuideWalk<most, false>(searched, guide, plan, rules, limit));
}
