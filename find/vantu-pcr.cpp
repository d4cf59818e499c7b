// vantu-pcr: the products primer pairs amplify in an indexed genome, each
// primer binding with at most k edits, as TSV, BED or FASTA.
#include <getopt.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Amplicons.h"
#include "DegenerateLetters.h"
#include "OutputTarget.h"
#include "PatternHits.h"
#include "UsableProcessors.h"
#include "index/IndexIntegrity.h"
#include "index/RootPrefixes.h"
#include "index/RecordTable.h"
#include "index/ShardManifest.h"

using namespace seqan;
namespace fs = std::filesystem;

namespace {

enum class ProductFormat
{
    Tsv,
    Bed,
    Fasta
};

struct Options_s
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
};

OutputTarget_s outputTarget;

[[noreturn]] void fail(std::string const & message)
{
    std::cout.flush();
    std::cerr << "vantu-pcr: " << message << std::endl;
    abandonOutputTarget(outputTarget);
    std::exit(1);
}

[[noreturn]] void usageError(std::string const & message)
{
    fail(message + " (see vantu-pcr -h)");
}

void printUsage()
{
    std::cout << "vantu-pcr [options] -i BASE (-P PAIRS | -F SEQ -R SEQ)\n"
                 "The products primer pairs amplify in the indexed genome: a primer bound on the plus strand\n"
                 "and one bound on the minus strand facing it, in one record, each within k edits; every\n"
                 "orientation (forward..reverse, reverse..forward, one primer at both ends).\n"
                 "\n"
                 "  -i, --index BASE     index written by vantu-index (one index, or shards)\n"
                 "  -P, --pairs FILE     primer pairs, one per line, tab- or space-separated:\n"
                 "                       name forward reverse [min max]; # starts a comment\n"
                 "  -F, --forward SEQ    the forward primer of one pair named \"pair\"\n"
                 "  -R, --reverse SEQ    its reverse primer\n"
                 "  -k, --max-edits N    at most N edits per primer (default 2)\n"
                 "      --three-prime N  the last N letters of each primer, at its 3' end, must match the site\n"
                 "                       exactly (default 0); edits are counted over the whole site\n"
                 "      --size MIN-MAX   product length, outer ends included (default 50-3000); a pair's own\n"
                 "                       bounds in PAIRS come first\n"
                 "      --format F       tsv, bed or fasta (default: from -o's extension, else tsv)\n"
                 "  -o, --output FILE    write there, only once the run has succeeded (default: standard output)\n"
                 "  -t, --threads N      threads (default: every processor this process may use)\n"
                 "      --max-hits N     refuse a primer with more than N sites on a strand (default 1000000)\n"
                 "      --max-readings N refuse a primer with more than N readings of its degenerate letters\n"
                 "                       (default 256)\n"
                 "  -q, --quiet          no summary per pair on standard error\n"
                 "  -h, --help           this text\n"
                 "      --version        the version\n"
                 "\n"
                 "TSV columns: pair, record, start, end (0-based, end exclusive, outer ends of the primers),\n"
                 "strand (+ when the forward primer binds the start), length, then for the primer at the start\n"
                 "and the one at the end: which (forward or reverse), its distance and the site's letters read\n"
                 "as the primer. On a circular record (vantu-index --circular) a product across the origin\n"
                 "ends past the record's length: end - length is where it ends from the start.\n";
}

uint64_t countOption(char const * name, char const * text, uint64_t high)
{
    uint64_t value = 0;
    if (!parseCount(text, value) || value > high)
        usageError(std::string(name) + " takes a whole number from 0 to " + std::to_string(high) + ", not '" + text +
                   "'");
    return value;
}

// MIN-MAX, both whole numbers, MIN <= MAX.
bool parseRange(std::string const & text, uint64_t & low, uint64_t & high)
{
    size_t const dash = text.find('-');
    return dash != std::string::npos && parseCount(text.substr(0, dash), low) &&
           parseCount(text.substr(dash + 1), high) && low <= high;
}

ProductFormat formatOption(std::string const & text)
{
    if (text == "tsv")
        return ProductFormat::Tsv;
    if (text == "bed")
        return ProductFormat::Bed;
    if (text == "fasta" || text == "fa")
        return ProductFormat::Fasta;
    usageError("--format takes tsv, bed or fasta, not '" + text + "'");
}

enum LongOnly
{
    THREE_PRIME = 256,
    SIZE,
    FORMAT,
    MAX_HITS,
    MAX_READINGS,
    VERSION
};

