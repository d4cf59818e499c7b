/*
 * Checks patterns and expands them into concrete readings, then searches one index, or each shard
 * of a sharded one, for hits and primer products. The shard loops hand the work to one searcher
 * per shard, which supplies its own prefix table and junction windows, and results come back in
 * record numbers of the whole sequence file. The junction windows for a sequence length and k have
 * to be made before a search reads them, and a shared mutex keeps making and reading apart. Errors
 * from the search are rethrown naming the index, pattern or pair concerned.
 */
#include "search/IndexSearch.h"

#include <mutex>

#include "DegenerateLetters.h"
#include "Errors.h"
#include "search/MemoryBudget.h"
#include "SearchCancel.h"

using namespace seqan;

// Nothing is rolled back on a throw: the name is replaced first, so a refused pattern may still
// hold the letters and readings of an earlier one. Use the pattern only after a normal return.
void preparePattern(PreparedPattern_s & pattern, std::string const & name, char const * raw, size_t length,
                    std::string const & qualities, PatternLimits_s const & limits)
{
    pattern.named.name = name;
    std::string const refused = nonNucleotideCause(raw, length, false);
    if (!refused.empty())
        throw InputError("pattern " + name + " " + refused);
    if (length <= limits.k)
        throw InputError("pattern " + name + " has " + std::to_string(length) + " letters, no more than k = " +
                         std::to_string(limits.k) + ": every place of the text is within k edits of it");
    if (alignmentBytes(length, limits.k) > limits.maxMemory)
    {
        std::string needed = memoryText(alignmentBytes(length, limits.k)), budget = memoryText(limits.maxMemory);
        if (needed == budget)  // rounded alike: the bytes tell them apart
        {
            needed = std::to_string(alignmentBytes(length, limits.k)) + " bytes";
            budget = std::to_string(limits.maxMemory) + " bytes";
        }
        throw InputError("pattern " + name + " has " + std::to_string(length) + " letters: aligning it within " +
                         std::to_string(limits.k) + " edits takes " + needed + ", more than the memory budget of " +
                         budget + " (--max-memory); give a smaller k");
    }
    // Patterns of k letters or fewer have already thrown, so this is true for exactly k + 1
    // letters: with k = 3, a pattern of 4 is marked and one of 5 is not.
    pattern.shorterThanSeeds = length < limits.k + 2u;
    if (pattern.shorterThanSeeds && limits.strict)
        throw InputError(shortPatternMessage(name, length, limits.k) + " (--strict)");
    pattern.named.letters = patternLetters(raw, length);
    pattern.named.qualities = qualities;
    // Counted before the readings are built, because the number multiplies with each degenerate
    // letter: eight letters R (A or G) give 256 readings and pass a limit of 256, nine give 512
    // and are refused.
    if (readingCount(pattern.named.letters, limits.maxReadings) > limits.maxReadings)
        throw InputError("pattern " + name + " has more than " + std::to_string(limits.maxReadings) +
                         " readings of its degenerate letters (--max-readings)");
    // appendReadings adds to what is there, so a pattern object used again must be emptied first.
    pattern.readings.clear();
    appendReadings(pattern.readings, pattern.named.letters);
}

std::string shortPatternMessage(std::string const & pattern, size_t letters, uint16_t k)
{
    return "pattern " + pattern + " has " + std::to_string(letters) + " letters, fewer than k + 2 = " +
           std::to_string(k + 2);
}

std::string tooManyHitsMessage(std::string const & pattern, size_t maxHits, uint16_t k)
{
    return "pattern " + pattern + " has more than " + std::to_string(maxHits) + " stretches within " +
           std::to_string(k) + " edits on one strand; give a smaller k, or a larger --max-hits";
}

std::string tooManySitesMessage(std::string const & pair, size_t maxHits)
{
    return "a primer of pair " + pair + " binds more than " + std::to_string(maxHits) +
           " places on a strand; give a smaller k, or a larger --max-hits";
}

// ---------------------------------------------------------------- one index

namespace {

// Damage found while a searcher makes its tables (their walks read the
// index's tables, checked as every search's are) is the index's failure.
template <typename TMake>
auto madeFromIndex(std::string const & base, TMake && make)
{
    try
    {
        return make();
    }
    catch (DamagedIndexError const &)
    {
        throw DamagedIndexError(damagedIndexMessage(base));
    }
}

}  // namespace

// Members are initialised in the order the class declares them, so root_ must stay declared before
// prefixes_, whose table is made from it. The searcher keeps references into the opened index,
// which must outlive it.
IndexSearcher::IndexSearcher(OpenedIndex_s & searched)
    : index_(searched.index), records_(searched.records), base_(searched.base), root_(searched.index),
      junctions_(searched.index, searched.records),
      prefixes_(madeFromIndex(searched.base, [&]() { return RootPrefixes(root_); }))
{
}

// Changes junctions_, which the const searches read without a lock of their own; the caller must
// keep searches out meanwhile.
void IndexSearcher::prepare(size_t letters, uint16_t k)
{
    madeFromIndex(base_, [&]() {
        junctions_.prepare(letters, k);
        return 0;
    });
}

void IndexSearcher::findHits(std::vector<Hit_s> & hits, std::vector<String<Dna> > const & readings,
                             FindSettings_s settings) const
{
    // The settings are taken by value, so this replaces the caller's table with the one made from
    // this index.
    settings.rootPrefixes = &prefixes_;
    findPatternHits(hits, readings, root_, records_, settings, &junctions_);
}

