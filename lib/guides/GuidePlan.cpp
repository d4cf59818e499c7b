#include "guides/GuidePlan.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "guides/GuidePam.h"
#include "index/IndexTypes.h"

using namespace seqan;

namespace {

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
    // The fewest edits where each piece ends.
    bool const lows = std::any_of(search.lows.begin(), search.lows.end(), [](unsigned low) { return low > 0; });
    for (size_t t = 0; lows && t < order.size(); ++t)
    {
        plan.lows.insert(plan.lows.end(), scheme.pieces[order[t]] - 1, 0);
        plan.lows.push_back(static_cast<uint8_t>(search.lows[t]));
    }
    return plan;
}

// The two walks of a split as a scheme of two pieces (one walk, from the
// PAM and uncapped, where the split has none).
GuideScheme_s splitScheme(size_t guideLength, unsigned edits, GuideSplit_s const & split)
{
    if (split.near == 0 || split.near >= guideLength || split.nearCap >= edits)
        return GuideScheme_s{{guideLength}, {GuideSearchOrder_s{0, true, {edits}, {}}}};
    return GuideScheme_s{{split.near, guideLength - split.near},
                         {GuideSearchOrder_s{0, true, {split.nearCap, edits}, {}},
                          GuideSearchOrder_s{1, false, {edits - 1 - split.nearCap, edits}, {}}}};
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
        for (unsigned e = 0; !plan.lows.empty() && e < plan.lows[t] && e <= edits; ++e)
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

// One way edits fall on the pieces: those at each piece's letters, and the
// DNA bulges between piece q and q + 1 at [q] of `between`.
struct EditFall
{
    std::vector<unsigned> in, between;
};

// Every way `edits` edits or fewer fall, up to `dnaBulges` of them between
// pieces: with fewest edits, fewer are not admitted wherever more are, and
// a bulge between two pieces counts in the one a search reads later.
std::vector<EditFall> everyFall(size_t pieces, unsigned edits, unsigned dnaBulges)
{
    std::vector<EditFall> falls;
    for (unsigned total = 0; total <= edits; ++total)
        for (std::vector<unsigned> const & in : editFalls(pieces, total))
        {
            unsigned const left = std::min(dnaBulges, edits - total);
            for (unsigned bulges = 0; bulges <= left && pieces > 1; ++bulges)
                for (std::vector<unsigned> const & between : editFalls(pieces - 1, bulges))
                    falls.push_back(EditFall{in, between});
            if (pieces == 1)
                falls.push_back(EditFall{in, {}});
        }
    return falls;
}

// The edits once each piece a search reads is read, in its order.
std::vector<unsigned> editsRead(std::vector<size_t> const & order, EditFall const & fall)
{
    std::vector<size_t> at(order.size());
    for (size_t t = 0; t < order.size(); ++t)
        at[order[t]] = t;
    std::vector<unsigned> in = fall.in;
    for (size_t q = 0; q < fall.between.size(); ++q)
        in[at[q] > at[q + 1] ? q : q + 1] += fall.between[q];
    std::vector<unsigned> sums(order.size());
    unsigned sum = 0;
    for (size_t t = 0; t < order.size(); ++t)
        sums[t] = sum += in[order[t]];
    return sums;
}

bool admitsRead(std::vector<unsigned> const & sums, std::vector<unsigned> const & caps,
                std::vector<unsigned> const & lows)
{
    for (size_t t = 0; t < sums.size(); ++t)
        if (sums[t] > caps[t] || (!lows.empty() && sums[t] < lows[t]))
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
            scheme.searches.push_back(GuideSearchOrder_s{start, outwardFirst, caps, {}});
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

// A scheme as the planner weighs its bounds: every start and side, each
// search's bounds and whether it is taken.
struct SearchBounds
{
    std::vector<unsigned> caps, lows;
    bool taken = false;
};

// What weighing bounds needs: the ways the edits fall and, for each search
// and way, the edits once each piece it reads is read; the strings of the
// bounds weighed so far.
struct BoundsContext
{
    GuideScheme_s shape;  // the pieces, and every start and side
    GuideRules_s const & rules;
    uint64_t letters = 0;
    size_t guideLength = 0;
    std::vector<EditFall> falls;
    std::vector<std::vector<std::vector<unsigned> > > sums;
    std::map<std::tuple<size_t, std::vector<unsigned>, std::vector<unsigned> >, double> known;
};

double searchStrings(BoundsContext & context, size_t s, SearchBounds const & bounds)
{
    auto const key = std::make_tuple(s, bounds.caps, bounds.lows);
    auto const at = context.known.find(key);
    if (at != context.known.end())
        return at->second;
    GuideSearchOrder_s search = context.shape.searches[s];
    search.caps = bounds.caps;
    search.lows = bounds.lows;
    double const strings =
        expectedStrings(schemePlan('+', context.shape, search), context.rules, context.letters, context.guideLength);
    context.known[key] = strings;
    return strings;
}

double schemeStrings(BoundsContext & context, std::vector<SearchBounds> const & bounds)
{
    double strings = 0;
    for (size_t s = 0; s < bounds.size(); ++s)
        strings += bounds[s].taken ? searchStrings(context, s, bounds[s]) : 0.0;
    return strings;
}

bool admitsFall(BoundsContext const & context, size_t s, SearchBounds const & bounds, size_t f)
{
    return admitsRead(context.sums[s][f], bounds.caps, bounds.lows);
}

std::vector<unsigned> admittingOf(BoundsContext const & context, std::vector<SearchBounds> const & bounds)
{
    std::vector<unsigned> admitting(context.falls.size(), 0);
    for (size_t s = 0; s < bounds.size(); ++s)
        for (size_t f = 0; bounds[s].taken && f < context.falls.size(); ++f)
            admitting[f] += admitsFall(context, s, bounds[s], f) ? 1u : 0u;
    return admitting;
}

// Caps lowered and fewest edits raised where every way is still admitted,
// the most strings saved first; then searches no longer needed dropped,
// the costliest first.
void tighten(BoundsContext & context, std::vector<SearchBounds> & bounds)
{
    size_t const pieces = context.shape.pieces.size();
    std::vector<unsigned> admitting = admittingOf(context, bounds);
    auto const mayBecome = [&](size_t s, SearchBounds const & tried) {
        for (size_t f = 0; f < admitting.size(); ++f)
            if (admitting[f] == 1 && admitsFall(context, s, bounds[s], f) && !admitsFall(context, s, tried, f))
                return false;
        return true;
    };
    for (;;)
    {
        double gain = 0;
        size_t bestSearch = 0;
        SearchBounds best;
        for (size_t s = 0; s < bounds.size(); ++s)
            for (size_t t = 0; bounds[s].taken && t < pieces; ++t)
            {
                double const now = searchStrings(context, s, bounds[s]);
                SearchBounds lowered = bounds[s];
                if (t + 1 < pieces && lowered.caps[t] > lowered.lows[t])
                {
                    --lowered.caps[t];
                    for (size_t q = 0; q < t; ++q)
                        lowered.caps[q] = std::min(lowered.caps[q], lowered.caps[t]);
                    double const saved = now - searchStrings(context, s, lowered);
                    if (saved > gain && mayBecome(s, lowered))
                        gain = saved, bestSearch = s, best = lowered;
                }
                SearchBounds raised = bounds[s];
                if (raised.lows[t] < raised.caps[t])
                {
                    ++raised.lows[t];
                    for (size_t q = t + 1; q < pieces; ++q)
                        raised.lows[q] = std::max(raised.lows[q], raised.lows[t]);
                    double const saved = now - searchStrings(context, s, raised);
                    if (saved > gain && mayBecome(s, raised))
                        gain = saved, bestSearch = s, best = raised;
                }
            }
        if (gain <= 0)
            break;
        bounds[bestSearch] = best;
        admitting = admittingOf(context, bounds);
    }
    std::vector<size_t> byCost;
    for (size_t s = 0; s < bounds.size(); ++s)
        if (bounds[s].taken)
            byCost.push_back(s);
    std::stable_sort(byCost.begin(), byCost.end(), [&](size_t x, size_t y) {
        return searchStrings(context, x, bounds[x]) > searchStrings(context, y, bounds[y]);
    });
    for (size_t const s : byCost)
    {
        bool needed = false;
        for (size_t f = 0; f < admitting.size() && !needed; ++f)
            needed = admitting[f] == 1 && admitsFall(context, s, bounds[s], f);
        if (needed)
            continue;
        bounds[s] = SearchBounds{std::vector<unsigned>(pieces, 0), std::vector<unsigned>(pieces, 0), false};
        bounds[s].caps.back() = editsOf(context.rules);
        admitting = admittingOf(context, bounds);
    }
}

// The scheme's searches given fewest edits, and their caps lowered,
// where every way the edits fall (as everyFall) is still admitted, the
// most strings expected saved first: each way then ideally admitted by one
// search only. Each search admits only what it did, so no walk goes down
// a string it did not. `strings`: the scheme's strings expected after.
void raiseLows(GuideScheme_s & scheme, GuideRules_s const & rules, uint64_t letters, double & strings)
{
    size_t const pieces = scheme.pieces.size();
    unsigned const edits = editsOf(rules);
    BoundsContext context{GuideScheme_s{scheme.pieces, {}}, rules, letters, 0, {}, {}, {}};
    for (size_t const piece : scheme.pieces)
        context.guideLength += piece;
    context.falls = everyFall(pieces, edits, rules.dnaBulges);
    std::vector<SearchBounds> bounds;
    for (size_t start = 0; start < pieces; ++start)
        for (bool const outwardFirst : {true, false})
        {
            GuideSearchOrder_s search{start, outwardFirst, std::vector<unsigned>(pieces, 0), {}};
            search.caps.back() = edits;
            SearchBounds held{search.caps, std::vector<unsigned>(pieces, 0), false};
            for (GuideSearchOrder_s const & taken : scheme.searches)
                if (taken.start == start && taken.outwardFirst == outwardFirst)
                    held = SearchBounds{taken.caps, std::vector<unsigned>(pieces, 0), true};
            context.shape.searches.push_back(search);
            bounds.push_back(held);
            std::vector<size_t> const order = pieceOrder(pieces, search);
            context.sums.emplace_back();
            for (EditFall const & fall : context.falls)
                context.sums.back().push_back(editsRead(order, fall));
        }
    tighten(context, bounds);
    GuideScheme_s raised{scheme.pieces, {}};
    for (size_t s = 0; s < bounds.size(); ++s)
        if (bounds[s].taken)
        {
            GuideSearchOrder_s search = context.shape.searches[s];
            search.caps = bounds[s].caps;
            if (std::any_of(bounds[s].lows.begin(), bounds[s].lows.end(), [](unsigned low) { return low > 0; }))
                search.lows = bounds[s].lows;
            raised.searches.push_back(search);
        }
    scheme = std::move(raised);
    strings = schemeStrings(context, bounds);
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

}  // namespace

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

GuideScheme_s schemeOver(std::vector<size_t> const & pieces, GuideRules_s const & rules, uint64_t letters)
{
    double strings = 0;
    GuideScheme_s scheme = coverScheme(pieces, rules, letters, strings);
    raiseLows(scheme, rules, letters, strings);
    return scheme;
}

bool schemeCoversEveryEdit(GuideScheme_s const & scheme, unsigned edits, unsigned dnaBulges)
{
    size_t const pieces = scheme.pieces.size();
    for (GuideSearchOrder_s const & search : scheme.searches)
        if (search.start >= pieces || search.caps.size() != pieces ||
            (!search.lows.empty() && search.lows.size() != pieces))
            return false;
    for (EditFall const & fall : everyFall(pieces, edits, dnaBulges))
    {
        bool admitted = false;
        for (size_t s = 0; s < scheme.searches.size() && !admitted; ++s)
            admitted = admitsRead(editsRead(pieceOrder(pieces, scheme.searches[s]), fall), scheme.searches[s].caps,
                                  scheme.searches[s].lows);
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
        // Ranked and taken by their caps alone, then given fewest edits
        // where those are expected to save a share worth a walk that keeps
        // the sets of mismatch counts (each then walks only strings it
        // did). The fewest edits prune paths of few edits, which are few:
        // on the 3.1 Gbp text they saved 0.01-0.03 % of the strings at 2
        // and 3 mismatches with a bulge of each kind (the sets' own cost
        // was within the noise); schemes ranked by their strings with
        // fewest edits, other caps re-covering what those leave, went down
        // more strings (4 mismatches and a bulge of each kind: 16.7 against
        // 16.6 million a guide).
        for (PlannedScheme_s & planned : schemes)
        {
            GuideScheme_s lowered = planned.scheme;
            double strings = 0;
            raiseLows(lowered, rules, letters, strings);
            if (strings / twoWalks < planned.share * (1 - LOWS_SAVING))
                planned = PlannedScheme_s{std::move(lowered), strings / twoWalks};
        }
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
