/*
 * Finds the products of primer pairs in an index and writes them as TSV, BED or FASTA. The pairs
 * are read and checked first, then the shards are searched one after another, with the pairs of a
 * shard spread over threads. Results gather in one vector with an entry for each pair, in the
 * order of the pairs, and are written only after the last shard. Failures leave as exceptions;
 * those the search tasks catch are kept as text and thrown once the tasks are done.
 */
#include "pcr/PcrRun.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <iostream>
#include <sstream>

#include "DegenerateLetters.h"
#include "Errors.h"
#include "index/RecordTable.h"
#include "index/ShardManifest.h"
#include "output/OutputTarget.h"
#include "Parallel.h"
#include "search/Hit.h"
#include "search/IndexSearch.h"
#include "search/MemoryBudget.h"
#include "search/OpenedIndex.h"
#include "search/PatternHits.h"
#include "UsableProcessors.h"

using namespace seqan;

namespace {

// A primer's letters as searched, checked against the limits.
std::string primerLetters(std::string const & raw, std::string const & what, SiteSettings_s const & sites,
                          uint64_t maxReadings)
{
    // The checks run from the raw text to the converted letters, so a wrong kind of input is named
    // before its length or its readings are judged.
    std::string const refused = nonNucleotideCause(raw.data(), raw.size(), false);
    if (refused.rfind("looks like protein", 0) == 0)
        throw InputError(what + " " + refused);
    // An empty primer is not refused here but left to the length check below, which states its
    // number of letters.
    if (!raw.empty() && !refused.empty())
        throw InputError(what + " is not a primer: only A, C, G, T, U and IUPAC codes, not '" + raw + "'");
    std::string const letters = patternLetters(raw.c_str(), raw.size());
    // With k = 4 a primer of five letters is refused and one of six passes. The count is of the
    // converted letters, not of the raw text.
    if (letters.size() < sites.k + 2u)
        throw InputError(what + " has " + std::to_string(letters.size()) + " letters, fewer than k + 2 = " +
             std::to_string(sites.k + 2));
    if (readingCount(letters, maxReadings) > maxReadings)
        throw InputError(what + " has more than " + std::to_string(maxReadings) +
             " readings of its degenerate letters (--max-readings)");
    // A three-prime stretch as long as the whole primer is still accepted.
    if (sites.threePrime > letters.size())
        throw InputError(what + " is shorter than --three-prime " + std::to_string(sites.threePrime));
    return letters;
}

}  // namespace

// Replaces both primers by their letters as searched, so later steps must use the pair after this
// call. The forward primer is checked first; if the reverse one then throws, the forward one has
// already been replaced.
void checkPrimerPair(PrimerPair_s & pair, SiteSettings_s const & sites, uint64_t maxReadings)
{
    pair.forward = primerLetters(pair.forward, "the forward primer of " + pair.name, sites, maxReadings);
    pair.reverse = primerLetters(pair.reverse, "the reverse primer of " + pair.name, sites, maxReadings);
}

// MIN-MAX, both whole numbers, MIN <= MAX.
bool parseRange(std::string const & text, uint64_t & low, uint64_t & high)
{
    // The text is split at its first dash: 100-500 gives 100 and 500. For 500-100 the result is
    // false though both numbers have been stored, so callers must not use them after a failure.
    size_t const dash = text.find('-');
    return dash != std::string::npos && parseCount(text.substr(0, dash), low) &&
           parseCount(text.substr(dash + 1), high) && low <= high;
}