void IndexSearcher::findPairProducts(PairResult_s & result, PrimerPair_s const & pair, SiteSettings_s settings,
                                     bool withLetters, uint64_t firstRecord) const
{
    settings.rootPrefixes = &prefixes_;
    CancelScope const cancel(settings.cancel);
    std::vector<PrimerSite_s> sites;
    findPrimerSites(sites, pair.forward, true, root_, records_, junctions_, settings);
    if (pair.reverse != pair.forward)
        findPrimerSites(sites, pair.reverse, false, root_, records_, junctions_, settings);
    size_t forwardSites = 0, reverseSites = 0;
    for (PrimerSite_s const & site : sites)
        ++(site.forward ? forwardSites : reverseSites);
    // One primer at both ends is searched once: its places are the reverse one's too.
    result.forwardSites += forwardSites;
    result.reverseSites += pair.reverse == pair.forward ? forwardSites : reverseSites;
    // The result may already hold products of earlier shards, whose records are numbered in the
    // whole file; only those from here on are still to be renumbered.
    size_t const from = result.products.size();
    findProducts(result.products, sites, pair, records_, settings.maxProductBytes);
    for (size_t i = from; i < result.products.size(); ++i)
    {
        Product_s & product = result.products[i];
        // The letters are read before the record number is shifted, since records_ knows only this
        // index's own numbers: with firstRecord 100, record 2 is looked up as 2 and then reported
        // as 102.
        if (withLetters)
            result.letters.push_back(recordLetters(index_, records_, product.record, product.start, product.end));
        product.record += static_cast<uint32_t>(firstRecord);
        product.left.hit.record = product.right.hit.record = product.record;
    }
}

// ---------------------------------------------------------------- an index held open

struct WholeIndex::Shard_s
{
    // Declared before the searcher that refers into it, so that it is destroyed after it.
    OpenedIndex_s searched;
    std::unique_ptr<IndexSearcher> searcher;
    uint64_t firstRecord = 0;  // in the whole sequence file
    std::string base;
};

WholeIndex::WholeIndex(std::string const & base) : base_(base), whole_(indexShards(base))
{
    for (uint64_t s = 1; s <= whole_.shardRecords.size(); ++s)
    {
        auto shard = std::make_unique<Shard_s>();
        shard->base = whole_.base(base, s);
        shard->firstRecord = whole_.shardRecords[s - 1].first;
        openIndex(shard->searched, shard->base);
        // A shard with another number of records than listed would put the numbering across shards
        // out of step.
        if (shard->searched.records.records.size() != whole_.shardRecords[s - 1].second)
            throw DamagedIndexError(damagedIndexMessage(shard->base));
        shard->searcher = std::make_unique<IndexSearcher>(shard->searched);
        shards_.push_back(std::move(shard));
    }
}

// Defined here because destroying the shards needs the complete Shard_s, which the header only
// declares.
WholeIndex::~WholeIndex() = default;

// Looks under the shared lock first, so that searches of a length already prepared don't wait for
// each other. A shared lock can't be turned into an exclusive one, so the inner block releases it
// before the exclusive lock is taken.
void WholeIndex::prepare(size_t letters, uint16_t k) const
{
    {
        std::shared_lock<std::shared_mutex> reading(windowsLock_);
        bool ready = true;
        for (auto const & shard : shards_)
            ready = ready && shard->searcher->prepared(letters, k);
        if (ready)
            return;
    }
    std::unique_lock<std::shared_mutex> making(windowsLock_);
    for (auto const & shard : shards_)
        shard->searcher->prepare(letters, k);
}

void WholeIndex::findHits(std::vector<Hit_s> & hits, PreparedPattern_s const & pattern,
                           FindSettings_s const & settings) const
{
    // Without readings there is no front() to take the length from; hits is left as it was.
    if (pattern.readings.empty())
        return;
    // The readings differ in letters, not in length, so the first stands for all. This must come
    // before the shared lock below: prepare may need the mutex exclusively, and would deadlock
    // against this thread's own hold.
    prepare(length(pattern.readings.front()), settings.k);
    std::shared_lock<std::shared_mutex> reading(windowsLock_);
    for (auto const & shard : shards_)
    {
        // Hits before this position came from the caller or earlier shards and must not be shifted
        // again.
        size_t const from = hits.size();
        try
        {
            shard->searcher->findHits(hits, pattern.readings, settings);
        }
        catch (DamagedIndexError const &)
        {
            throw DamagedIndexError(damagedIndexMessage(shard->base));
        }
        catch (TooManyOccurrencesError const &)
        {
            throw InputError(tooManyHitsMessage(pattern.named.name, settings.maxHits, settings.k));
        }
        for (size_t i = from; i < hits.size(); ++i)
            hits[i].record += static_cast<uint32_t>(shard->firstRecord);
    }
}

void WholeIndex::findPairProducts(PairResult_s & result, PrimerPair_s const & pair,
                                   SiteSettings_s const & settings) const
{
    // The two primers may differ in length, and each length needs its own windows, made before the
    // shared lock is taken.
    prepare(pair.forward.size(), settings.k);
    prepare(pair.reverse.size(), settings.k);
    std::shared_lock<std::shared_mutex> reading(windowsLock_);
    for (auto const & shard : shards_)
    {
        try
        {
            shard->searcher->findPairProducts(result, pair, settings, false, shard->firstRecord);
        }
        catch (DamagedIndexError const &)
        {
            throw DamagedIndexError(damagedIndexMessage(shard->base));
        }
        catch (TooManyOccurrencesError const &)
        {
            throw InputError(tooManySitesMessage(pair.name, settings.maxHits));
        }
        catch (TooManyProductsError const &)
        {
            throw InputError(tooManyProductsMessage(pair.name, settings.maxProductBytes));
        }
    }
}
