#include "GuideSearch.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "DegenerateLetters.h"
#include "Hit.h"
#include "SearchCancel.h"
#include "index/BothWays.h"
#include "index/IndexTypes.h"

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

// How one walk of the index reads a site: on which strand, from which side
// of the site as it stands in the forward text (extending to the right
// reads the backward-read text's table), the PAM first or last, and a cap
// on the edits over the first guide letters it reads. Two walks, the PAM
// first and the PAM last, with caps that add up to one less than the edits
// allowed, reach every site between them (pigeonhole: the edits at the
// first `capped` letters of one and of the other make at most the whole);
// the caps keep each walk narrow where it is widest.
struct WalkPlan_s
{
    char strand = '+';
    bool rightward = false;
    bool pamFirst = false;
    size_t capped = 0;          // guide letters under the cap, in the walk's order
    unsigned cap = UINT32_MAX;  // edits over them, bulges before the last of them counted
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
// goes down it once for each. Every site's letters that the plan's cap
// admits are a string of the walk (a letter the index holds as A where
// the file had another costs no more than the site does), so no site is
// missed; the places found are checked against the rules after. STATES:
// room for the counts of bulges, 1 without them.
template <size_t STATES>
class GuideWalk
{
public:
    GuideWalk(SearchedIndex_s const & searched, std::string const & guide, WalkPlan_s const & plan,
              GuideRules_s const & rules, uint64_t limit)
        : index_(searched.index), reverse_(searched.reverse), rules_(rules), plan_(plan),
          rows_(rowCount(searched.index)), limit_(limit), dnas_(rules.dnaBulges + 1), rnas_(rules.rnaBulges + 1)
    {
        if (dnas_ * rnas_ > STATES)
            throw std::logic_error("a guide walk without room for its bulges");
        // The letters in the order a leftward walk reads them, from the
        // right of the site as it stands in the forward text: on the plus
        // strand the site strand's order (PAM after the stretch for Cas9,
        // before it for Cas12a) reversed, on the minus strand complemented.
        // A rightward walk reads them the other way.
        bool const minus = plan.strand == '-';
        for (char const letter : rules.pam)
            pamSets_.push_back(minus ? complementBases(pamBases(letter)) : pamBases(letter));
        for (char const letter : guide)
            guide_.push_back(static_cast<uint8_t>(minus ? 3 - baseCode(letter) : baseCode(letter)));
        if (!minus != plan.rightward)
        {
            std::reverse(pamSets_.begin(), pamSets_.end());
            std::reverse(guide_.begin(), guide_.end());
        }
        capped_ = plan.cap < rules.mismatches + rules.dnaBulges + rules.rnaBulges;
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
        root[0].phase = plan_.pamFirst ? PamFirst : InGuide;
        root[0].fewest.fill(DEAD);
        root[0].fewest[0] = 0;
        walkNodes(root);
    }

private:
    static constexpr uint8_t DEAD = UINT8_MAX;
    enum Phase : uint8_t
    {
        PamFirst,
        InGuide,
        PamLast
    };