// Both sources, the single pair of the options and the file, end in the same check of the primers.
// The list returned is never empty, which searchShard needs when it divides the budget by its
// size.
std::vector<PrimerPair_s> readPairs(PcrOptions_s const & options)
{
    std::vector<PrimerPair_s> pairs;
    if (options.pairsPath == nullptr)
    {
        // The single pair is always called pair, whatever name the options held; its length range
        // is filled in by the last loop.
        PrimerPair_s pair = options.onePair;
        pair.name = "pair";
        pairs.push_back(pair);
    }
    else
    {
        std::ifstream in(options.pairsPath);
        if (!in)
            throw ProgramError(std::string("cannot open the primer pairs ") + options.pairsPath + ": " + std::strerror(errno));
        std::string line;
        std::map<std::string, size_t> lines;  // of each pair's name
        for (size_t number = 1; std::getline(in, line); ++number)
        {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Words are split at any white space, so tabs and blanks both serve, and a pair's name
            // cannot contain either.
            std::istringstream fields(line);
            std::vector<std::string> words;
            for (std::string word; fields >> word;)
                words.push_back(word);
            // Skipped lines still count in number, so that messages name the line as an editor
            // shows it.
            if (words.empty() || words[0][0] == '#')
                continue;
            // Tested only until a first pair has been accepted; after that a name may start with
            // either sign.
            if (pairs.empty() && (words[0][0] == '>' || words[0][0] == '@'))
                throw ProgramError(std::string(options.pairsPath) + " looks like FASTA or FASTQ, not primer pairs: -P takes a "
                     "pair a line, name forward reverse [min max] (-F and -R give one pair)");
            PrimerPair_s pair;
            std::string const where = std::string("line ") + std::to_string(number) + " of " + options.pairsPath;
            // The two length columns are joined by a dash so that parseRange checks them as one
            // range: 100 and 500 become 100-500.
            if ((words.size() != 3 && words.size() != 5) ||
                (words.size() == 5 && !parseRange(words[3] + "-" + words[4], pair.minLength, pair.maxLength)))
                throw ProgramError(where + ": a pair is name forward reverse [min max], min at most max");
            pair.name = words[0];
            pair.forward = words[1];
            pair.reverse = words[2];
            if (words.size() == 3)
                pair.minLength = options.minLength, pair.maxLength = options.maxLength;
            // emplace leaves an earlier entry as it is, so on a repeated name named.first still
            // holds the line where the name came first.
            auto const named = lines.emplace(pair.name, number);
            if (!named.second)
                throw ProgramError("pair " + pair.name + " is given twice (lines " +
                                   std::to_string(named.first->second) + " and " + std::to_string(number) + " of " +
                                   options.pairsPath + "); the rows and the summary tell pairs apart by name");
            pairs.push_back(pair);
        }
        // The loop ends at the end of the file and on a read error alike. Asking for the error
        // first keeps a failed read from passing as a short or empty list.
        if (in.bad())
            throw ProgramError(std::string("cannot read the primer pairs ") + options.pairsPath);
        if (pairs.empty())
            throw ProgramError(std::string("no primer pairs in ") + options.pairsPath);
    }
    // Runs after the whole file is read, so a malformed line is reported before a refused primer,
    // even one on an earlier line.
    for (PrimerPair_s & pair : pairs)
    {
        if (options.pairsPath == nullptr)
            pair.minLength = options.minLength, pair.maxLength = options.maxLength;
        checkPrimerPair(pair, options.sites, options.maxReadings);
    }
    return pairs;
}


// Searches every pair in one index (or shard), on several threads, adding
// each pair's products with records numbered in the whole file.
void searchShard(std::vector<PairResult_s> & results, std::vector<PrimerPair_s> const & pairs, std::string const & base,
                 uint64_t firstRecord, PcrOptions_s const & options)
{
    // Index and searcher live only for this call, so the shards are not held open together. The
    // searcher is declared second and so is destroyed before the index it was built on.
    OpenedIndex_s searched;
    openIndex(searched, base);
    IndexSearcher searcher(searched);
    // Every primer length is prepared here on one thread, before the tasks below share the
    // searcher.
    for (PrimerPair_s const & pair : pairs)
    {
        searcher.prepare(pair.forward.size(), options.sites.k);
        searcher.prepare(pair.reverse.size(), options.sites.k);
    }
    // Each task writes only its own entry here and in results, so no lock is needed.
    std::vector<std::string> failures(pairs.size());
    // Every pair's products are held to the end: each has its share of the budget.
    SiteSettings_s sites = options.sites;
    uint64_t const budget = options.maxMemory != 0 ? options.maxMemory : defaultMemoryBudget();
    // The budget is cut into equal shares: 1000 bytes for 3 pairs give 333 each. A budget smaller
    // than the number of pairs would round to 0, hence the lower bound of 1.
    sites.maxProductBytes = std::max<uint64_t>(1, budget / pairs.size());
    parallelFor(pairs.size(), threadsOrEvery(options.threads), [&](size_t p) {
            try
            {
                // results[p] is the same entry for every shard, so products of earlier shards are
                // already in it. Letters are asked for only when FASTA is written.
                searcher.findPairProducts(results[p], pairs[p], sites, options.format == ProductFormat::Fasta,
                                          firstRecord);
            }
            catch (DamagedIndexError const &)
            {
                failures[p] = damagedIndexMessage(base);
            }
            catch (TooManyOccurrencesError const &)
            {
                failures[p] = tooManySitesMessage(pairs[p].name, options.sites.maxHits);
            }
            catch (TooManyProductsError const &)
            {
                failures[p] = tooManyProductsMessage(pairs[p].name, sites.maxProductBytes);
            }
            catch (std::bad_alloc const &)
            {
                failures[p] = "out of memory while searching pair " + pairs[p].name;
            }
    });
    // The first failure in the order of the pairs is thrown, whichever thread failed first, so the
    // message does not depend on timing.
    for (std::string const & failure : failures)
        if (!failure.empty())
            throw ProgramError(failure);
}

