// vantu-pcr: the products primer pairs amplify in an indexed genome, each
// primer binding with at most k edits, as TSV, BED or FASTA.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Version.h"
#include "Amplicons.h"
#include "DegenerateLetters.h"
#include "Options.h"
#include "OutputTarget.h"
#include "Parallel.h"
#include "Program.h"
#include "SearchedIndex.h"
#include "PatternHits.h"
#include "UsableProcessors.h"
#include "index/IndexIntegrity.h"
#include "index/RootPrefixes.h"
#include "index/RecordTable.h"
#include "index/ShardManifest.h"

using namespace seqan;
namespace fs = std::filesystem;

namespace {

// The format decides more than the layout: searchShard gathers the products' letters only for
// Fasta, run writes a header line only for Tsv, and writeProduct may give one product two lines in
// Bed.
enum class ProductFormat
{
    Tsv,
    Bed,
    Fasta
};

// Filled by the callbacks of optionSpecs and completed by parseOptions. The char const * members
// keep the pointers the callbacks were handed, not copies, so that text has to outlive this
// struct.
struct Options_s
{
    char const * indexBase = nullptr;
    char const * pairsPath = nullptr;
    // Only the two sequences are set from the command line; readPairs adds the name and the length
    // bounds.
    PrimerPair_s onePair;  // -F and -R
    bool sizeGiven = false;
    uint64_t minLength = 50;
    uint64_t maxLength = 3000;
    // searchShard takes a copy of these per shard, to add that shard's root prefixes to it.
    SiteSettings_s sites;  // k, --three-prime, --max-hits
    ProductFormat format = ProductFormat::Tsv;
    // Keeps the extension of -o from overriding a format the user named.
    bool formatGiven = false;
    char const * outputPath = nullptr;
    // 0 stands for as many as usableProcessors() reports, looked up in searchShard.
    unsigned threads = 0;
    uint64_t maxReadings = 256;
    bool quiet = false;
};

// MIN-MAX, both whole numbers, MIN <= MAX.
bool parseRange(std::string const & text, uint64_t & low, uint64_t & high)
{
    // Cuts at the first dash, so "50-3000" gives 50 and 3000; any later dash stays in the upper
    // part and is left to parseCount. The order of the tests matters: low <= high is compared only
    // after both numbers have been parsed.
    size_t const dash = text.find('-');
    return dash != std::string::npos && parseCount(text.substr(0, dash), low) &&
           parseCount(text.substr(dash + 1), high) && low <= high;
}

// The match is exact and case-sensitive: "BED" is refused here with a usage error.
ProductFormat formatOption(std::string const & text)
{
    if (text == "tsv")
        return ProductFormat::Tsv;
    if (text == "bed")
        return ProductFormat::Bed;
    if (text == "fasta" || text == "fa")
        return ProductFormat::Fasta;
    throw UsageError("--format takes tsv, bed or fasta, not '" + text + "'");
}

char const USAGE_HEAD[] =
    "vantu-pcr [options] -i BASE (-P PAIRS | -F SEQ -R SEQ)\n"
    "The products primer pairs amplify in the indexed genome: a primer bound on the plus strand\n"
    "and one bound on the minus strand facing it, in one record, each within k edits; every\n"
    "orientation (forward..reverse, reverse..forward, one primer at both ends).\n"
    "\n";
char const USAGE_TAIL[] =
    "\n"
    "TSV columns: pair, record, start, end (0-based, end exclusive, outer ends of the primers),\n"
    "strand (+ when the forward primer binds the start), length, then for the primer at the start\n"
    "and the one at the end: which (forward or reverse), its distance and the site's letters read\n"
    "as the primer. On a circular record (vantu-index --circular) a product across the origin\n"
    "ends past the record's length: end - length is where it ends from the start.\n";

// Every option of the program, with what it sets in the options.
std::vector<OptionSpec_s> optionSpecs(Options_s & options, bool & help, bool & version)
{
    // The callbacks hold references to options, help and version, so these three must still exist
    // whenever a callback runs. The cast of k to uint16_t loses nothing, since decimalOption is
    // given the range 0 to 1000.
    return {
        {'i', "index", "BASE", "index written by vantu-index (one index, or shards)",
         [&](char const * v) { options.indexBase = v; }},
        {'P', "pairs", "FILE", "primer pairs, one per line, tab- or space-separated:\nname forward reverse [min max]; # starts a comment",
         [&](char const * v) { options.pairsPath = v; }},
        {'F', "forward", "SEQ", "the forward primer of one pair named \"pair\"",
         [&](char const * v) { options.onePair.forward = v; }},
        {'R', "reverse", "SEQ", "its reverse primer", [&](char const * v) { options.onePair.reverse = v; }},
        {'k', "max-edits", "N", "at most N edits per primer (default 2)",
         [&](char const * v) { options.sites.k = static_cast<uint16_t>(decimalOption("-k", v, 0, 1000)); }},
        {0, "three-prime", "N",
         "the last N letters of each primer, at its 3' end, must match the site\nexactly (default 0); edits are counted over the whole site",
         [&](char const * v) { options.sites.threePrime = decimalOption("--three-prime", v, 0, 1000); }},
        {0, "size", "MIN-MAX",
         "product length, outer ends included (default 50-3000); a pair's own\nbounds in PAIRS come first",
         [&](char const * v) {
             // Writes straight into the run-wide bounds, replacing 50 and 3000; a refused range
             // ends in the throw, so a half-written pair of bounds is not used.
             if (!parseRange(v, options.minLength, options.maxLength))
                 throw UsageError(std::string("--size takes MIN-MAX, such as 50-3000, not '") + v + "'");
             options.sizeGiven = true;
         }},
        {0, "format", "F", "tsv, bed or fasta (default: from -o's extension, else tsv)",
         [&](char const * v) {
             options.format = formatOption(v);
             options.formatGiven = true;
         }},
        {'o', "output", "FILE", "write there, only once the run has succeeded (default: standard output)",
         [&](char const * v) { options.outputPath = v; }},
        {'t', "threads", "N", "threads (default, or 0: every processor this process may use)",
         [&](char const * v) { options.threads = threadsOption("-t", v); }},
        {0, "max-hits", "N", "refuse a primer with more than N sites on a strand (default 1000000)",
         [&](char const * v) { options.sites.maxHits = decimalOption("--max-hits", v, 1, INT64_MAX); }},
        {0, "max-readings", "N", "refuse a primer with more than N readings of its degenerate letters\n(default 256)",
         [&](char const * v) { options.maxReadings = decimalOption("--max-readings", v, 1, 1000000); }},
        {'q', "quiet", "", "no summary per pair on standard error", [&](char const *) { options.quiet = true; }},
        {'h', "help", "", "this text", [&](char const *) { help = true; }},
        {0, "version", "", "the version", [&](char const *) { version = true; }},
    };
}

// The options, checked; help or version set when asked for (nothing else is then read).
Options_s parseOptions(int argc, char ** argv, bool & help, bool & version)
{
    Options_s options;
    help = version = false;
    // The specs refer to the locals above, which is why those are declared first; the same list
    // serves the parsing and the help text.
    std::vector<OptionSpec_s> const specs = optionSpecs(options, help, version);
    std::vector<std::string> const operands = parseCommandLine(specs, argc, argv);
    if (help)
        std::cout << USAGE_HEAD << optionLines(specs) << USAGE_TAIL;
    if (version)
        std::cout << "vantu-pcr " << VANTU_VERSION << std::endl;
    // Returns before the checks below, so that help and version work without an index or primers.
    if (help || version)
        return options;
    if (!operands.empty())
        throw UsageError("unexpected argument '" + operands.front() + "'");
    if (options.indexBase == nullptr)
        throw UsageError("the index is missing: give it with -i BASE");
    // True as soon as either sequence is non-empty, so that a lone -F or -R reaches the more
    // precise message below. An empty string counts as not given.
    bool const onePair = !options.onePair.forward.empty() || !options.onePair.reverse.empty();
    // Both sides are booleans: equal means that both ways of giving primers were used, or neither,
    // and exactly one is wanted.
    if (onePair == (options.pairsPath != nullptr))
        throw UsageError("give the primers either as -P PAIRS or as -F SEQ -R SEQ");
    if (onePair && (options.onePair.forward.empty() || options.onePair.reverse.empty()))
        throw UsageError("-F and -R go together");
    if (options.outputPath != nullptr && !options.formatGiven)
    {
        std::string const name = options.outputPath;
        // The text after the last dot: "out.bed" gives "bed". Without a dot the start is
        // name.size(), which substr accepts and answers with an empty string.
        std::string const extension = name.substr(name.rfind('.') == std::string::npos ? name.size() : name.rfind('.') + 1);
        options.format = extension == "bed" ? ProductFormat::Bed
                         : extension == "fasta" || extension == "fa" ? ProductFormat::Fasta
                                                                     : ProductFormat::Tsv;
        // Warns only for a real but unknown extension. A slash means that the last dot belongs to
        // a directory, as in "runs.d/out", which gives "d/out" and counts as no extension. "BED"
        // in capitals does get the warning, and TSV.
        if (!extension.empty() && extension.find('/') == std::string::npos && options.format == ProductFormat::Tsv &&
            extension != "tsv" && extension != "txt" && extension != "tab")
            std::cerr << "vantu-pcr: warning: " << name << " has no extension of a format (.tsv, .bed, .fasta); "
                      << "writing TSV (give --format tsv, bed or fasta to choose)" << std::endl;
    }
    return options;
}

// ---------------------------------------------------------------- the pairs

bool isPrimer(std::string const & letters)
{
    // The test against the null character is needed because strchr also finds the string's
    // terminator, so an embedded null would otherwise pass. The emptiness test is needed because
    // all_of is true of an empty range.
    return !letters.empty() && std::all_of(letters.begin(), letters.end(), [](char c) {
        return std::strchr("ACGTURYSWKMBDHVNacgturyswkmbdhvn", c) != nullptr && c != '\0';
    });
}

// A primer's letters as searched, checked against the limits.
std::string primerLetters(std::string const & raw, std::string const & what, Options_s const & options)
{
    // Only a cause that begins with "looks like protein" is reported from here, rfind at position
    // 0 being a starts-with test; other causes fall through to isPrimer and its message.
    std::string const refused = nonNucleotideCause(raw.data(), raw.size(), false);
    if (refused.rfind("looks like protein", 0) == 0)
        throw ProgramError(what + " " + refused);
    if (!isPrimer(raw))
        throw ProgramError(what + " is not a primer: only A, C, G, T, U and IUPAC codes, not '" + raw + "'");
    // From here on the converted letters are what is measured and returned, so the limits below
    // apply to what will be searched.
    std::string const letters = patternLetters(raw.c_str(), raw.size());
    // With k = 2 a primer needs at least 4 letters, so at least two are left however the k edits
    // fall.
    if (letters.size() < options.sites.k + 2u)
        throw ProgramError(what + " has " + std::to_string(letters.size()) + " letters, fewer than k + 2 = " +
             std::to_string(options.sites.k + 2));
    // The limit itself is allowed: with the default of 256, four N (4 x 4 x 4 x 4 = 256 readings)
    // pass and a fifth makes the primer refused.
    if (readingCount(letters, options.maxReadings) > options.maxReadings)
        throw ProgramError(what + " has more than " + std::to_string(options.maxReadings) +
             " readings of its degenerate letters (--max-readings)");
    // Equality is allowed and asks for the whole primer to match exactly.
    if (options.sites.threePrime > letters.size())
        throw ProgramError(what + " is shorter than --three-prime " + std::to_string(options.sites.threePrime));
    return letters;
}

// Gives the pairs in input order, from -F and -R or from the file, with bounds filled in and
// primers already converted and checked. The caller gets at least one pair, since a file without
// any is refused.
std::vector<PrimerPair_s> readPairs(Options_s const & options)
{
    std::vector<PrimerPair_s> pairs;
    if (options.pairsPath == nullptr)
    {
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
        // Blank and comment lines are counted too, so that the number in a message is the line's
        // place in the file.
        for (size_t number = 1; std::getline(in, line); ++number)
        {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            std::istringstream fields(line);
            std::vector<std::string> words;
            for (std::string word; fields >> word;)
                words.push_back(word);
            // words[0][0] exists because >> never yields an empty word. A # counts as a comment
            // only at the start of the line's first word: "a ACGT TTGA # note" has five words, and
            // is refused when "#-note" fails as a range.
            if (words.empty() || words[0][0] == '#')
                continue;
            // Tested only until the first pair has been accepted; after that a name may begin with
            // > or @.
            if (pairs.empty() && (words[0][0] == '>' || words[0][0] == '@'))
                throw ProgramError(std::string(options.pairsPath) + " looks like FASTA or FASTQ, not primer pairs: -P takes a "
                     "pair a line, name forward reverse [min max] (-F and -R give one pair)");
            PrimerPair_s pair;
            std::string const where = std::string("line ") + std::to_string(number) + " of " + options.pairsPath;
            // Three words or five, since a lone minimum would be ambiguous. The two bounds are
            // joined with a dash, 80 and 200 becoming "80-200", so that parseRange checks them as
            // it does --size and stores them in the pair.
            if ((words.size() != 3 && words.size() != 5) ||
                (words.size() == 5 && !parseRange(words[3] + "-" + words[4], pair.minLength, pair.maxLength)))
                throw ProgramError(where + ": a pair is name forward reverse [min max], min at most max");
            pair.name = words[0];
            pair.forward = words[1];
            pair.reverse = words[2];
            // A pair without bounds of its own takes those of --size, or the defaults.
            if (words.size() == 3)
                pair.minLength = options.minLength, pair.maxLength = options.maxLength;
            pairs.push_back(pair);
        }
        // getline stops the loop at the end of the file and on a read error alike; bad() tells
        // them apart, so that a list cut short by an error is not searched as if complete.
        if (in.bad())
            throw ProgramError(std::string("cannot read the primer pairs ") + options.pairsPath);
        if (pairs.empty())
            throw ProgramError(std::string("no primer pairs in ") + options.pairsPath);
    }
    // Pairs from the file have their bounds by now; only the one from -F and -R still needs them.
    for (PrimerPair_s & pair : pairs)
    {
        if (options.pairsPath == nullptr)
            pair.minLength = options.minLength, pair.maxLength = options.maxLength;
        // The raw text is replaced by the converted letters, so searchShard compares and searches
        // converted primers.
        pair.forward = primerLetters(pair.forward, "the forward primer of " + pair.name, options);
        pair.reverse = primerLetters(pair.reverse, "the reverse primer of " + pair.name, options);
    }
    return pairs;
}

// ---------------------------------------------------------------- the search

struct PairResult_s
{
    // Grows shard by shard; record numbers are already those of the whole index.
    std::vector<Product_s> products;
    std::vector<std::string> letters;  // of each product, on the plus strand, for FASTA
    // Counts every site found, whether or not it ends up in a product, summed over the shards.
    size_t forwardSites = 0;
    size_t reverseSites = 0;
};

// Searches every pair in one index (or shard), on several threads, adding
// each pair's products with records numbered in the whole file.
void searchShard(std::vector<PairResult_s> & results, std::vector<PrimerPair_s> const & pairs, std::string const & base,
                 uint64_t firstRecord, Options_s const & options)
{
    // Local to the call, so this shard's index goes when the function returns; whatever needs it,
    // such as the letters for FASTA, must be fetched before then.
    SearchedIndex_s searched;
    openIndex(searched, base);
    TIndex & index = searched.index;
    RecordTable_s const & records = searched.records;
    CircularJunctions junctions(index, records);
    TIndexIt const root(index);
    RootPrefixes const prefixes(root);
    // A copy, because options is const and the prefixes belong to this shard alone. The pointer
    // refers to a local that outlives the parallel loop below.
    SiteSettings_s siteSettings = options.sites;
    siteSettings.rootPrefixes = &prefixes;
    for (PrimerPair_s const & pair : pairs)
    {
        // Done for both primer lengths of every pair before the threads start, since they all
        // share this one object.
        junctions.prepare(pair.forward.size(), options.sites.k);
        junctions.prepare(pair.reverse.size(), options.sites.k);
    }
    // One slot per pair: a worker writes only to failures[p] and results[p], so no lock is needed
    // around them.
    std::vector<std::string> failures(pairs.size());
    parallelFor(pairs.size(), options.threads == 0 ? usableProcessors() : options.threads, [&](size_t p) {
            try
            {
                std::vector<PrimerSite_s> sites;
                findPrimerSites(sites, pairs[p].forward, true, root, records, junctions, siteSettings);
                // Identical primers are searched once, as the forward one. A second search would
                // find the same sites again and pair them into repeated products. reverseSites
                // then stays 0.
                if (pairs[p].reverse != pairs[p].forward)
                    findPrimerSites(sites, pairs[p].reverse, false, root, records, junctions, siteSettings);
                for (PrimerSite_s const & site : sites)
                    ++(site.forward ? results[p].forwardSites : results[p].reverseSites);
                std::vector<Product_s> products;
                findProducts(products, sites, pairs[p], records);
                for (Product_s & product : products)
                {
                    // Must come before the renumbering below, because this index knows the record
                    // by its number within the shard. One push here for each product pushed below
                    // keeps letters[i] belonging to products[i].
                    if (options.format == ProductFormat::Fasta)
                        results[p].letters.push_back(
                            recordLetters(index, records, product.record, product.start, product.end));
                    // With firstRecord 10, record 2 of this shard becomes 12. Both hits are set to
                    // the same number, so that the product and its two sites agree.
                    product.record += static_cast<uint32_t>(firstRecord);
                    product.left.hit.record = product.right.hit.record = product.record;
                    results[p].products.push_back(std::move(product));
                }
            }
            catch (DamagedIndexError const &)
            {
                // Failures are kept as text and thrown after the loop, on the calling thread, so
                // these exceptions do not leave the worker.
                failures[p] = damagedIndexMessage(base);
            }
            catch (TooManyOccurrencesError const &)
            {
                failures[p] = "a primer of pair " + pairs[p].name + " binds more than " +
                              std::to_string(options.sites.maxHits) + " places on a strand; give a smaller k, or a larger --max-hits";
            }
            catch (std::bad_alloc const &)
            {
                failures[p] = "out of memory while searching pair " + pairs[p].name;
            }
    });
    // Goes through the pairs in input order, so when several failed the message is about the
    // earliest one, whichever thread finished first.
    for (std::string const & failure : failures)
        if (!failure.empty())
            throw ProgramError(failure);
}

// ---------------------------------------------------------------- output

void writeProduct(std::ostream & out, PrimerPair_s const & pair, Product_s const & product,
                  RecordTable_s const & records, Options_s const & options, std::string const & letters)
{
    // Needs the table of the whole index, not a shard's, as product.record has been renumbered by
    // searchShard.
    std::string const & record = records.records[product.record].name;
    // Tells which primer of the pair bound there, not which strand it bound.
    auto which = [](PrimerSite_s const & site) { return site.forward ? "forward" : "reverse"; };
    switch (options.format)
    {
    case ProductFormat::Tsv:
        out << pair.name << '\t' << record << '\t' << product.start << '\t' << product.end << '\t' << product.strand()
            << '\t' << product.length() << '\t' << which(product.left) << '\t' << product.left.hit.distance << '\t'
            << product.left.hit.stretch << '\t' << which(product.right) << '\t' << product.right.hit.distance << '\t'
            << product.right.hit.stretch << '\n';
        break;
    // The fifth column is the sum of both primers' distances: 1 and 2 edits give 3. A product
    // split in two has the same name, sum and strand on both lines.
    case ProductFormat::Bed:
    {
        // Across a circular record's origin: a line for each piece, so that every line lies within the record.
        uint64_t const length = records.records[product.record].length;
        // On a record of 1000, a product from 900 to 1100 is clipped to 1000, giving the pieces
        // 900-1000 and 0-100. For one ending within the record the second piece is 0-0, and the
        // test in the loop drops it.
        uint64_t const end = std::min<uint64_t>(product.end, length);
        using Piece = std::pair<uint64_t, uint64_t>;
        for (Piece const & piece : {Piece{product.start, end}, Piece{0, product.end - end}})
            if (piece.second > piece.first)
                out << record << '\t' << piece.first << '\t' << piece.second << '\t' << pair.name << '\t'
                    << product.left.hit.distance + product.right.hit.distance << '\t' << product.strand() << '\n';
        break;
    }
    // The letters were read on the plus strand, so a minus product is reverse-complemented to
    // begin at its forward primer. The coordinates in the header remain those of the plus strand.
    case ProductFormat::Fasta:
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

// Cheap checks come first: options, primers, shards and the output file are all settled before any
// searching. Products are held in memory until every shard is done, so a failed search writes none
// of them. Errors leave as exceptions.
int run(int argc, char ** argv)
{
    // Has to precede the first output: changing it after input or output has taken place has an
    // implementation-defined effect.
    std::ios::sync_with_stdio(false);
    bool help = false, version = false;
    Options_s const options = parseOptions(argc, argv, help, version);
    if (help || version)
        return 0;
    std::vector<PrimerPair_s> const pairs = readPairs(options);
    IndexShards_s shards;
    std::string cause;
    if (!describeIndexShards(shards, options.indexBase, cause))
        throw ProgramError(cause);

    std::ostream * out = &std::cout;
    OutputTarget_s outputTarget;  // removed unless committed
    if (options.outputPath != nullptr)
    {
        // Opened before the search, so that a path that cannot be written fails at once and not
        // after the long work.
        if (!openOutputTarget(outputTarget, options.outputPath, cause))
            throw ProgramError(std::string("cannot write the output file ") + options.outputPath + ": " + cause);
        out = outputTarget.stream.get();
    }
    // Sized once, before any thread runs; the workers index into it and never resize it.
    std::vector<PairResult_s> results(pairs.size());
    // Shards are numbered from 1 and shardRecords from 0, hence the shard - 1. They are searched
    // one after another, with the threads shared out over the pairs inside each.
    for (uint64_t shard = 1; shard <= shards.shardRecords.size(); ++shard)
        searchShard(results, pairs, shards.base(options.indexBase, shard), shards.shardRecords[shard - 1].first,
                    options);
    // Written even when no product was found, so the table still has its column names.
    if (options.format == ProductFormat::Tsv)
        *out << "#pair\trecord\tstart\tend\tstrand\tlength\tleft\tleft_distance\tleft_stretch\tright\t"
                "right_distance\tright_stretch\n";
    // Follows the order of the input, so the output does not depend on which thread finished
    // first.
    for (size_t p = 0; p < pairs.size(); ++p)
    {
        // letters is filled only for FASTA; for the other formats it is empty and must not be
        // indexed, so an empty string is passed.
        for (size_t i = 0; i < results[p].products.size(); ++i)
            writeProduct(*out, pairs[p], results[p].products[i], shards.records, options,
                         results[p].letters.empty() ? std::string() : results[p].letters[i]);
        if (!options.quiet)
            std::cerr << "vantu-pcr: " << pairs[p].name << ": " << counted(results[p].products.size(), "product")
                      << "; the forward primer binds " << counted(results[p].forwardSites, "place")
                      << ", the reverse one " << results[p].reverseSites << std::endl;
    }
    // Cleared so that an errno left by an earlier call cannot pass for the outcome of this flush.
    errno = 0;
    // Buffered text may fail only when it is flushed, so the stream is tested after this. Its
    // error state persists, so a failed write in the loop above is noticed here too.
    out->flush();
    if (!*out)
        throw ProgramError("cannot write the products to " +
             std::string(options.outputPath != nullptr ? options.outputPath : "standard output") + ": " +
             lastWriteCause());
    // Comes after the flush has been checked, so an incomplete file is not committed; the throw
    // above leaves the target uncommitted. Standard output has nothing to commit.
    if (options.outputPath != nullptr && !commitOutputTarget(outputTarget, cause))
        throw ProgramError(std::string("cannot write the output file ") + options.outputPath + ": " + cause);
    std::string const note = completeLinearNote(shards.records);
    if (!options.quiet && !note.empty())
        std::cerr << "vantu-pcr: " << note << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char ** argv)
{
    return runProgram("vantu-pcr", [&]() { return run(argc, argv); });
}