    // An open string: its rows, where it stands (PAM letters read, stretch
    // letters read), and the fewest mismatches of an alignment with d DNA
    // and r RNA bulges at [d * rnas + r], DEAD where none is within the
    // rules and the plan's cap.
    struct Node
    {
        BothWays_s rows;
        Phase phase = InGuide;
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
                    prefetchStep(nodes[i + ahead].rows);
                step(nodes[i], next);
            }
            if (!next.empty())
                walkNodes(next);
        }
    }

    void prefetchStep(BothWays_s const & rows) const
    {
        if (plan_.rightward)
            prefetchRightStep(reverse_, rows);
        else
            prefetchLeftStep(indexLF(index_), rows);
    }

    bool extend(BothWays_s & rows, unsigned c) const
    {
        return plan_.rightward ? extendRight(reverse_, rows_, rows, Dna(c)) : extendLeft(indexLF(index_), rows_, rows, Dna(c));
    }

    // The letter a string of one occurrence goes on with in the walk's
    // direction; 4 for more rows, or none at the text's end.
    unsigned onlyLetter(BothWays_s const & rows) const
    {
        if (plan_.rightward)
            return rows.j2 == rows.j1 + 1 ? letterBeforeRow(reverse_, rows.j1) : 4;
        return rows.i2 == rows.i1 + 1 ? letterBeforeRow(indexLF(index_), rows.i1) : 4;
    }

    // Past the plan's cap: `edits` after a move that leaves `read` guide
    // letters read (`reads`: the move read one). A DNA bulge right after
    // the last capped letter counts in neither walk's cap.
    bool overCap(unsigned edits, size_t read, bool reads) const
    {
        return capped_ && edits > plan_.cap && (read < plan_.capped || (reads && read == plan_.capped));
    }

    void step(Node const & node, std::vector<Node> & next)
    {
        ++steps_;
        if (node.phase == InGuide)
            stepGuide(node, next);
        else
            stepPam(node, next);
    }

    void stepPam(Node const & node, std::vector<Node> & next)
    {
        if (node.k == pamSets_.size())
        {
            if (node.phase == PamLast)
            {
                locate(node.rows, node.s);
                return;
            }
            Node guide = node;
            guide.phase = InGuide;
            stepGuide(guide, next);
            return;
        }
        for (unsigned c = 0; c < 4; ++c)
            if (pamSets_[node.k] & (1u << c))
            {
                Node child = node;
                if (extend(child.rows, c))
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

    // A string where some alignment has read the whole guide is a site's
    // stretch (the far end is free): located, or its PAM read next. The
    // string goes on while other alignments have guide letters to read,
    // but not past a PAM read first: its occurrences would be some of the
    // string's own, with the same PAMs.
    void stepGuide(Node const & node, std::vector<Node> & next)
    {
        size_t const length = guide_.size();
        bool whole = false, goesOn = false;
        for (size_t d = 0; d < dnas(); ++d)
            for (size_t r = 0; r < rnas(); ++r)
                if (node.fewest[d * rnas() + r] != DEAD)
                    (readBy(node.s, d, r) == length ? whole : goesOn) = true;
        if (whole)
        {
            if (plan_.pamFirst)
                locate(node.rows, node.s);
            else
            {
                Node pam = node;
                pam.phase = PamLast;
                stepPam(pam, next);
            }
        }
        if (!goesOn || (whole && plan_.pamFirst))
            return;
        // A string of one occurrence goes on with one letter only.
        unsigned const only = onlyLetter(node.rows);
        for (unsigned c = 0; c < 4; ++c)
        {
            if (only < 4 && c != only)
                continue;
            Node child;
            child.s = static_cast<uint8_t>(node.s + 1);
            child.rows = node.rows;
            if (readLetter(node, c, child) && extend(child.rows, c))
                next.push_back(child);
        }
    }

    // The child's fewest mismatches once the string has one more letter,
    // c: a pair of it with the next guide letter, or a DNA bulge of it;
    // then RNA bulges, which read guide letters without one. Bulges are
    // interior: the guide's first and last letters face genome letters.
    // False when no alignment goes on.
    bool readLetter(Node const & node, unsigned c, Node & child) const
    {
        size_t const length = guide_.size();
        child.fewest.fill(DEAD);
        bool any = false;
        auto const lower = [&](size_t d, size_t r, unsigned m) {
            uint8_t & cell = child.fewest[d * rnas() + r];
            if (m < cell)
                cell = static_cast<uint8_t>(m), any = true;
        };
        for (size_t d = 0; d < dnas(); ++d)
            for (size_t r = 0; r < rnas(); ++r)
            {
                unsigned const m = node.fewest[d * rnas() + r];
                size_t const a = readBy(node.s, d, r);
                if (m == DEAD || a == length)
                    continue;
                unsigned const edits = m + static_cast<unsigned>(d + r);
                unsigned const mismatch = c == guide_[a] ? 0 : 1;
                if (m + mismatch <= rules_.mismatches && !overCap(edits + mismatch, a + 1, true))
                    lower(d, r, m + mismatch);
                if (a >= 1 && d + 1 < dnas() && !overCap(edits + 1, a, false))
                    lower(d + 1, r, m);
            }
        for (size_t d = 0; any && d < dnas(); ++d)
            for (size_t r = 0; r + 1 < rnas(); ++r)
            {
                unsigned const m = child.fewest[d * rnas() + r];
                size_t const a = readBy(child.s, d, r);
                if (m != DEAD && a >= 1 && a + 2 <= length &&
                    !overCap(m + static_cast<unsigned>(d + r) + 1, a + 1, true))
                    lower(d, r + 1, m);
            }
        return any;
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
    bool capped_ = false;
    uint64_t steps_ = 0;
    std::vector<uint8_t> pamSets_;
    std::vector<uint8_t> guide_;
    std::vector<std::pair<uint64_t, uint64_t> > found_;
};

// The walk of one plan, with room for the rules' bulges; its steps added
// to `steps` where given.
std::vector<std::pair<uint64_t, uint64_t> > walkPlan(SearchedIndex_s const & searched, std::string const & guide,
                                                     WalkPlan_s const & plan, GuideRules_s const & rules,
                                                     uint64_t limit, uint64_t * steps = nullptr)
{
    auto const run = [&](auto && walk) {
        walk.walk();
        if (steps != nullptr)
            *steps += walk.steps();
        return walk.takeFound();
    };
    if (rules.dnaBulges == 0 && rules.rnaBulges == 0)
        return run(GuideWalk<1>(searched, guide, plan, rules, limit));
    return run(GuideWalk<(MOST_BULGES + 1) * (MOST_BULGES + 1)>(searched, guide, plan, rules, limit));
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

// The walks of one guide on one strand. Without the backward-read text's
// table every walk goes leftward: the PAM first where it stands on the
// right, else last. With it, the split given, or the one of the fewest
// nodes expected: one walk from the PAM, or a walk from the PAM and one
// towards it with caps that between them reach every site.
std::vector<WalkPlan_s> walkPlans(char strand, size_t guideLength, GuideRules_s const & rules, uint64_t letters,
                                  bool bothWays, GuideSplit_s const * split)
{
    bool const pamOnTheRight = (strand == '+') == rules.pamAfter;
    WalkPlan_s pamFirst;
    pamFirst.strand = strand;
    pamFirst.rightward = !pamOnTheRight;
    pamFirst.pamFirst = true;
    if (!bothWays)
    {
        pamFirst.rightward = false;
        pamFirst.pamFirst = pamOnTheRight;
        return {pamFirst};
    }
    GuideSplit_s const chosen = split != nullptr ? *split : likelySplits(guideLength, rules, letters, 1).front();
    if (chosen.near == 0 || chosen.near >= guideLength || chosen.nearCap >= editsOf(rules))
        return {pamFirst};
    WalkPlan_s fromPam = pamFirst, towardPam = pamFirst;
    fromPam.capped = chosen.near;
    fromPam.cap = chosen.nearCap;
    towardPam.rightward = !pamFirst.rightward;
    towardPam.pamFirst = false;
    towardPam.capped = guideLength - chosen.near;
    towardPam.cap = editsOf(rules) - 1 - chosen.nearCap;
    return {fromPam, towardPam};
}

bool siteBefore(GuideSite_s const & x, GuideSite_s const & y)
{
    return std::tie(x.record, x.start, x.strand, x.pamStart) < std::tie(y.record, y.start, y.strand, y.pamStart);
}

}  // namespace

std::vector<GuideSplit_s> likelySplits(size_t guideLength, GuideRules_s const & rules, uint64_t letters, size_t count)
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
                             GuideSplit_s{near, nearCap}});
    std::stable_sort(costs.begin(), costs.end(),
                     [](auto const & x, auto const & y) { return x.first < y.first; });
    std::vector<GuideSplit_s> splits;
    for (size_t i = 0; i < costs.size() && i < count; ++i)
        splits.push_back(costs[i].second);
    return splits;
}

GuideSplit_s fewestStepsSplit(std::vector<std::string> const & guides, GuideRules_s const & rules,
                              SearchedIndex_s const & searched, size_t tried)
{
    uint64_t const letters = length(indexText(searched.index));
    std::vector<GuideSplit_s> const splits = likelySplits(guides.front().size(), rules, letters, tried);
    GuideSplit_s best = splits.front();
    uint64_t fewest = UINT64_MAX;
    for (GuideSplit_s const & split : splits)
    {
        uint64_t steps = 0;
        try
        {
            for (std::string const & guide : guides)
                for (char const strand : {'+', '-'})
                    for (WalkPlan_s const & plan :
                         walkPlans(strand, guide.size(), rules, letters, searched.hasReverse, &split))
                        walkPlan(searched, guide, plan, rules, rules.maxSites * 8 + 1000, &steps);
        }
        catch (TooManyOccurrencesError const &)
        {
            continue;  // the search itself says so, whatever the split
        }
        if (steps < fewest)
            fewest = steps, best = split;
    }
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
                    SearchedIndex_s const & searched, uint32_t firstRecord, GuideSplit_s const * split)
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