namespace {

void writeProduct(std::ostream & out, PrimerPair_s const & pair, Product_s const & product,
                  RecordTable_s const & records, PcrOptions_s const & options, std::string const & letters)
{
    std::string const & record = records.records[product.record].name;
    auto which = [](PrimerSite_s const & site) { return site.forward ? "forward" : "reverse"; };
    switch (options.format)
    {
    case ProductFormat::Tsv:
        // These twelve columns must keep the order of the header line that runPcr writes.
        out << pair.name << '\t' << record << '\t' << product.start << '\t' << product.end << '\t' << product.strand()
            << '\t' << product.length() << '\t' << which(product.left) << '\t' << product.left.hit.distance << '\t'
            << product.left.hit.stretch << '\t' << which(product.right) << '\t' << product.right.hit.distance << '\t'
            << product.right.hit.stretch << '\n';
        break;
    case ProductFormat::Bed:
    {
        // A product may give several rows, one for each piece that is not empty. Each row repeats
        // the pair's name, the strand and the sum of both distances, such as 3 for 1 and 2.
        for (auto const & piece : bedPieces(product.start, product.end, records.records[product.record].length))
            if (piece.second > piece.first)
                out << record << '\t' << piece.first << '\t' << piece.second << '\t' << pair.name << '\t'
                    << product.left.hit.distance + product.right.hit.distance << '\t' << product.strand() << '\n';
        break;
    }
    case ProductFormat::Fasta:
        // Start and end stay as they are for a product on the minus strand; only its letters are
        // turned to the reverse complement.
        out << '>' << pair.name << ' ' << record << ':' << product.start << '-' << product.end << '('
            << product.strand() << ") length=" << product.length() << '\n'
            << (product.strand() == '-' ? reverseComplementLetters(letters) : letters) << '\n';
        break;
    }
}

// "1 product", "2 products".
std::string counted(size_t count, std::string const & what)
{
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

}  // namespace

int runPcr(PcrOptions_s const & options)
{
    std::vector<PrimerPair_s> const pairs = readPairs(options);
    IndexShards_s shards;
    std::string cause;
    // Pairs and index are checked before the output is opened, so a mistake in either ends the run
    // without touching the output.
    if (!describeIndexShards(shards, options.indexBase, cause))
        throw ProgramError(cause);

    OutputTarget_s outputTarget;  // removed unless committed
    std::ostream * out = &openOutput(outputTarget, options.outputPath);
    std::vector<PairResult_s> results(pairs.size());
    // Shards are numbered from 1 but their record ranges are stored from 0. The first record of
    // the range shifts record numbers so that they fit the table of the whole file used for
    // writing.
    for (uint64_t shard = 1; shard <= shards.shardRecords.size(); ++shard)
        searchShard(results, pairs, shards.base(options.indexBase, shard), shards.shardRecords[shard - 1].first,
                    options);
    if (options.format == ProductFormat::Tsv)
        *out << "#pair\trecord\tstart\tend\tstrand\tlength\tleft\tleft_distance\tleft_stretch\tright\t"
                "right_distance\tright_stretch\n";
    std::string summary;  // said once the output is whole: a failed run claims no products
    for (size_t p = 0; p < pairs.size(); ++p)
    {
        // When letters were kept, they run parallel to the products, one string for each;
        // otherwise an empty string is passed.
        for (size_t i = 0; i < results[p].products.size(); ++i)
            writeProduct(*out, pairs[p], results[p].products[i], shards.records, options,
                         results[p].letters.empty() ? std::string() : results[p].letters[i]);
        summary += "vantu-pcr: " + pairs[p].name + ": " + counted(results[p].products.size(), "product") +
                   "; the forward primer binds " + counted(results[p].forwardSites, "place") + ", the reverse one " +
                   std::to_string(results[p].reverseSites) + "\n";
    }
    commitOutputs({{&outputTarget, options.outputPath}});
    if (!options.quiet)
        std::cerr << summary << std::flush;
    // The note follows the summary, after the output is committed. quiet silences both, but not
    // the errors, which are thrown.
    std::string const note = completeLinearNote(shards.records);
    if (!options.quiet && !note.empty())
        std::cerr << "vantu-pcr: " << note << std::endl;
    return 0;
}
