/*
 * Searches an index for the places one primer binds and joins such places into products.
 * findPrimerSites appends to its vector, so both primers' sites can be gathered in one list, told
 * apart by their flag. findProducts then pairs that list by strand alone, so a primer may also
 * pair with itself. With a 3' rule, threePrimeMatches drops hits before they become sites.
 */
#include "search/Amplicons.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "DegenerateLetters.h"
#include "search/MemoryBudget.h"
#include "SearchCancel.h"

void findPrimerSites(std::vector<PrimerSite_s> & sites, std::string const & primer, bool forward,
                     TIndexIt const & root, RecordTable_s const & records, CircularJunctions const & junctions,
                     SiteSettings_s const & settings)
{
    std::vector<seqan::String<seqan::Dna> > readings;
    appendReadings(readings, primer);
    FindSettings_s search;
    search.k = settings.k;
    search.maxHits = settings.maxHits;
    // A place's best stretch may break the 3' rule while another there keeps it, so every stretch
    // is asked for.
    search.allStretches = settings.threePrime > 0;
    search.rootPrefixes = settings.rootPrefixes;
    search.cancel = settings.cancel;
    std::vector<Hit_s> hits;
    findPatternHits(hits, readings, root, records, search, &junctions);
    if (settings.threePrime > 0)
    {
        hits.erase(std::remove_if(hits.begin(), hits.end(),
                                  [&](Hit_s const & hit) { return !threePrimeMatches(hit, primer, settings.threePrime); }),
                   hits.end());
        // Thinned only after the filter: the other way round, a place could keep a stretch that
        // the rule then removes, and be lost.
        keepOneHitPerPlace(hits, records);
    }
    for (Hit_s & hit : hits)
        sites.push_back(PrimerSite_s{std::move(hit), forward});
}

bool threePrimeMatches(Hit_s const & hit, std::string const & primer, uint64_t n)
{
    // Without this test, size() - i below would wrap around for an n longer than either string.
    if (n > primer.size() || n > hit.stretch.size())
        return false;
    for (uint64_t i = 1; i <= n; ++i)
        if (!standsFor(primer[primer.size() - i], hit.stretch[hit.stretch.size() - i]))
            return false;
    return true;
}

std::string tooManyProductsMessage(std::string const & pair, uint64_t budget)
{
    return "pair " + pair + " has more products than fit the memory budget of " + memoryText(budget) +
           " (--max-memory); give a smaller k, a narrower --size or a larger --max-memory";
}

namespace {

// The bytes a site's hit holds beyond its record.
uint64_t heldBytes(PrimerSite_s const & site)
{
    // Strings of up to 15 letters are taken to lie inside the object, which sizeof(Product_s)
    // counts already; a capacity of 31 adds 32 bytes, the terminator included.
    return (site.hit.stretch.capacity() > 15 ? site.hit.stretch.capacity() + 1 : 0) +
           site.hit.cigar.capacity() * sizeof(CigarOp_s);
}

}  // namespace

void findProducts(std::vector<Product_s> & products, std::vector<PrimerSite_s> const & sites,
                  PrimerPair_s const & pair, RecordTable_s const & records, uint64_t maxBytes)
{
    uint64_t bytes = 0;
    // The right sites of each record, by end.
    std::map<uint32_t, std::vector<PrimerSite_s const *> > rightSites;
    for (PrimerSite_s const & site : sites)
        if (site.hit.strand == '-')
            rightSites[site.hit.record].push_back(&site);
    for (auto & bySite : rightSites)
        std::sort(bySite.second.begin(), bySite.second.end(),
                  [](PrimerSite_s const * a, PrimerSite_s const * b) { return a->hit.end < b->hit.end; });

    // Products already in the vector keep their places; only those added from here on are sorted.
    size_t const from = products.size();
    for (PrimerSite_s const & left : sites)
    {
        auto const onRecord = rightSites.find(left.hit.record);
        if (left.hit.strand != '+' || onRecord == rightSites.end())
            continue;
        // The poll is weighted by the right sites about to be tried, capped so that the cast
        // cannot wrap.
        cancelPoint(static_cast<uint32_t>(std::min<size_t>(onRecord->second.size(), UINT32_MAX)));
        SequenceRecord_s const & record = records.records[left.hit.record];
        // On a circular record a right site is also met a turn later, past the origin.
        std::vector<uint64_t> turns{0};
        // With a length of 5000, a left site starting at 4900 and a right one at [80, 100) meet
        // only on the second turn: end 5100, 200 letters.
        if (record.circular)
            turns.push_back(record.length);
        for (uint64_t turn : turns)
        {
            for (PrimerSite_s const * right : onRecord->second)
            {
                uint64_t const end = right->hit.end + turn, start = left.hit.start;
                // The first two tests come first because they ensure end is not below start, so
                // the unsigned differences cannot wrap.
                if (right->hit.start + turn < start || end < left.hit.end || end - start < pair.minLength ||
                    end - start > pair.maxLength || (record.circular && end - start > record.length))
                    continue;
                products.push_back(Product_s{left.hit.record, start, end, left, *right});
                bytes += sizeof(Product_s) + heldBytes(left) + heldBytes(*right);
                // On a throw the products added so far stay in the vector, unsorted.
                if (bytes > maxBytes)
                    throw TooManyProductsError();
            }
        }
    }
    std::sort(products.begin() + static_cast<std::ptrdiff_t>(from), products.end(),
              [](Product_s const & a, Product_s const & b) {
                  // False sorts before true, so the negation puts the forward primer first among
                  // equal spans.
                  return std::make_tuple(a.record, a.start, a.end, !a.left.forward, !a.right.forward) <
                         std::make_tuple(b.record, b.start, b.end, !b.left.forward, !b.right.forward);
              });
}
