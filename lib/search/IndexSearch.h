// The search every client runs: patterns checked and read as the programs
// read them, one index (or shard) searched with what it needs beside it,
// and an index held open whole, its shards together, for callers that
// search pattern after pattern (the Python module).
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include <seqan/sequence.h>

#include "index/RootPrefixes.h"
#include "search/Amplicons.h"
#include "search/Hit.h"
#include "search/OpenedIndex.h"
#include "search/PatternHits.h"

// A pattern as searched: named, its letters as read, and its concrete readings.
struct PreparedPattern_s
{
    SearchedPattern_s named;
    std::vector<seqan::String<seqan::Dna> > readings;  // one unless it has degenerate letters
    bool shorterThanSeeds = false;  // fewer than k + 2 letters: it matches much of the text
};

struct PatternLimits_s
{
    uint16_t k = 3;
    uint64_t maxReadings = 256;
    bool strict = false;  // refuse patterns shorter than k + 2
    uint64_t maxMemory = UINT64_MAX;  // the budget: a pattern whose alignment needs more is refused
};

// Checks a pattern's letters and reads them: throws InputError for a letter
// that is no nucleotide code, a pattern of at most k letters (every place is
// within k of it), one shorter than k + 2 under strict, and one with more
// readings than the limit, and one whose alignment within k needs more
// memory than the budget.
void preparePattern(PreparedPattern_s & pattern, std::string const & name, char const * raw, size_t length,
                    std::string const & qualities, PatternLimits_s const & limits);

// "pattern NAME has N letters, fewer than k + 2 = K": refused under strict, else a warning.
std::string shortPatternMessage(std::string const & pattern, size_t letters, uint16_t k);
// What such a pattern costs, as the warning says it after that.
char const SHORT_PATTERN_COST[] = ": it matches a large share of the text, and may take long";

// The messages of a pattern or a primer with too many hits on a strand.
std::string tooManyHitsMessage(std::string const & pattern, size_t maxHits, uint16_t k);
std::string tooManySitesMessage(std::string const & pair, size_t maxHits);

// One index searched: its root, the junctions of its circular records and
// its table of short strings, made once; the searches only read them, so
// threads share one searcher once prepare() has made what their patterns need.
class IndexSearcher
{
public:
    explicit IndexSearcher(OpenedIndex_s & searched);

    // Makes the windows across circular origins for sequences of this many letters.
    void prepare(size_t letters, uint16_t k);
    bool prepared(size_t letters, uint16_t k) const { return junctions_.prepared(letters, k); }

    // A pattern's hits as vantu-find finds them (see findPatternHits).
    void findHits(std::vector<Hit_s> & hits, std::vector<seqan::String<seqan::Dna> > const & readings,
                  FindSettings_s settings) const;

    // Appends a primer pair's products and counts its sites, as vantu-pcr
    // finds them, records numbered in the whole file from firstRecord; with
    // letters, each product's letters on the plus strand too.
    void findPairProducts(PairResult_s & result, PrimerPair_s const & pair, SiteSettings_s settings,
                          bool withLetters, uint64_t firstRecord) const;

private:
    TIndex const & index_;
    RecordTable_s const & records_;
    std::string const base_;
    TIndexIt const root_;
    CircularJunctions junctions_;
    RootPrefixes const prefixes_;
};

// An index held open: an ordinary one, or every shard of a sharded one at
// once (the memory of the whole index), searched as one index of the whole
// sequence file, records numbered in it. Safe to search from several
// threads at once.
class WholeIndex
{
public:
    // Throws FileError where there is no index, DamagedIndexError where
    // it does not hold together.
    explicit WholeIndex(std::string const & base);
    ~WholeIndex();
    WholeIndex(WholeIndex const &) = delete;
    WholeIndex & operator=(WholeIndex const &) = delete;

    std::string const & base() const { return base_; }
    RecordTable_s const & records() const { return whole_.records; }
    size_t shardCount() const { return shards_.size(); }

    // The hits of a prepared pattern, as vantu-find writes them for it;
    // throws DamagedIndexError, or InputError past settings.maxHits.
    void findHits(std::vector<Hit_s> & hits, PreparedPattern_s const & pattern, FindSettings_s const & settings) const;

    // A pair's products (its primers checked as readPairs checks them).
    void findPairProducts(PairResult_s & result, PrimerPair_s const & pair, SiteSettings_s const & settings) const;

private:
    struct Shard_s;
    void prepare(size_t letters, uint16_t k) const;

    std::string const base_;
    IndexShards_s whole_;
    std::vector<std::unique_ptr<Shard_s> > shards_;
    // Searches read the junctions' windows while a search of a new length may make more.
    mutable std::shared_mutex windowsLock_;
};
