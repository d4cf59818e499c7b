// The runs of vantu-pcr: its primer pairs read and checked, and searched in
// every shard of an index, each pair's products gathered and written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "search/Amplicons.h"

enum class ProductFormat
{
    Tsv,
    Bed,
    Fasta
};

// What a run of vantu-pcr is asked to do, as its command line says it.
struct PcrOptions_s
{
    char const * indexBase = nullptr;
    char const * pairsPath = nullptr;
    PrimerPair_s onePair;  // -F and -R
    bool sizeGiven = false;
    uint64_t minLength = 50;
    uint64_t maxLength = 3000;
    SiteSettings_s sites;  // k, --three-prime, --max-hits
    ProductFormat format = ProductFormat::Tsv;
    bool formatGiven = false;
    char const * outputPath = nullptr;
    unsigned threads = 0;
    uint64_t maxReadings = 256;
    bool quiet = false;
    uint64_t maxMemory = 0;  // --max-memory; 0: defaultMemoryBudget()
};

// MIN-MAX, both whole numbers, MIN <= MAX.
bool parseRange(std::string const & text, uint64_t & low, uint64_t & high);

// A pair's primers as searched (upper case, U as T); throws InputError for
// a letter that is no nucleotide code, a primer shorter than k + 2 or than
// the 3' rule, or one with more readings than the limit.
void checkPrimerPair(PrimerPair_s & pair, SiteSettings_s const & sites, uint64_t maxReadings);

// The pairs of -P PAIRS, or the one of -F and -R, each primer's letters
// checked; throws ProgramError naming the line or primer at fault.
std::vector<PrimerPair_s> readPairs(PcrOptions_s const & options);

// Searches every pair in one index (or shard) on the run's threads, adding
// each pair's products with records numbered in the whole file from firstRecord.
void searchShard(std::vector<PairResult_s> & results, std::vector<PrimerPair_s> const & pairs, std::string const & base,
                 uint64_t firstRecord, PcrOptions_s const & options);

// The whole run: the pairs read, searched in every shard, their products
// written and committed, then a summary line per pair on standard error.
int runPcr(PcrOptions_s const & options);
