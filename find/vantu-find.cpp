// vantu-find: every stretch of an indexed genome within k edits of each
// pattern, on both strands, named by pattern and record, as TSV, BED, SAM or BAM.
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Version.h"
#include "HitWriter.h"
#include "Options.h"
#include "Program.h"
#include "OutputTarget.h"
#include "PartialOutput.h"
#include "PatternHits.h"
#include "UsableProcessors.h"
#include "DegenerateLetters.h"
#include "index/RecordTable.h"
#include "index/IndexIntegrity.h"
#include "index/RootPrefixes.h"
#include "index/ShardManifest.h"
#include "front/interfaceMainFonction.h"

using namespace seqan;
namespace fs = std::filesystem;

namespace {

struct Options_s
{
    char const * indexBase = nullptr;
    // Every -f and -p, in command-line order: 'f' or 'p' and its value.
    std::vector<std::pair<char, char const *> > patternSources;
    bool formatGiven = false;
    char const * outputPath = nullptr;
    FindSettings_s settings;
    HitFormat format = HitFormat::Tsv;
    unsigned threads = 0;  // 0: every processor the process may use
    size_t batchSize = 4096;
    uint64_t maxPatternLength = 100000000;
    bool strict = false;  // refuse patterns shorter than k + 2 instead of warning
    bool quiet = false;
    uint64_t maxReadings = 256;  // concrete readings of a degenerate pattern
    char const * unmatchedPath = nullptr;
    char const * countsPath = nullptr;  // hits of each pattern by distance, places and records
    std::string readGroup;              // the @RG header line, tabs real
    // A share of a distributed run, written as a partial output: the shards
    // searched (from 1; empty: every one) and the chunk of the patterns (0: all).
    std::vector<uint64_t> shards;
    uint64_t chunk = 0;
    uint64_t chunks = 0;
    bool merge = false;  // merge the partial outputs named as arguments
    std::vector<std::string> partialPaths;
    std::string runCommand;  // the command line without --shard, --chunk and -o, for SAM's @PG line

