/*
 * Aligns a guide to site letters from the first letter of both, within the limits on mismatches,
 * DNA bulges and RNA bulges. One path fills a table by recursion with the cheapest way to finish
 * from each state it reaches, then follows the stored moves from the start to spell the alignment.
 * The other path keeps only two rows of mismatch counts and answers yes or no. Both treat N, the
 * limits and the ends of the guide alike, so a change to these rules in one has to be made in the
 * other.
 */
#include "guides/GuideSearch.h"
#include "guides/SiteAlignment.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace {

// What is left of an alignment from a state on: its edits, bulges and DNA
// bulges, compared in that order.
struct Cost_s
{
    // 255 edits marks a state from which the guide cannot be finished within the rules.
    uint8_t edits = 255, bulges = 255, dnaBulges = 255;

    bool operator<(Cost_s const & other) const
    {
        // With equal edits the fewer bulges win, so one mismatch (1, 0, 0) beats one DNA bulge (1,
        // 1, 1), and one RNA bulge (1, 1, 0) lies between them.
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
        // One cell for each state: 20 guide letters, 21 site letters and limits of 3, 1 and 1 give
        // 21 * 22 * 4 * 2 * 2 = 7392.
        size_t const states = (guide.size() + 1) * (site.size() + 1) * (rules.mismatches + 1) *
                              (rules.dnaBulges + 1) * (rules.rnaBulges + 1);
        best_.assign(states, Cost_s());
        moves_.assign(states, Finished);
        done_.assign(states, 0);
    }

    // Each move advances a or b, so the recursion ends, and done_ lets a state reached by several
    // routes be worked out once.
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
            // The guide is used up; site letters left over cost nothing.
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
                // Strictly less, so on a tie the move considered first stays: AAC against AAAC
                // with one DNA bulge is spelled AA-C, not A-AC.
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
            // The a + 2 bound keeps the last letter out of a bulge: with 20 letters, a runs from 1
            // to 18.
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
                // A mismatched site letter is written in lower case, T as t; the arithmetic relies
                // on upper case input.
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
        // The site letters the alignment took, which can be fewer than the site has.
        alignment.stretch = b;
    }

private:
    // An N in the site is a mismatch whatever the guide letter.
    unsigned mismatched(size_t a, size_t b) const { return site_[b] == 'N' || site_[b] != guide_[a] ? 1 : 0; }

    size_t index(size_t a, size_t b, unsigned m, unsigned d, unsigned r) const
    {
        // Mixed radix with r varying fastest; each factor is a limit plus one, as in the
        // constructor's count.
        return (((a * (site_.size() + 1) + b) * (rules_.mismatches + 1) + m) * (rules_.dnaBulges + 1) + d) *
                   (rules_.rnaBulges + 1) +
               r;
    }

    // References only, so the guide, site and rules must outlive the table.
    std::string const & guide_;
    std::string const & site_;
    GuideRules_s const & rules_;
    std::vector<Cost_s> best_;
    std::vector<Move> moves_;
    std::vector<uint8_t> done_;
};

}  // namespace

bool alignNextToPam(SiteAlignment_s & alignment, std::string const & guideOutward, std::string const & site,
                    GuideRules_s const & rules)
{
    // An empty guide would otherwise count as finished at no cost.
    if (guideOutward.empty())
        return false;
    AlignmentTable table(guideOutward, site, rules);
    // This call also fills the moves that spell() follows; on failure the caller's alignment is
    // left untouched.
    if (!table.rest(0, 0, 0, 0, 0).reachable())
        return false;
    table.spell(alignment);
    return true;
}

bool alignsNextToPam(std::string const & guideOutward, std::string const & site, GuideRules_s const & rules)
{
    size_t const length = guideOutward.size();
    if (length == 0)
        return false;
    // The guide letters an alignment has read follow from the site letters
    // and its bulges; fewer mismatches admit whatever more admit.
    size_t const dnas = rules.dnaBulges + 1, rnas = rules.rnaBulges + 1;
    uint8_t const dead = UINT8_MAX;
    // Cell d * rnas + r holds the fewest mismatches with d DNA and r RNA bulges after b site
    // letters; next is the same for b + 1.
    std::vector<uint8_t> now(dnas * rnas, dead), next(dnas * rnas, dead);
    auto const lower = [](uint8_t & cell, unsigned m) { cell = static_cast<uint8_t>(std::min<unsigned>(cell, m)); };
    now[0] = 0;
    for (size_t b = 0;; ++b)
    {
        std::fill(next.begin(), next.end(), dead);
        for (size_t d = 0; d < dnas; ++d)
            for (size_t r = 0; r < rnas; ++r)  // an RNA bulge reads no site letter: the next r, at this b
            {
                unsigned const m = now[d * rnas + r];
                // Skipped before a is computed: a live cell has d no larger than b, so the
                // unsigned subtraction cannot wrap.
                if (m == dead)
                    continue;
                // For AAC against AAAC, b = 4, d = 1 and r = 0 give a = 3, the whole guide.
                size_t const a = b + r - d;
                if (a == length)
                    return true;
                // Bulges are interior: the guide's first and last letters face genome letters.
                if (a >= 1 && a + 2 <= length && r + 1 < rnas)
                    lower(now[d * rnas + r + 1], m);
                if (b == site.size())
                    continue;
                unsigned const mismatch = site[b] == 'N' || site[b] != guideOutward[a] ? 1 : 0;
                // Counts over the limit are not stored, so reaching the guide's end in a live cell
                // is enough to accept.
                if (m + mismatch <= rules.mismatches)
                    lower(next[d * rnas + r], m + mismatch);
                if (a >= 1 && d + 1 < dnas)
                    lower(next[(d + 1) * rnas + r], m);
            }
        if (b == site.size())
            return false;
        std::swap(now, next);
    }
}