Options_s parseOptions(int argc, char ** argv)
{
    option const longOptions[] = {{"index", required_argument, nullptr, 'i'},
                                  {"pairs", required_argument, nullptr, 'P'},
                                  {"forward", required_argument, nullptr, 'F'},
                                  {"reverse", required_argument, nullptr, 'R'},
                                  {"max-edits", required_argument, nullptr, 'k'},
                                  {"output", required_argument, nullptr, 'o'},
                                  {"threads", required_argument, nullptr, 't'},
                                  {"quiet", no_argument, nullptr, 'q'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {"three-prime", required_argument, nullptr, THREE_PRIME},
                                  {"size", required_argument, nullptr, SIZE},
                                  {"format", required_argument, nullptr, FORMAT},
                                  {"max-hits", required_argument, nullptr, MAX_HITS},
                                  {"max-readings", required_argument, nullptr, MAX_READINGS},
                                  {"version", no_argument, nullptr, VERSION},
                                  {nullptr, 0, nullptr, 0}};
    Options_s options;
    opterr = 0;
    int option;
    while ((option = getopt_long(argc, argv, ":i:P:F:R:k:o:t:qh", longOptions, nullptr)) != -1)
    {
        switch (option)
        {
        case 'i': options.indexBase = optarg; break;
        case 'P': options.pairsPath = optarg; break;
        case 'F': options.onePair.forward = optarg; break;
        case 'R': options.onePair.reverse = optarg; break;
        case 'k': options.sites.k = static_cast<uint16_t>(countOption("-k", optarg, 1000)); break;
        case 'o': options.outputPath = optarg; break;
        case 't': options.threads = static_cast<unsigned>(std::max<uint64_t>(1, countOption("-t", optarg, 1024))); break;
        case 'q': options.quiet = true; break;
        case 'h': printUsage(); std::exit(0);
        case VERSION: std::cout << "vantu-pcr " << VANTU_VERSION << std::endl; std::exit(0);
        case THREE_PRIME: options.sites.threePrime = countOption("--three-prime", optarg, 1000); break;
        case SIZE:
            if (!parseRange(optarg, options.minLength, options.maxLength))
                usageError(std::string("--size takes MIN-MAX, such as 50-3000, not '") + optarg + "'");
            options.sizeGiven = true;
            break;
        case FORMAT:
            options.format = formatOption(optarg);
            options.formatGiven = true;
            break;
        case MAX_HITS:
            options.sites.maxHits = std::max<uint64_t>(1, countOption("--max-hits", optarg, LONG_MAX));
            break;
        case MAX_READINGS:
            options.maxReadings = std::max<uint64_t>(1, countOption("--max-readings", optarg, 1000000));
            break;
        case ':': usageError(std::string("option ") + argv[optind - 1] + " needs a value");
        default: usageError(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (optind < argc)
        usageError(std::string("unexpected argument '") + argv[optind] + "'");
    if (options.indexBase == nullptr)
        usageError("the index is missing: give it with -i BASE");
    bool const onePair = !options.onePair.forward.empty() || !options.onePair.reverse.empty();
    if (onePair == (options.pairsPath != nullptr))
        usageError("give the primers either as -P PAIRS or as -F SEQ -R SEQ");
    if (onePair && (options.onePair.forward.empty() || options.onePair.reverse.empty()))
        usageError("-F and -R go together");
    if (options.outputPath != nullptr && !options.formatGiven)
    {
        std::string const name = options.outputPath;
        std::string const extension = name.substr(name.rfind('.') == std::string::npos ? name.size() : name.rfind('.') + 1);
        options.format = extension == "bed" ? ProductFormat::Bed
                         : extension == "fasta" || extension == "fa" ? ProductFormat::Fasta
                                                                     : ProductFormat::Tsv;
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
    return !letters.empty() && std::all_of(letters.begin(), letters.end(), [](char c) {
        return std::strchr("ACGTURYSWKMBDHVNacgturyswkmbdhvn", c) != nullptr && c != '\0';
    });
}

// A primer's letters as searched, checked against the limits.
std::string primerLetters(std::string const & raw, std::string const & what, Options_s const & options)
{
    std::string const refused = nonNucleotideCause(raw.data(), raw.size(), false);
    if (refused.rfind("looks like protein", 0) == 0)
        fail(what + " " + refused);
    if (!isPrimer(raw))
        fail(what + " is not a primer: only A, C, G, T, U and IUPAC codes, not '" + raw + "'");
    std::string const letters = patternLetters(raw.c_str(), raw.size());
    if (letters.size() < options.sites.k + 2u)
        fail(what + " has " + std::to_string(letters.size()) + " letters, fewer than k + 2 = " +
             std::to_string(options.sites.k + 2));
    if (readingCount(letters, options.maxReadings) > options.maxReadings)
        fail(what + " has more than " + std::to_string(options.maxReadings) +
             " readings of its degenerate letters (--max-readings)");
    if (options.sites.threePrime > letters.size())
        fail(what + " is shorter than --three-prime " + std::to_string(options.sites.threePrime));
    return letters;
}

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
            fail(std::string("cannot open the primer pairs ") + options.pairsPath + ": " + std::strerror(errno));
        std::string line;
        for (size_t number = 1; std::getline(in, line); ++number)
        {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            std::istringstream fields(line);
            std::vector<std::string> words;
            for (std::string word; fields >> word;)
                words.push_back(word);
            if (words.empty() || words[0][0] == '#')
                continue;
            if (pairs.empty() && (words[0][0] == '>' || words[0][0] == '@'))
                fail(std::string(options.pairsPath) + " looks like FASTA or FASTQ, not primer pairs: -P takes a "
                     "pair a line, name forward reverse [min max] (-F and -R give one pair)");
            PrimerPair_s pair;
            std::string const where = std::string("line ") + std::to_string(number) + " of " + options.pairsPath;
            if ((words.size() != 3 && words.size() != 5) ||
                (words.size() == 5 && !parseRange(words[3] + "-" + words[4], pair.minLength, pair.maxLength)))
                fail(where + ": a pair is name forward reverse [min max], min at most max");
            pair.name = words[0];
            pair.forward = words[1];
            pair.reverse = words[2];
            if (words.size() == 3)
                pair.minLength = options.minLength, pair.maxLength = options.maxLength;
            pairs.push_back(pair);
        }
        if (in.bad())
            fail(std::string("cannot read the primer pairs ") + options.pairsPath);
        if (pairs.empty())
            fail(std::string("no primer pairs in ") + options.pairsPath);
    }
    for (PrimerPair_s & pair : pairs)
    {
        if (options.pairsPath == nullptr)
            pair.minLength = options.minLength, pair.maxLength = options.maxLength;
        pair.forward = primerLetters(pair.forward, "the forward primer of " + pair.name, options);
        pair.reverse = primerLetters(pair.reverse, "the reverse primer of " + pair.name, options);
    }
    return pairs;
}

// ---------------------------------------------------------------- the search

struct PairResult_s
{
    std::vector<Product_s> products;
    std::vector<std::string> letters;  // of each product, on the plus strand, for FASTA
    size_t forwardSites = 0;
    size_t reverseSites = 0;
};

// Searches every pair in one index (or shard), on several threads, adding
// each pair's products with records numbered in the whole file.
void searchShard(std::vector<PairResult_s> & results, std::vector<PrimerPair_s> const & pairs, std::string const & base,
                 uint64_t firstRecord, Options_s const & options)
{
    TIndex index;
    RecordTable_s records;
    if (!openCheckedIndex(index, base))
        fail("the index under " + base + " is missing, damaged or incomplete; build it again with vantu-index");
    if (!loadRecordTable(records, base, length(indexText(index))))
        fail("the record table " + base + RECORD_TABLE_SUFFIX + " does not fit the index under " + base);
    CircularJunctions junctions(index, records);
    TIndexIt const root(index);
    RootPrefixes const prefixes(root);
    SiteSettings_s siteSettings = options.sites;
    siteSettings.rootPrefixes = &prefixes;
    for (PrimerPair_s const & pair : pairs)
    {
        junctions.prepare(pair.forward.size(), options.sites.k);
        junctions.prepare(pair.reverse.size(), options.sites.k);
    }
    std::vector<std::string> failures(pairs.size());
    std::atomic<size_t> next(0);
    auto work = [&]() {
        for (size_t p; (p = next++) < pairs.size();)
        {
            try
            {
                std::vector<PrimerSite_s> sites;
                findPrimerSites(sites, pairs[p].forward, true, root, records, junctions, siteSettings);
                if (pairs[p].reverse != pairs[p].forward)
                    findPrimerSites(sites, pairs[p].reverse, false, root, records, junctions, siteSettings);
                for (PrimerSite_s const & site : sites)
                    ++(site.forward ? results[p].forwardSites : results[p].reverseSites);
                std::vector<Product_s> products;
                findProducts(products, sites, pairs[p], records);
                for (Product_s & product : products)
                {
                    if (options.format == ProductFormat::Fasta)
                        results[p].letters.push_back(
                            recordLetters(index, records, product.record, product.start, product.end));
                    product.record += static_cast<uint32_t>(firstRecord);
                    product.left.hit.record = product.right.hit.record = product.record;
                    results[p].products.push_back(std::move(product));
                }
            }
            catch (DamagedIndexError const &)
            {
                failures[p] = "the index under " + base + " is damaged; build it again with vantu-index";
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
        }
    };
    unsigned const threads = options.threads == 0 ? usableProcessors() : options.threads;
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads && t < pairs.size(); ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread & helper : helpers)
        helper.join();
    for (std::string const & failure : failures)
        if (!failure.empty())
            fail(failure);
}

// ---------------------------------------------------------------- output

void writeProduct(std::ostream & out, PrimerPair_s const & pair, Product_s const & product,
                  RecordTable_s const & records, Options_s const & options, std::string const & letters)
{
    std::string const & record = records.records[product.record].name;
    auto which = [](PrimerSite_s const & site) { return site.forward ? "forward" : "reverse"; };
    switch (options.format)
    {
    case ProductFormat::Tsv:
        out << pair.name << '\t' << record << '\t' << product.start << '\t' << product.end << '\t' << product.strand()
            << '\t' << product.length() << '\t' << which(product.left) << '\t' << product.left.hit.distance << '\t'
            << product.left.hit.stretch << '\t' << which(product.right) << '\t' << product.right.hit.distance << '\t'
            << product.right.hit.stretch << '\n';
        break;
    case ProductFormat::Bed:
    {
        // Across a circular record's origin: a line for each piece, so that every line lies within the record.
        uint64_t const length = records.records[product.record].length;
        uint64_t const end = std::min<uint64_t>(product.end, length);
        using Piece = std::pair<uint64_t, uint64_t>;
        for (Piece const & piece : {Piece{product.start, end}, Piece{0, product.end - end}})
            if (piece.second > piece.first)
                out << record << '\t' << piece.first << '\t' << piece.second << '\t' << pair.name << '\t'
                    << product.left.hit.distance + product.right.hit.distance << '\t' << product.strand() << '\n';
        break;
    }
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

int run(int argc, char ** argv)
{
    std::ios::sync_with_stdio(false);
    Options_s const options = parseOptions(argc, argv);
    std::vector<PrimerPair_s> const pairs = readPairs(options);
    IndexShards_s shards;
    std::string cause;
    if (!describeIndexShards(shards, options.indexBase, cause))
        fail(cause);

    std::ostream * out = &std::cout;
    if (options.outputPath != nullptr)
    {
        if (!openOutputTarget(outputTarget, options.outputPath, cause))
            fail(std::string("cannot write the output file ") + options.outputPath + ": " + cause);
        out = outputTarget.stream.get();
    }
    std::vector<PairResult_s> results(pairs.size());
    for (uint64_t shard = 1; shard <= shards.shardRecords.size(); ++shard)
        searchShard(results, pairs, shards.base(options.indexBase, shard), shards.shardRecords[shard - 1].first,
                    options);
    if (options.format == ProductFormat::Tsv)
        *out << "#pair\trecord\tstart\tend\tstrand\tlength\tleft\tleft_distance\tleft_stretch\tright\t"
                "right_distance\tright_stretch\n";
    for (size_t p = 0; p < pairs.size(); ++p)
    {
        for (size_t i = 0; i < results[p].products.size(); ++i)
            writeProduct(*out, pairs[p], results[p].products[i], shards.records, options,
                         results[p].letters.empty() ? std::string() : results[p].letters[i]);
        if (!options.quiet)
            std::cerr << "vantu-pcr: " << pairs[p].name << ": " << counted(results[p].products.size(), "product")
                      << "; the forward primer binds " << counted(results[p].forwardSites, "place")
                      << ", the reverse one " << results[p].reverseSites << std::endl;
    }
    errno = 0;
    out->flush();
    if (!*out)
        fail("cannot write the products to " +
             std::string(options.outputPath != nullptr ? options.outputPath : "standard output") + ": " +
             lastWriteCause());
    if (options.outputPath != nullptr && !commitOutputTarget(outputTarget, cause))
        fail(std::string("cannot write the output file ") + options.outputPath + ": " + cause);
    std::string const note = completeLinearNote(shards.records);
    if (!options.quiet && !note.empty())
        std::cerr << "vantu-pcr: " << note << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char ** argv)
{
    try
    {
        return run(argc, argv);
    }
    catch (std::bad_alloc const &)
    {
        fail("out of memory");
    }
}