    bool partial() const { return chunks > 0 || !shards.empty(); }
};

// Matches lower case only, so "BAM" is refused. It serves both --format and the extensions that
// formatOfName recognizes.
HitFormat formatOption(std::string const & text)
{
    if (text == "tsv")
        return HitFormat::Tsv;
    if (text == "bed")
        return HitFormat::Bed;
    if (text == "sam")
        return HitFormat::Sam;
    if (text == "bam")
        return HitFormat::Bam;
    throw UsageError("--format takes tsv, bed, sam or bam, not '" + text + "'");
}

// The format an output file's extension names; TSV for any other name,
// with a warning, if asked, when the name has an extension of another kind.
HitFormat formatOfName(std::string const & path, bool warn)
{
    // Only the last part of the path counts, so the dot in "out.d/hits" is not taken for an
    // extension.
    std::string const name = fs::path(path).filename().string();
    size_t const dot = name.rfind('.');
    // The last dot decides: "run.1.sam" has it at 5 and yields "sam", while "hits.sam.gz" yields
    // "gz" and so TSV. A name that starts with its only dot, such as ".bed", has no extension.
    std::string const extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
    for (char const * known : {"bed", "sam", "bam"})
        if (extension == known)
            return formatOption(extension);
    // The tsv, txt and tab extensions suit what is written, and a name without an extension
    // promises nothing, so these stay silent.
    if (warn && !extension.empty() && extension != "tsv" && extension != "txt" && extension != "tab")
        std::cerr << "vantu-find: warning: " << path << " has no extension of a format (.tsv, .bed, .sam, .bam); "
                  << "writing TSV (give --format tsv, bed, sam or bam to choose)" << std::endl;
    return HitFormat::Tsv;
}

// --shard LIST: numbers from 1 and ranges such as 3-5, separated by commas,
// in increasing order.
std::vector<uint64_t> shardList(char const * text)
{
    std::vector<uint64_t> shards;
    std::string const list(text);
    size_t from = 0;
    while (true)
    {
        // Without a further comma find gives npos, which min turns into the list's length; the
        // last item then runs to the end, and the test below ends the loop.
        size_t const comma = std::min(list.find(',', from), list.size());
        std::string const item = list.substr(from, comma - from);
        size_t const dash = item.find('-');
        uint64_t low = 0, high = 0;
        // A single number is a range of itself: "2" sets low and high to 2, and the comma
        // expression keeps the condition true.
        bool const ok = dash == std::string::npos
                            ? parseCount(item, low) && (high = low, true)
                            : parseCount(item.substr(0, dash), low) && parseCount(item.substr(dash + 1), high);
        // Comparing low with the last shard taken keeps the list strictly increasing and free of
        // duplicates: "1-3,3" fails because 3 <= 3. The cap on high is tested before the loop
        // below, so a huge range cannot fill memory.
        if (!ok || low == 0 || high < low || high > 1000000 || (!shards.empty() && low <= shards.back()))
            throw UsageError(std::string("--shard takes shard numbers from 1 in increasing order, such as 2 or 1,3-4, not '") +
                       text + "'");
        for (uint64_t shard = low; shard <= high; ++shard)
            shards.push_back(shard);
        if (comma == list.size())
            return shards;
        // After a trailing comma from equals the list's length, which substr accepts, giving an
        // empty item.
        from = comma + 1;
    }
}

// --chunk C/N, 1 <= C <= N.
void chunkOption(char const * text, uint64_t & chunk, uint64_t & chunks)
{
    std::string const value(text);
    size_t const slash = value.find('/');
    // The parses come first, so the comparisons see only numbers that were read. Since chunk is at
    // least 1 and at most chunks, "1/0" and "3/2" are both refused.
    if (slash == std::string::npos || !parseCount(value.substr(0, slash), chunk) ||
        !parseCount(value.substr(slash + 1), chunks) || chunk == 0 || chunk > chunks || chunks > 1000000)
        throw UsageError(std::string("--chunk takes C/N, chunk C of N from 1 to N (N at most 1000000), not '") + text +
                   "'");
}

// The command line of the whole run a share belongs to: without --shard,
// --chunk and -o, which differ from share to share.
std::string runCommandOf(int argc, char ** argv)
{
    std::string line;
    for (int i = 0; i < argc; ++i)
    {
        std::string const word = argv[i];
        bool const withValue = word == "--shard" || word == "--chunk" || word == "-o" || word == "--output";
        // The program's own name at index 0 is kept whatever it is. The joined forms, such as
        // --shard=2 or -ofile, carry their value in the same word.
        if (i > 0 && (withValue || word.rfind("--shard=", 0) == 0 || word.rfind("--chunk=", 0) == 0 ||
                      word.rfind("--output=", 0) == 0 || (word.rfind("-o", 0) == 0 && word.size() > 2)))
        {
            // Steps over the value when it is a word of its own; the loop's increment steps over
            // the option. So "vantu-find -i G --shard 2 -f P -o x" becomes "vantu-find -i G -f P".
            i += withValue ? 1 : 0;
            continue;
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return line;
}

char const USAGE_HEAD[] =
    "vantu-find [options] -i BASE (-f PATTERNS | -p TEXT)\n"
    "vantu-find --merge [-o FILE] [--format F] -i BASE PARTIAL...\n"
    "Finds every stretch of the indexed text within k edits (substitutions, insertions,\n"
    "deletions) of each pattern, on both strands, and names it by pattern, record and position.\n"
    "\n";
char const USAGE_TAIL[] =
    "\n"
    "TSV columns: pattern, record, start, end (0-based, end exclusive), strand, distance,\n"
    "stretch (the text's letters on the hit's strand). Positions are within the record.\n";

// Every option of the program, with what it sets in the options.
std::vector<OptionSpec_s> optionSpecs(Options_s & options, bool & help, bool & version)
{
    FindSettings_s & settings = options.settings;
    return {
        {'i', "index", "BASE", "index written by vantu-index (required)", [&](char const * v) { options.indexBase = v; }},
        {'f', "fasta", "FILE",
         "the patterns: every record of a FASTA or FASTQ file, plain or gzip,\n"
         "named by the first word of its header; - for standard input",
         [&](char const * v) { options.patternSources.emplace_back('f', v); }},
        {'p', "pattern", "TEXT",
         "one pattern, named \"pattern\"; NAME=TEXT names it\n(-f and -p may be repeated: all are searched, in their order)",
         [&](char const * v) { options.patternSources.emplace_back('p', v); }},
        {'k', "max-edits", "N", "at most N edits (default 3)",
         [&](char const * v) { settings.k = static_cast<uint16_t>(decimalOption("-k", v, 0, 65533)); }},
        {'s', "score", "N", "the same as vantu gives it: at most -N edits",
         [&](char const * v) {
             if (v[0] != '-' && std::strcmp(v, "0") != 0)
                 throw UsageError(std::string("-s takes a whole number from -65533 to 0, not '") + v + "'");
             settings.k = static_cast<uint16_t>(decimalOption("-s", v + (v[0] == '-' ? 1 : 0), 0, 65533));
         }},
        {0, "strand", "S", "both (default), plus or minus",
         [&](char const * v) {
             std::string const strand = v;
             if (strand != "both" && strand != "plus" && strand != "minus")
                 throw UsageError("--strand takes both, plus or minus, not '" + strand + "'");
             settings.forward = strand != "minus";
             settings.reverse = strand != "plus";
         }},
        {0, "all", "", "every end within k of each place, with its leftmost best start,\nnot one line per place",
         [&](char const *) { settings.allStretches = settings.everyEnd = true; }},
        {0, "format", "F", "tsv, bed, sam or bam (default: from -o's extension, else tsv)",
         [&](char const * v) {
             options.format = formatOption(v);
             options.formatGiven = true;
         }},
        {'o', "output", "FILE", "write there, only once the run has succeeded (default: standard output)",
         [&](char const * v) { options.outputPath = v; }},
        {'t', "threads", "N", "threads (default, or 0: every processor this process may use)",
         [&](char const * v) { options.threads = threadsOption("-t", v); }},
        {0, "batch", "N", "patterns read and searched at a time (default 4096)",
         [&](char const * v) { options.batchSize = decimalOption("--batch", v, 1, 10000000); }},
        {0, "max-pattern-length", "N", "refuse a pattern record longer than N letters (default 100000000)",
         [&](char const * v) { options.maxPatternLength = decimalOption("--max-pattern-length", v, 1, INT64_MAX); }},
        {0, "max-hits", "N",
         "refuse a pattern with more than N stretches found on a strand\n(default 1000000): such a pattern matches most of the text",
         [&](char const * v) { settings.maxHits = decimalOption("--max-hits", v, 1, INT64_MAX); }},
        {0, "strict", "", "refuse patterns shorter than k + 2 letters instead of warning",
         [&](char const *) { options.strict = true; }},
        {0, "max-readings", "N",
         "refuse a pattern whose degenerate letters (R, Y, S, W, K, M, B, D,\nH, V, N) have more than N concrete readings (default 256)",
         [&](char const * v) { options.maxReadings = decimalOption("--max-readings", v, 1, 1000000); }},
        {0, "unmatched", "FILE", "write the patterns without any hit there, as FASTA",
         [&](char const * v) { options.unmatchedPath = v; }},
        {0, "counts", "FILE",
         "write each pattern's count of hits by distance (0 to k), of places\nand of records hit there, as TSV",
         [&](char const * v) { options.countsPath = v; }},
        {'R', "read-group", "RG",
         "SAM and BAM: the read group's header line, such as\n'@RG\\tID:run1\\tSM:sample1', named on every record (RG:Z:)",
         [&](char const * v) {
             std::string cause;
             if (!readGroupLine(v, options.readGroup, cause))
                 throw UsageError("-R: " + cause);
         }},
        {'q', "quiet", "", "no progress line and no summary on standard error", [&](char const *) { options.quiet = true; }},
        {0, "", "",
         "\nA sharded index (vantu-index --shard-size) is searched shard by shard, and the results come\n"
         "out as from one index of the whole file. To share a run among jobs or machines:",
         nullptr},
        {0, "shard", "LIST", "search only these shards (from 1, such as 2 or 1,3-4)",
         [&](char const * v) { options.shards = shardList(v); }},
        {0, "chunk", "C/N",
         "search only chunk C of the patterns cut into N chunks in input order\n"
         "Either writes a partial output (text, whatever the format) for --merge.",
         [&](char const * v) { chunkOption(v, options.chunk, options.chunks); }},
        {0, "merge", "",
         "merge the partial outputs of every shard and chunk, given in any order,\n"
         "into what one run would write (-i BASE: the index they searched)",
         [&](char const *) { options.merge = true; }},
        {'h', "help", "", "this text", [&](char const *) { help = true; }},
        {0, "version", "", "the version", [&](char const *) { version = true; }},
    };
}

// The options, checked; help or version set when asked for (nothing else is then read).
Options_s parseOptions(int argc, char ** argv, bool & help, bool & version)
{
    Options_s options;
    help = version = false;
    std::vector<OptionSpec_s> const specs = optionSpecs(options, help, version);
    std::vector<std::string> const operands = parseCommandLine(specs, argc, argv);
    if (help)
        std::cout << USAGE_HEAD << optionLines(specs) << USAGE_TAIL;
    if (version)
        std::cout << "vantu-find " << VANTU_VERSION << std::endl;
    if (help || version)
        return options;
    if (options.merge)
        options.partialPaths = operands;
    else if (!operands.empty())
        throw UsageError("unexpected argument '" + operands.front() + "'");
    if (options.indexBase == nullptr)
        throw UsageError("the index is missing: give it with -i BASE");
    if (options.outputPath != nullptr && !options.formatGiven)
        options.format = formatOfName(options.outputPath, !options.partial());  // a share writes partial output
    if (!options.readGroup.empty() && options.format != HitFormat::Sam && options.format != HitFormat::Bam)
        throw UsageError("-R names a read group in SAM and BAM output: give --format sam or bam");
    if (options.merge)
    {
        if (!options.patternSources.empty() || options.partial())
            throw UsageError("--merge takes partial outputs, not patterns, --shard or --chunk");
        if (options.partialPaths.empty())
            throw UsageError("--merge needs the partial outputs to merge");
        return options;
    }
    if (options.patternSources.empty())
        throw UsageError("no patterns: give -f FILE or -p TEXT");
    if (options.partial() && options.unmatchedPath != nullptr)
        throw UsageError("--unmatched goes with --merge: a share of a run does not know which patterns have hits");
    if (options.partial() && options.countsPath != nullptr)
        throw UsageError("--counts goes with --merge: a share of a run does not know every hit of a pattern");
    options.runCommand = runCommandOf(argc, argv);
    return options;
}

// Joins the words with single spaces and adds no quoting, so a word that holds spaces cannot be
// told from several. Unlike runCommandOf it leaves nothing out.
std::string commandLineOf(int argc, char ** argv)
{
    std::string line;
    for (int i = 0; i < argc; ++i)
        line += (i > 0 ? " " : "") + std::string(argv[i]);
    return line;
}

std::string outputName(char const * outputPath)
{
    return outputPath == nullptr ? "standard output" : std::string("the output file ") + outputPath;
}

// ---------------------------------------------------------------- the index

struct SearchIndex_s
{
    TIndex index;
    RecordTable_s records;
};

std::string damagedIndexMessage(std::string const & base)
{
    return "the index under " + base + " is damaged or incomplete; build it again with vantu-index";
}

void openIndex(SearchIndex_s & searched, std::string const & base)
{
    if (!fs::exists(base + ".txt"))
        throw ProgramError("no index under " + base + " (" + base + ".txt is missing); build one with vantu-index");
    if (!openCheckedIndex(searched.index, base))
        throw ProgramError(damagedIndexMessage(base));
    if (!loadRecordTable(searched.records, base, length(indexText(searched.index))))
        throw ProgramError("the record table " + base + RECORD_TABLE_SUFFIX + " does not fit the index under " + base);
}

// ---------------------------------------------------------------- searching in batches

struct Pattern_s
{
    uint64_t number = 0;  // in input order, from 0
    double inputShare = -1;  // of the input read up to it, or negative when not known
    SearchedPattern_s named;
    std::vector<String<Dna> > readings;  // one unless it has degenerate letters
};

// The results of one pattern (numbered in input order from 0) as they leave a batch.
using ResultSink = std::function<void(uint64_t, SearchedPattern_s const &, std::vector<Hit_s> const &)>;

void reportSummary(Options_s const & options, size_t searched, size_t unmatched, size_t hits,
                   std::chrono::steady_clock::time_point started)
{
    if (options.quiet)
        return;
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char time[32];
    std::snprintf(time, sizeof time, "%.1f", seconds);
    std::cerr << "vantu-find: " << searched << " patterns searched, " << searched - unmatched << " with hits, "
              << unmatched << " without; " << hits << " hits written in " << time << " s" << std::endl;
}

// "40 s", "12 min", "3.5 h".
std::string durationText(double seconds)
{
    char text[32];
    if (seconds < 90)
        std::snprintf(text, sizeof text, "%.0f s", seconds);
    else if (seconds < 90 * 60)
        std::snprintf(text, sizeof text, "%.0f min", seconds / 60);
    else
        std::snprintf(text, sizeof text, "%.1f h", seconds / 3600);
    return text;
}

// How far the reading of the pattern input is: bytes of its files as
// stored (compressed, for gzip) against their sizes, when every file has one.
struct InputProgress_s
{
    uint64_t total = 0;         // 0: not known (standard input, a pipe)
    uint64_t filesBefore = 0;   // bytes of the files read to their end
    SequenceFileReport_s file;  // the file being read

    // The share read, from 0 to 1, or a negative number when not known.
    double share() const
    {
        return total == 0 ? -1.0 : std::min(1.0, static_cast<double>(filesBefore + file.bytesRead) / total);
    }
};

// Searches a batch on several threads, each pattern on its own, and hands
// the results on in input order, so the output is the same for any thread count.
class BatchSearch
{
public:
    // Only the patterns numbered from first to end (excluded) are searched.
    BatchSearch(SearchIndex_s & searched, Options_s const & options, std::ostream & out, ResultSink sink,
                uint64_t first = 0, uint64_t end = UINT64_MAX)
        : root_(searched.index), records_(searched.records), junctions_(searched.index, searched.records),
          prefixes_(root_), settings_(options.settings), options_(options), out_(out), sink_(std::move(sink)),
          first_(first), end_(end), threads_(options.threads == 0 ? usableProcessors() : options.threads),
          showProgress_(!options.quiet && isatty(STDERR_FILENO)), started_(std::chrono::steady_clock::now())
    {
        settings_.rootPrefixes = &prefixes_;
    }

    void add(std::string const & name, String<char> const & letters, String<char> const & qualities)
    {
        uint64_t const number = nextNumber_++;
        if (number < first_ || number >= end_)
            return;
        Pattern_s pattern;
        pattern.number = number;
        pattern.inputShare = input_.share();
        pattern.named.name = name.empty() ? "pattern_" + std::to_string(number + 1) : name;
        std::string const refused = nonNucleotideCause(begin(letters, Standard()), length(letters), false);
        if (!refused.empty())
            throw ProgramError("pattern " + pattern.named.name + " " + refused);
        if (!empty(letters) && length(letters) <= options_.settings.k)
            throw ProgramError("pattern " + pattern.named.name + " has " + std::to_string(length(letters)) +
                 " letters, no more than k = " + std::to_string(options_.settings.k) +
                 ": every place of the text is within k edits of it");
        if (length(letters) < options_.settings.k + 2u)
            noteShortPattern(pattern.named.name, length(letters));
        pattern.named.letters = patternLetters(begin(letters, Standard()), length(letters));
        pattern.named.qualities.assign(begin(qualities, Standard()), end(qualities, Standard()));
        uint64_t const readings = readingCount(pattern.named.letters, options_.maxReadings);
        if (readings > options_.maxReadings)
            throw ProgramError("pattern " + pattern.named.name + " has more than " + std::to_string(options_.maxReadings) +
                 " readings of its degenerate letters (--max-readings)");
        appendReadings(pattern.readings, pattern.named.letters);
        batch_.push_back(std::move(pattern));
        if (batch_.size() >= options_.batchSize)
            flush();
    }

    // Hands the patterns read so far to the search, which runs in the
    // background while the next batch is read, and writes the results of the
    // batch before, whose search the calling thread finishes first.
    void flush()
    {
        std::unique_ptr<SearchedBatch_s> const searched = finishSearch();
        if (!batch_.empty())
            startSearch();
        if (searched)
            writeResults(*searched);
    }

    // Searches what is left and writes every result.
    void finish()
    {
        flush();
        if (std::unique_ptr<SearchedBatch_s> const searched = finishSearch())
            writeResults(*searched);
    }

    // Lets the threads end their patterns and waits for them: before the
    // process ends on an error, so that nothing runs while it does.
    void stopSearch()
    {
        if (searching_)
            searching_->next = searching_->patterns.size();
        for (std::thread & helper : helpers_)
            helper.join();
        helpers_.clear();
    }

    // Joins the threads, also when a failure ends the run.
    ~BatchSearch() { stopSearch(); }

    // The run in one line, unless quiet: patterns, with and without hits, hits, time.
    void reportSummary() const
    {
        ::reportSummary(options_, searchedCount_, unmatchedCount_, hitCount_, started_);
    }

    // After the first pass over the patterns, the warnings are not said again.
    void holdWarnings() { holdWarnings_ = true; }

    // Clears the progress line, so that what comes next on the terminal starts a line of its own.
    void clearProgress() const
    {
        if (showProgress_)
            std::fprintf(stderr, "\r\033[K");
    }

    // The count and the rate; where the input's size is known, the share
    // read and the time left at the rate so far.
    void reportProgress(bool last) const
    {
        if (!showProgress_)
            return;
        double const seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        double const share = last ? 1.0 : writtenShare_;
        char read[64] = "";
        if (share > 0)
        {
            double const left = seconds * (1 - share) / share;
            std::snprintf(read, sizeof read, "%.0f%% of the patterns read, ", 100 * share);
            if (!last)
                std::snprintf(read + std::strlen(read), sizeof read - std::strlen(read), "about %s left, ",
                              durationText(left).c_str());
        }
        std::fprintf(stderr, "\r\033[Kvantu-find: %s%zu patterns searched, %.0f per second, %zu hits%s", read,
                     searchedCount_, seconds > 0 ? searchedCount_ / seconds : 0.0, hitCount_, last ? "\n" : "");
    }

    InputProgress_s & input() { return input_; }
    uint64_t patternsRead() const { return nextNumber_; }

    // Says how many patterns were shorter than k + 2, when more than the one already named.
    void reportShortPatterns() const
    {
        if (shortPatterns_ > 1 && !holdWarnings_)
            std::cerr << "vantu-find: warning: " << shortPatterns_ << " patterns in all were shorter than k + 2 = "
                      << options_.settings.k + 2 << " letters" << std::endl;
    }

private:
    enum class SearchOutcome
    {
        Done,
        DamagedIndex,
        TooManyHits,
        OutOfMemory
    };

    // A batch of patterns with a place for each one's results, shared by the
    // threads that search it: each takes the next pattern not yet taken.
    struct SearchedBatch_s
    {
        std::vector<Pattern_s> patterns;
        std::vector<std::vector<Hit_s> > results;
        std::vector<SearchOutcome> outcomes;
        std::atomic<size_t> next{0};
    };

    void searchShare(SearchedBatch_s & batch) const
    {
        for (size_t i; (i = batch.next++) < batch.patterns.size();)
        {
            batch.outcomes[i] = searchOne(batch.results[i], batch.patterns[i].readings);
            if (batch.outcomes[i] != SearchOutcome::Done)
                batch.next = batch.patterns.size();  // the others stop too
        }
    }

    // The helper threads start on the batch read; the calling thread goes
    // on reading, and joins in when it has the next batch.
    void startSearch()
    {
        for (Pattern_s const & pattern : batch_)
            if (!pattern.readings.empty())
                junctions_.prepare(length(pattern.readings.front()), options_.settings.k);
        searching_ = std::make_unique<SearchedBatch_s>();
        searching_->patterns.swap(batch_);
        searching_->results.resize(searching_->patterns.size());
        searching_->outcomes.assign(searching_->patterns.size(), SearchOutcome::Done);
        for (unsigned t = 1; t < threads_ && t < searching_->patterns.size(); ++t)
            helpers_.emplace_back([this, batch = searching_.get()]() { searchShare(*batch); });
    }

    // The batch being searched, once every pattern of it is; none if none is.
    std::unique_ptr<SearchedBatch_s> finishSearch()
    {
        if (!searching_)
            return nullptr;
        searchShare(*searching_);
        stopSearch();
        for (size_t i = 0; i < searching_->patterns.size(); ++i)
            failOn(searching_->outcomes[i], searching_->patterns[i].named.name);
        return std::move(searching_);
    }

    void writeResults(SearchedBatch_s const & batch)
    {
        // Results on the terminal where the progress line is: the line goes first, and comes back after them.
        bool const sharedTerminal = showProgress_ && options_.outputPath == nullptr && isatty(STDOUT_FILENO);
        if (sharedTerminal)
            clearProgress();
        for (size_t i = 0; i < batch.patterns.size(); ++i)
        {
            sink_(batch.patterns[i].number, batch.patterns[i].named, batch.results[i]);
            hitCount_ += batch.results[i].size();
            unmatchedCount_ += batch.results[i].empty() ? 1 : 0;
        }
        if (sharedTerminal)
            out_.flush();
        if (!out_)
            throw ProgramError("cannot write the results to " + outputName(options_.outputPath) + ": " + lastWriteCause());
        searchedCount_ += batch.patterns.size();
        if (!batch.patterns.empty())
            writtenShare_ = batch.patterns.back().inputShare;
        reportProgress(false);
    }

    SearchOutcome searchOne(std::vector<Hit_s> & hits, std::vector<String<Dna> > const & readings) const
    {
        try
        {
            findPatternHits(hits, readings, root_, records_, settings_, &junctions_);
            return SearchOutcome::Done;
        }
        catch (DamagedIndexError const &)
        {
            return SearchOutcome::DamagedIndex;
        }
        catch (TooManyOccurrencesError const &)
        {
            return SearchOutcome::TooManyHits;
        }
        catch (std::bad_alloc const &)
        {
            return SearchOutcome::OutOfMemory;
        }
    }

    void failOn(SearchOutcome outcome, std::string const & name) const
    {
        switch (outcome)
        {
        case SearchOutcome::Done: return;
        case SearchOutcome::DamagedIndex: throw ProgramError(damagedIndexMessage(options_.indexBase));
        case SearchOutcome::TooManyHits:
            throw ProgramError("pattern " + name + " has more than " + std::to_string(options_.settings.maxHits) +
                 " stretches within " + std::to_string(options_.settings.k) +
                 " edits on one strand; give a smaller k, or a larger --max-hits");
        case SearchOutcome::OutOfMemory:
            throw ProgramError("out of memory while searching pattern " + name + "; a smaller --batch or fewer --threads hold less");
        }
    }

    // Such a pattern matches a large share of the text, slowly: the first
    // one is named at once, the count comes at the end.
    void noteShortPattern(std::string const & name, size_t letters)
    {
        std::string const what = "pattern " + name + " has " + std::to_string(letters) +
                                 " letters, fewer than k + 2 = " + std::to_string(options_.settings.k + 2);
        if (options_.strict)
            throw ProgramError(what + " (--strict)");
        if (shortPatterns_++ == 0 && !holdWarnings_)
            std::cerr << (showProgress_ ? "\r" : "") << "vantu-find: warning: " << what
                      << ": it matches a large share of the text, and may take long" << std::endl;
    }

    TIndexIt const root_;
    RecordTable_s const & records_;
    CircularJunctions junctions_;  // of the circular records, for hits across their origin
    RootPrefixes const prefixes_;
    FindSettings_s settings_;  // the options' settings, with the index's table of short strings
    Options_s const & options_;
    std::ostream & out_;
    ResultSink const sink_;
    uint64_t const first_;
    uint64_t const end_;
    uint64_t nextNumber_ = 0;
    bool holdWarnings_ = false;
    unsigned const threads_;
    bool const showProgress_;
    std::chrono::steady_clock::time_point const started_;
    std::vector<Pattern_s> batch_;  // being read
    InputProgress_s input_;
    double writtenShare_ = -1;  // of the input, up to the last pattern written
    std::unique_ptr<SearchedBatch_s> searching_;
    std::vector<std::thread> helpers_;
    size_t searchedCount_ = 0;
    size_t hitCount_ = 0;
    size_t shortPatterns_ = 0;
    size_t unmatchedCount_ = 0;
};

// Every pattern of the run, in input order: each -f file's records, each -p.
using PatternVisitor = std::function<void(std::string const &, String<char> const &, String<char> const &)>;

void readPatternFile(PatternVisitor const & visit, char const * path, uint64_t maxPatternLength,
                     InputProgress_s * progress)
{
    SequenceFileReport_s ownReport;
    SequenceFileReport_s & report = progress != nullptr ? progress->file : ownReport;
    SequenceFileStatus const status = readSequenceFile(
        path,
        [&](String<char> & id, String<char> & letters, String<char> & qualities) {
            visit(firstWord(toCString(id)), letters, qualities);
        },
        maxPatternLength, &report);
    if (status == SequenceFileStatus::RecordTooLong)
        throw ProgramError("record " + std::to_string(report.records) + " of the pattern file " + path + " is longer than " +
             std::to_string(maxPatternLength) + " letters (--max-pattern-length)");
    if (status != SequenceFileStatus::Ok)
        throw ProgramError(sequenceFileFailure(status, report, std::string("the pattern file ") + path, path));
    if (progress != nullptr)
    {
        progress->filesBefore += report.bytesRead;
        progress->file = SequenceFileReport_s();
    }
}

// The bytes of every pattern file, or 0 when one has no size (a pipe, standard input).
uint64_t patternInputSize(Options_s const & options)
{
    uint64_t total = 0;
    for (auto const & source : options.patternSources)
    {
        if (source.first != 'f')
            continue;
        std::error_code ec;
        if (std::strcmp(source.second, "-") == 0 || !fs::is_regular_file(source.second, ec))
            return 0;
        uint64_t const size = fs::file_size(source.second, ec);
        if (ec)
            return 0;
        total += size;
    }
    return total;
}

// -p TEXT is a pattern named "pattern"; -p NAME=TEXT names it.
void readPatternText(PatternVisitor const & visit, char const * text)
{
    char const * equals = std::strchr(text, '=');
    if (equals == nullptr)
        visit("pattern", String<char>(text), String<char>());
    else if (equals == text)
        throw UsageError(std::string("-p NAME=SEQUENCE needs a name before '=', not '") + text + "'");
    else
        visit(std::string(text, equals), String<char>(equals + 1), String<char>());
}

void visitPatterns(Options_s const & options, PatternVisitor const & visit, InputProgress_s * progress = nullptr)
{
    if (progress != nullptr)
        progress->total = patternInputSize(options);
    for (auto const & source : options.patternSources)
    {
        if (source.first == 'f')
            readPatternFile(visit, std::strcmp(source.second, "-") == 0 ? "/dev/stdin" : source.second,
                            options.maxPatternLength, progress);
        else
            readPatternText(visit, source.second);
    }
}

void searchPatterns(BatchSearch & search, Options_s const & options, bool firstPass = true)
{
    visitPatterns(
        options,
        [&](std::string const & name, String<char> const & letters, String<char> const & qualities) {
            search.add(name, letters, qualities);
        },
        &search.input());
    if (search.patternsRead() == 0 && firstPass)
        std::cerr << "vantu-find: warning: the pattern input holds no pattern" << std::endl;
    search.finish();
    search.reportProgress(true);
    search.reportShortPatterns();
}

// Standard output, or the output target (see OutputTarget.h).
std::ostream & openOutput(OutputTarget_s & target, char const * outputPath)
{
    if (outputPath == nullptr)
        return std::cout;
    std::string cause;
    if (!openOutputTarget(target, outputPath, cause))
        throw ProgramError(std::string("cannot write the output file ") + outputPath + ": " + cause);
    return *target.stream;
}

void refuseSamPastPositions(Options_s const & options, RecordTable_s const & records)
{
    SequenceRecord_s const * tooLong = recordPastSamPositions(records);
    if ((options.format == HitFormat::Sam || options.format == HitFormat::Bam) && tooLong != nullptr)
        throw ProgramError("record " + tooLong->name + " has " + std::to_string(tooLong->length) +
             " letters, more than SAM and BAM positions hold (2^31 - 1); use --format tsv or bed");
}

// Where a whole run's results go: the hits in the format asked, and the
// patterns without any hit when --unmatched is given.
class FinalOutput
{
public:
    FinalOutput(Options_s const & options, RecordTable_s const & records, std::string const & programLine)
        : options_(options), records_(records), out_(openOutput(target_, options.outputPath)),
          writer_(options.format, out_, records, programLine, options.readGroup)
    {
        unmatched_ = openSideOutput(unmatchedTarget_, options.unmatchedPath);
        counts_ = openSideOutput(countsTarget_, options.countsPath);
        if (counts_ != nullptr)
        {
            *counts_ << "#pattern";
            for (unsigned d = 0; d <= options.settings.k; ++d)
                *counts_ << "\thits_" << d;
            *counts_ << "\tplaces\trecords\n";
        }
    }

    std::ostream & stream() { return out_; }

    void write(SearchedPattern_s const & pattern, std::vector<Hit_s> const & hits)
    {
        writer_.write(pattern, hits);
        ++patterns_;
        hits_ += hits.size();
        if (counts_ != nullptr && !(*counts_ << countsLine(pattern.name, hits)))
            throw ProgramError(std::string("cannot write the output file ") + options_.countsPath + ": " + lastWriteCause());
        if (!hits.empty())
            return;
        ++unmatchedCount_;
        if (unmatched_ != nullptr && !(*unmatched_ << '>' << pattern.name << '\n' << pattern.letters << '\n'))
            throw ProgramError(std::string("cannot write the output file ") + options_.unmatchedPath + ": " + lastWriteCause());
    }

    // Ends the output and gives every file its name.
    void commit()
    {
        errno = 0;
        if (!writer_.finish())
            throw ProgramError("cannot write the results to " + outputName(options_.outputPath) + ": " + lastWriteCause());
        std::string cause;
        if (options_.outputPath != nullptr && !commitOutputTarget(target_, cause))
            throw ProgramError(std::string("cannot write the output file ") + options_.outputPath + ": " + cause);
        if (options_.unmatchedPath != nullptr && !commitOutputTarget(unmatchedTarget_, cause))
            throw ProgramError(std::string("cannot write the output file ") + options_.unmatchedPath + ": " + cause);
        if (options_.countsPath != nullptr && !commitOutputTarget(countsTarget_, cause))
            throw ProgramError(std::string("cannot write the output file ") + options_.countsPath + ": " + cause);
    }

    void reportSummary(std::chrono::steady_clock::time_point started) const
    {
        ::reportSummary(options_, patterns_, unmatchedCount_, hits_, started);
    }

private:
    static std::ostream * openSideOutput(OutputTarget_s & target, char const * path)
    {
        if (path == nullptr)
            return nullptr;
        std::string cause;
        if (!openOutputTarget(target, path, cause))
            throw ProgramError(std::string("cannot write the output file ") + path + ": " + cause);
        return target.stream.get();
    }

    // pattern, hits at each distance from 0 to k, places (overlapping hits
    // of a strand are one), records hit.
    std::string countsLine(std::string const & name, std::vector<Hit_s> const & hits) const
    {
        std::vector<size_t> byDistance(options_.settings.k + 1u, 0);
        std::vector<bool> recordHit(records_.records.size(), false);
        size_t places = 0, records = 0;
        uint64_t placeEnd[2] = {0, 0};
        uint32_t placeRecord[2] = {UINT32_MAX, UINT32_MAX};
        for (Hit_s const & hit : hits)
        {
            ++byDistance[std::min<size_t>(hit.distance, options_.settings.k)];
            int const strand = hit.strand == '-' ? 1 : 0;
            if (hit.record != placeRecord[strand] || hit.start >= placeEnd[strand])
            {
                ++places;
                placeRecord[strand] = hit.record;
                placeEnd[strand] = hit.end;
            }
            placeEnd[strand] = std::max(placeEnd[strand], hit.end);
            records += recordHit[hit.record] ? 0 : 1;
            recordHit[hit.record] = true;
        }
        std::string line = name;
        for (size_t count : byDistance)
            line += '\t' + std::to_string(count);
        return line + '\t' + std::to_string(places) + '\t' + std::to_string(records) + '\n';
    }

    Options_s const & options_;
    RecordTable_s const & records_;
    // Declared before the streams that write into them, so that they
    // outlive those; a target not committed is removed with them.
    OutputTarget_s target_;
    OutputTarget_s unmatchedTarget_;
    OutputTarget_s countsTarget_;
    std::ostream & out_;
    HitWriter writer_;
    std::ostream * counts_ = nullptr;
    std::ostream * unmatched_ = nullptr;
    size_t patterns_ = 0;
    size_t unmatchedCount_ = 0;
    size_t hits_ = 0;
};

// Records that may be circular but are not indexed so: said with the summary.
void noteCompleteLinearRecords(Options_s const & options, RecordTable_s const & records)
{
    std::string const note = completeLinearNote(records);
    if (!options.quiet && !note.empty())
        std::cerr << "vantu-find: " << note << std::endl;
}

// One index searched as a whole, the results written as they come.
void searchWholeIndex(Options_s const & options, std::string const & programLine)
{
    SearchIndex_s searched;
    openIndex(searched, options.indexBase);
    refuseSamPastPositions(options, searched.records);
    FinalOutput output(options, searched.records, programLine);
    BatchSearch search(searched, options, output.stream(),
                       [&](uint64_t, SearchedPattern_s const & pattern, std::vector<Hit_s> const & hits) {
                           output.write(pattern, hits);
                       });
    searchPatterns(search, options);
    output.commit();
    search.reportSummary();
    noteCompleteLinearRecords(options, searched.records);
}

// ---------------------------------------------------------------- sharded indexes and shares of a run

bool isShardedIndex(std::string const & base)
{
    return fs::exists(base + SHARD_MANIFEST_SUFFIX);
}

// The shard list and the record tables, without opening any index; an
// ordinary index must have its sums, which tell it from another.
IndexShards_s describeIndex(std::string const & base)
{
    IndexShards_s shards;
    std::string cause;
    if (!describeIndexShards(shards, base, cause))
        throw ProgramError(cause);
    if (shards.identity.empty())
        throw ProgramError("the index under " + base + " has no " + base + ".sums to tell it from another; build it again with "
             "vantu-index to share its search");
    return shards;
}

// The number of patterns and the identity of the whole pattern input.
void describePatterns(Options_s const & options, PartialRun_s & run)
{
    IdentityHash hash;
    run.patterns = 0;
    visitPatterns(options, [&](std::string const & name, String<char> const & letters, String<char> const & qualities) {
        hash.add(name);
        hash.add("\t", 1);
        hash.add(toCString(letters), length(letters));
        hash.add("\t", 1);
        hash.add(toCString(qualities), length(qualities));
        hash.add("\n", 1);
        ++run.patterns;
    });
    run.patternSet = hash.text();
}

// Searches one shard for the patterns of the chunk, as a section of partial output.
void searchShard(std::ostream & out, Options_s const & options, IndexShards_s const & shards, PartialRun_s const & run,
                 uint64_t shard, uint64_t chunk, bool firstPass)
{
    SearchIndex_s searched;
    openIndex(searched, shards.base(options.indexBase, shard));
    if (searched.records.records.size() != shards.shardRecords[shard - 1].second)
        throw ProgramError(damagedIndexMessage(shards.base(options.indexBase, shard)));
    PartialWriter writer(out, run, shard, chunk);
    uint64_t const firstRecord = shards.shardRecords[shard - 1].first;
    auto const range = chunkPatterns(run.patterns, run.chunks, chunk);
    BatchSearch search(searched, options, out,
                       [&](uint64_t number, SearchedPattern_s const & pattern, std::vector<Hit_s> const & hits) {
                           writer.write(number, pattern, hits, firstRecord);
                       },
                       range.first, range.second);
    if (!firstPass)
        search.holdWarnings();
    searchPatterns(search, options, firstPass);
    errno = 0;
    writer.finish();
    if (!out)
        throw ProgramError("cannot write the results to " + outputName(options.outputPath) + ": " + lastWriteCause());
    if (options.partial())
        search.reportSummary();
}

// Checks that the sections make one whole run of this index.
void checkWhole(std::vector<PartialSection_s> & sections, IndexShards_s const & shards)
{
    std::string cause;
    if (!checkSectionsWhole(sections, shards.identity, shards.shardRecords, cause))
        throw ProgramError(cause);
}

void mergeInto(FinalOutput & output, std::vector<PartialSection_s> const & sections, IndexShards_s const & shards)
{
    std::string cause;
    if (!mergePartialSections(
            sections, shards.records, shards.shardRecords,
            [&](SearchedPattern_s const & pattern, std::vector<Hit_s> const & hits) { output.write(pattern, hits); },
            cause))
        throw ProgramError(cause);
    output.commit();
}

PartialRun_s describeRun(Options_s const & options, IndexShards_s const & shards)
{
    for (auto const & source : options.patternSources)
        if (source.first == 'f' && std::strcmp(source.second, "-") == 0)
            throw UsageError("the patterns are read more than once over a sharded index or with --shard or --chunk: "
                       "give them as a file, not as standard input");
    PartialRun_s run;
    run.index = shards.identity;
    run.shards = shards.shardRecords.size();
    run.chunks = options.chunks == 0 ? 1 : options.chunks;
    run.k = options.settings.k;
    run.strand = options.settings.forward && options.settings.reverse ? "both" : options.settings.forward ? "plus" : "minus";
    run.all = options.settings.allStretches;
    run.command = options.runCommand;
    describePatterns(options, run);
    return run;
}

// A share of a run (--shard, --chunk): its shards for its chunk as partial output.
void searchShare(Options_s const & options, IndexShards_s const & shards)
{
    for (uint64_t shard : options.shards)
        if (shard > shards.shardRecords.size())
            throw UsageError("--shard " + std::to_string(shard) + ": the index under " + options.indexBase + " has " +
                       std::to_string(shards.shardRecords.size()) + " shard(s)");
    PartialRun_s const run = describeRun(options, shards);
    std::vector<uint64_t> searched = options.shards;
    for (uint64_t shard = 1; options.shards.empty() && shard <= run.shards; ++shard)
        searched.push_back(shard);
    OutputTarget_s target;
    std::ostream & out = openOutput(target, options.outputPath);
    for (size_t i = 0; i < searched.size(); ++i)
        searchShard(out, options, shards, run, searched[i], options.chunk == 0 ? 1 : options.chunk, i == 0);
    std::string cause;
    out.flush();
    if (!out)
        throw ProgramError("cannot write the results to " + outputName(options.outputPath) + ": " + lastWriteCause());
    if (options.outputPath != nullptr && !commitOutputTarget(target, cause))
        throw ProgramError(std::string("cannot write the output file ") + options.outputPath + ": " + cause);
}

// Where the shards' results wait for their merge: beside the output file, or in the temporary folder.
std::string shardResultsPath(char const * outputPath)
{
    fs::path const folder = outputPath != nullptr ? fs::absolute(outputPath).parent_path()
                                                   : fs::temp_directory_path();
    return (folder / ("vantu-find-shards" + std::to_string(getpid()))).string();
}

// A sharded index searched shard by shard in this process, then merged.
void searchShardedIndex(Options_s const & options, IndexShards_s const & shards, std::string const & programLine)
{
    auto const started = std::chrono::steady_clock::now();
    refuseSamPastPositions(options, shards.records);
    PartialRun_s const run = describeRun(options, shards);
    FinalOutput output(options, shards.records, programLine);
    std::string cause;
    OutputTarget_s shardResults;  // removed with the run, whether it succeeds or fails
    if (!openOutputTarget(shardResults, shardResultsPath(options.outputPath), cause))
        throw ProgramError("cannot write the results of the shards before their merge: " + cause);
    for (uint64_t shard = 1; shard <= run.shards; ++shard)
        searchShard(*shardResults.stream, options, shards, run, shard, 1, shard == 1);
    if (!shardResults.stream->flush())
        throw ProgramError("cannot write the results of the shards before their merge to " + shardResults.temporary + ": " +
             lastWriteCause());
    std::vector<PartialSection_s> sections;
    if (!findPartialSections({shardResults.temporary}, sections, cause))
        throw ProgramError(cause);
    checkWhole(sections, shards);
    mergeInto(output, sections, shards);
    output.reportSummary(started);
    noteCompleteLinearRecords(options, shards.records);
}

void mergeShares(Options_s const & options)
{
    auto const started = std::chrono::steady_clock::now();
    IndexShards_s const shards = describeIndex(options.indexBase);
    std::vector<PartialSection_s> sections;
    std::string cause;
    if (!findPartialSections(options.partialPaths, sections, cause))
        throw ProgramError(cause);
    checkWhole(sections, shards);
    refuseSamPastPositions(options, shards.records);
    FinalOutput output(options, shards.records, sections.front().run.command);
    mergeInto(output, sections, shards);
    output.reportSummary(started);
}

int run(int argc, char ** argv)
{
    std::ios::sync_with_stdio(false);
    bool help = false, version = false;
    Options_s const options = parseOptions(argc, argv, help, version);
    if (help || version)
        return 0;
    if (options.format == HitFormat::Bam && !options.partial() && options.outputPath == nullptr &&
        isatty(STDOUT_FILENO))
        throw UsageError("BAM is binary: give -o FILE or redirect standard output");
    if (options.merge)
        mergeShares(options);
    else if (options.partial())
        searchShare(options, describeIndex(options.indexBase));
    else if (isShardedIndex(options.indexBase))
        searchShardedIndex(options, describeIndex(options.indexBase), commandLineOf(argc, argv));
    else
        searchWholeIndex(options, commandLineOf(argc, argv));
    return 0;
}

}  // namespace

// run returns 0 or throws, so failures reach runProgram as exceptions, together with the name it
// is given here.
int main(int argc, char ** argv)
{
    return runProgram("vantu-find", [&]() { return run(argc, argv); });
}
