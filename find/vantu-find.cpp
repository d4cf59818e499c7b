// vantu-find: every stretch of an indexed genome within k edits of each
// pattern, on both strands, named by pattern and record, as TSV, BED, SAM or BAM.
#include <getopt.h>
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
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "HitWriter.h"
#include "OutputTarget.h"
#include "PatternHits.h"
#include "UsableProcessors.h"
#include "DegenerateLetters.h"
#include "index/RecordTable.h"
#include "index/IndexIntegrity.h"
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
};

void printUsage()
{
    std::cout << "vantu-find [options] -i BASE (-f PATTERNS | -p TEXT)\n"
                 "Finds every stretch of the indexed text within k edits (substitutions, insertions,\n"
                 "deletions) of each pattern, on both strands, and names it by pattern, record and position.\n"
                 "\n"
                 "  -i, --index BASE     index written by vantu-index (required)\n"
                 "  -f, --fasta FILE     the patterns: every record of a FASTA or FASTQ file, plain or gzip,\n"
                 "                       named by the first word of its header; - for standard input\n"
                 "  -p, --pattern TEXT   one pattern, named \"pattern\"; NAME=TEXT names it\n"
                 "                       (-f and -p may be repeated: all are searched, in their order)\n"
                 "  -k, --max-edits N    at most N edits (default 3)\n"
                 "  -s, --score N        the same as vantu gives it: at most -N edits\n"
                 "      --strand S       both (default), plus or minus\n"
                 "      --all            every distinct stretch found, not one line per place\n"
                 "      --format F       tsv, bed, sam or bam (default: from -o's extension, else tsv)\n"
                 "  -o, --output FILE    write there, only once the run has succeeded (default: standard output)\n"
                 "  -t, --threads N      threads (default: every processor this process may use)\n"
                 "      --batch N        patterns read and searched at a time (default 4096)\n"
                 "      --max-pattern-length N  refuse a pattern record longer than N letters (default 100000000)\n"
                 "      --max-hits N     refuse a pattern with more than N stretches found on a strand\n"
                 "                       (default 1000000): such a pattern matches most of the text\n"
                 "      --strict         refuse patterns shorter than k + 2 letters instead of warning\n"
                 "      --max-readings N refuse a pattern whose degenerate letters (R, Y, S, W, K, M, B, D,\n"
                 "                       H, V, N) have more than N concrete readings (default 256)\n"
                 "      --unmatched FILE write the patterns without any hit there, as FASTA\n"
                 "  -q, --quiet          no progress line and no summary on standard error\n"
                 "  -h, --help           this text\n"
                 "      --version        the version\n"
                 "\n"
                 "TSV columns: pattern, record, start, end (0-based, end exclusive), strand, distance,\n"
                 "stretch (the text's letters on the hit's strand). Positions are within the record.\n";
}

// Their temporary files are removed when the run fails.
OutputTarget_s outputTarget;
OutputTarget_s unmatchedTarget;

[[noreturn]] void fail(std::string const & message)
{
    std::cout.flush();
    std::cerr << "vantu-find: " << message << std::endl;
    abandonOutputTarget(outputTarget);
    abandonOutputTarget(unmatchedTarget);
    std::exit(1);
}

[[noreturn]] void usageError(std::string const & message)
{
    fail(message + " (see vantu-find -h)");
}

bool parseWholeNumber(char const * text, long low, long high, long & value)
{
    char * rest = nullptr;
    errno = 0;
    value = std::strtol(text, &rest, 0);
    return errno == 0 && rest != text && *rest == '\0' && value >= low && value <= high;
}

long numberOption(char const * name, char const * text, long low, long high)
{
    long value;
    if (!parseWholeNumber(text, low, high, value))
        usageError(std::string(name) + " takes a whole number from " + std::to_string(low) + " to " +
                   std::to_string(high) + ", not '" + text + "'");
    return value;
}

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
    usageError("--format takes tsv, bed, sam or bam, not '" + text + "'");
}

// The format an output file's extension names; TSV for any other name.
HitFormat formatOfName(std::string const & path)
{
    size_t const dot = path.rfind('.');
    std::string const extension = dot == std::string::npos ? "" : path.substr(dot + 1);
    for (char const * known : {"bed", "sam", "bam"})
        if (extension == known)
            return formatOption(extension);
    return HitFormat::Tsv;
}

enum LongOnly
{
    STRAND = 256,
    ALL,
    FORMAT,
    BATCH,
    MAX_PATTERN_LENGTH,
    MAX_HITS,
    STRICT,
    VERSION,
    MAX_READINGS,
    UNMATCHED
};

Options_s parseOptions(int argc, char ** argv)
{
    option const longOptions[] = {{"index", required_argument, nullptr, 'i'},
                                  {"fasta", required_argument, nullptr, 'f'},
                                  {"pattern", required_argument, nullptr, 'p'},
                                  {"max-edits", required_argument, nullptr, 'k'},
                                  {"score", required_argument, nullptr, 's'},
                                  {"output", required_argument, nullptr, 'o'},
                                  {"threads", required_argument, nullptr, 't'},
                                  {"quiet", no_argument, nullptr, 'q'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {"strand", required_argument, nullptr, STRAND},
                                  {"all", no_argument, nullptr, ALL},
                                  {"format", required_argument, nullptr, FORMAT},
                                  {"batch", required_argument, nullptr, BATCH},
                                  {"max-pattern-length", required_argument, nullptr, MAX_PATTERN_LENGTH},
                                  {"max-hits", required_argument, nullptr, MAX_HITS},
                                  {"strict", no_argument, nullptr, STRICT},
                                  {"version", no_argument, nullptr, VERSION},
                                  {"max-readings", required_argument, nullptr, MAX_READINGS},
                                  {"unmatched", required_argument, nullptr, UNMATCHED},
                                  {nullptr, 0, nullptr, 0}};
    Options_s options;
    opterr = 0;  // the messages below say more
    int option;
    while ((option = getopt_long(argc, argv, ":i:f:p:k:s:o:t:qh", longOptions, nullptr)) != -1)
    {
        switch (option)
        {
        case 'i': options.indexBase = optarg; break;
        case 'f':
        case 'p': options.patternSources.emplace_back(static_cast<char>(option), optarg); break;
        case 'k': options.settings.k = static_cast<uint16_t>(numberOption("-k", optarg, 0, 65533)); break;
        case 's': options.settings.k = static_cast<uint16_t>(-numberOption("-s", optarg, -65533, 0)); break;
        case 'o': options.outputPath = optarg; break;
        case 't': options.threads = static_cast<unsigned>(numberOption("-t", optarg, 1, 1024)); break;
        case 'q': options.quiet = true; break;
        case 'h': printUsage(); std::exit(0);
        case VERSION: std::cout << "vantu-find " << VANTU_VERSION << std::endl; std::exit(0);
        case STRAND:
        {
            std::string const strand = optarg;
            if (strand != "both" && strand != "plus" && strand != "minus")
                usageError("--strand takes both, plus or minus, not '" + strand + "'");
            options.settings.forward = strand != "minus";
            options.settings.reverse = strand != "plus";
            break;
        }
        case ALL: options.settings.allStretches = true; break;
        case FORMAT:
            options.format = formatOption(optarg);
            options.formatGiven = true;
            break;
        case BATCH: options.batchSize = static_cast<size_t>(numberOption("--batch", optarg, 1, 10000000)); break;
        case MAX_PATTERN_LENGTH:
            options.maxPatternLength = static_cast<uint64_t>(numberOption("--max-pattern-length", optarg, 1, LONG_MAX));
            break;
        case MAX_HITS:
            options.settings.maxHits = static_cast<size_t>(numberOption("--max-hits", optarg, 1, LONG_MAX));
            break;
        case STRICT: options.strict = true; break;
        case MAX_READINGS:
            options.maxReadings = static_cast<uint64_t>(numberOption("--max-readings", optarg, 1, 1000000));
            break;
        case UNMATCHED: options.unmatchedPath = optarg; break;
        case ':': usageError(std::string("option ") + argv[optind - 1] + " needs a value");
        default: usageError(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (optind < argc)
        usageError(std::string("unexpected argument '") + argv[optind] + "'");
    if (options.indexBase == nullptr)
        usageError("the index is missing: give it with -i BASE");
    if (options.outputPath != nullptr && !options.formatGiven)
        options.format = formatOfName(options.outputPath);
    if (options.patternSources.empty())
        usageError("no patterns: give -f FILE or -p TEXT");
    return options;
}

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
        fail("no index under " + base + " (" + base + ".txt is missing); build one with vantu-index");
    if (!openCheckedIndex(searched.index, base))
        fail(damagedIndexMessage(base));
    if (!loadRecordTable(searched.records, base, length(indexText(searched.index))))
        fail("the record table " + base + RECORD_TABLE_SUFFIX + " does not fit the index under " + base);
}

// ---------------------------------------------------------------- searching in batches

struct Pattern_s
{
    SearchedPattern_s named;
    std::vector<String<Dna> > readings;  // one unless it has degenerate letters
};

// Searches a batch on several threads, each pattern on its own, and writes
// the results in input order, so the output is the same for any thread count.
class BatchSearch
{
public:
    BatchSearch(SearchIndex_s & searched, Options_s const & options, HitWriter & writer, std::ostream & out)
        : root_(searched.index), records_(searched.records), options_(options), writer_(writer), out_(out),
          threads_(options.threads == 0 ? usableProcessors() : options.threads),
          showProgress_(!options.quiet && isatty(STDERR_FILENO)), started_(std::chrono::steady_clock::now())
    {
    }

    void add(std::string const & name, String<char> const & letters, String<char> const & qualities = "")
    {
        Pattern_s pattern;
        pattern.named.name = name.empty() ? "pattern_" + std::to_string(searchedCount_ + batch_.size() + 1) : name;
        if (length(letters) < options_.settings.k + 2u)
            noteShortPattern(pattern.named.name, length(letters));
        pattern.named.letters = patternLetters(begin(letters, Standard()), length(letters));
        pattern.named.qualities.assign(begin(qualities, Standard()), end(qualities, Standard()));
        uint64_t const readings = readingCount(pattern.named.letters, options_.maxReadings);
        if (readings > options_.maxReadings)
            fail("pattern " + pattern.named.name + " has more than " + std::to_string(options_.maxReadings) +
                 " readings of its degenerate letters (--max-readings)");
        appendReadings(pattern.readings, pattern.named.letters);
        batch_.push_back(std::move(pattern));
        if (batch_.size() >= options_.batchSize)
            flush();
    }

    void flush()
    {
        std::vector<std::vector<Hit_s> > results(batch_.size());
        std::vector<SearchOutcome> outcomes(batch_.size(), SearchOutcome::Done);
        std::atomic<size_t> next(0);
        auto work = [&]() {
            for (size_t i; (i = next++) < batch_.size();)
            {
                outcomes[i] = searchOne(results[i], batch_[i].readings);
                if (outcomes[i] != SearchOutcome::Done)
                    next = batch_.size();  // the others stop too
            }
        };
        std::vector<std::thread> helpers;
        for (unsigned t = 1; t < threads_ && t < batch_.size(); ++t)
            helpers.emplace_back(work);
        work();
        for (std::thread & helper : helpers)
            helper.join();
        for (size_t i = 0; i < batch_.size(); ++i)
            failOn(outcomes[i], batch_[i].named.name);

        // Results on the terminal where the progress line is: the line goes first, and comes back after them.
        bool const sharedTerminal = showProgress_ && options_.outputPath == nullptr && isatty(STDOUT_FILENO);
        if (sharedTerminal)
            clearProgress();
        for (size_t i = 0; i < batch_.size(); ++i)
        {
            writer_.write(batch_[i].named, results[i]);
            hitCount_ += results[i].size();
            if (results[i].empty())
            {
                ++unmatchedCount_;
                if (unmatched_ != nullptr)
                    *unmatched_ << '>' << batch_[i].named.name << '\n' << batch_[i].named.letters << '\n';
            }
        }
        if (sharedTerminal)
            out_.flush();
        if (!out_)
            fail("cannot write the results to " + outputName(options_.outputPath));
        if (unmatched_ != nullptr && !*unmatched_)
            fail(std::string("cannot write the output file ") + options_.unmatchedPath);
        searchedCount_ += batch_.size();
        batch_.clear();
        reportProgress(false);
    }

    // Where the patterns without hits go, as FASTA.
    void writeUnmatchedTo(std::ostream * unmatched) { unmatched_ = unmatched; }

    // The run in one line, unless quiet: patterns, with and without hits, hits, time.
    void reportSummary() const
    {
        if (options_.quiet)
            return;
        double const seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        char time[32];
        std::snprintf(time, sizeof time, "%.1f", seconds);
        std::cerr << "vantu-find: " << searchedCount_ << " patterns searched, " << searchedCount_ - unmatchedCount_
                  << " with hits, " << unmatchedCount_ << " without; " << hitCount_ << " hits written in " << time
                  << " s" << std::endl;
    }

    // Clears the progress line, so that what comes next on the terminal starts a line of its own.
    void clearProgress() const
    {
        if (showProgress_)
            std::fprintf(stderr, "\r\033[K");
    }

    void reportProgress(bool last) const
    {
        if (!showProgress_)
            return;
        double const seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        std::fprintf(stderr, "\rvantu-find: %zu patterns searched, %.0f per second, %zu hits%s", searchedCount_,
                     seconds > 0 ? searchedCount_ / seconds : 0.0, hitCount_, last ? "\n" : "");
    }

    // Says how many patterns were shorter than k + 2, when more than the one already named.
    void reportShortPatterns() const
    {
        if (shortPatterns_ > 1)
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

    SearchOutcome searchOne(std::vector<Hit_s> & hits, std::vector<String<Dna> > const & readings) const
    {
        try
        {
            findPatternHits(hits, readings, root_, records_, options_.settings);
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
        case SearchOutcome::DamagedIndex: fail(damagedIndexMessage(options_.indexBase));
        case SearchOutcome::TooManyHits:
            fail("pattern " + name + " has more than " + std::to_string(options_.settings.maxHits) +
                 " stretches within " + std::to_string(options_.settings.k) +
                 " edits on one strand; give a smaller k, or a larger --max-hits");
        case SearchOutcome::OutOfMemory:
            fail("out of memory while searching pattern " + name + "; a smaller --batch or fewer --threads hold less");
        }
    }

    // Such a pattern matches a large share of the text, slowly: the first
    // one is named at once, the count comes at the end.
    void noteShortPattern(std::string const & name, size_t letters)
    {
        std::string const what = "pattern " + name + " has " + std::to_string(letters) +
                                 " letters, fewer than k + 2 = " + std::to_string(options_.settings.k + 2);
        if (options_.strict)
            fail(what + " (--strict)");
        if (shortPatterns_++ == 0)
            std::cerr << (showProgress_ ? "\r" : "") << "vantu-find: warning: " << what
                      << ": it matches a large share of the text, and may take long" << std::endl;
    }

    TIndexIt const root_;
    RecordTable_s const & records_;
    Options_s const & options_;
    HitWriter & writer_;
    std::ostream & out_;
    unsigned const threads_;
    bool const showProgress_;
    std::chrono::steady_clock::time_point const started_;
    std::vector<Pattern_s> batch_;
    size_t searchedCount_ = 0;
    size_t hitCount_ = 0;
    size_t shortPatterns_ = 0;
    size_t unmatchedCount_ = 0;
    std::ostream * unmatched_ = nullptr;
};

void searchPatternFile(BatchSearch & search, char const * path, uint64_t maxPatternLength)
{
    SequenceFileReport_s report;
    SequenceFileStatus const status = readSequenceFile(
        path,
        [&](String<char> & id, String<char> & letters, String<char> & qualities) {
            search.add(firstWord(toCString(id)), letters, qualities);
        },
        maxPatternLength, &report);
    if (status == SequenceFileStatus::RecordTooLong)
        fail("record " + std::to_string(report.records) + " of the pattern file " + path + " is longer than " +
             std::to_string(maxPatternLength) + " letters (--max-pattern-length)");
    if (status != SequenceFileStatus::Ok)
        fail(sequenceFileFailure(status, report, std::string("the pattern file ") + path, path));
}

// -p TEXT is a pattern named "pattern"; -p NAME=TEXT names it.
void searchPatternText(BatchSearch & search, char const * text)
{
    char const * equals = std::strchr(text, '=');
    if (equals == nullptr)
        search.add("pattern", String<char>(text));
    else if (equals == text)
        usageError(std::string("-p NAME=SEQUENCE needs a name before '=', not '") + text + "'");
    else
        search.add(std::string(text, equals), String<char>(equals + 1));
}

// Standard output, or the output target (see OutputTarget.h).
std::ostream & openOutput(char const * outputPath)
{
    if (outputPath == nullptr)
        return std::cout;
    std::string cause;
    if (!openOutputTarget(outputTarget, outputPath, cause))
        fail(std::string("cannot write the output file ") + outputPath + ": " + cause);
    return *outputTarget.stream;
}

int run(int argc, char ** argv)
{
    std::ios::sync_with_stdio(false);
    Options_s const options = parseOptions(argc, argv);
    if (options.format == HitFormat::Bam && options.outputPath == nullptr && isatty(STDOUT_FILENO))
        usageError("BAM is binary: give -o FILE or redirect standard output");

    SearchIndex_s searched;
    openIndex(searched, options.indexBase);
    SequenceRecord_s const * tooLong = recordPastSamPositions(searched.records);
    if ((options.format == HitFormat::Sam || options.format == HitFormat::Bam) && tooLong != nullptr)
        fail("record " + tooLong->name + " has " + std::to_string(tooLong->length) +
             " letters, more than SAM and BAM positions hold (2^31 - 1); use --format tsv or bed");

    std::ostream & out = openOutput(options.outputPath);
    HitWriter writer(options.format, out, searched.records, commandLineOf(argc, argv));
    BatchSearch search(searched, options, writer, out);
    if (options.unmatchedPath != nullptr)
    {
        std::string cause;
        if (!openOutputTarget(unmatchedTarget, options.unmatchedPath, cause))
            fail(std::string("cannot write the output file ") + options.unmatchedPath + ": " + cause);
        search.writeUnmatchedTo(unmatchedTarget.stream.get());
    }
    for (auto const & source : options.patternSources)
    {
        if (source.first == 'f')
            searchPatternFile(search, std::strcmp(source.second, "-") == 0 ? "/dev/stdin" : source.second,
                              options.maxPatternLength);
        else
            searchPatternText(search, source.second);
    }
    search.flush();
    search.reportProgress(true);
    search.reportShortPatterns();

    if (!writer.finish())
        fail("cannot write the results to " + outputName(options.outputPath));
    std::string cause;
    if (options.outputPath != nullptr && !commitOutputTarget(outputTarget, cause))
        fail(std::string("cannot write the output file ") + options.outputPath + ": " + cause);
    if (options.unmatchedPath != nullptr && !commitOutputTarget(unmatchedTarget, cause))
        fail(std::string("cannot write the output file ") + options.unmatchedPath + ": " + cause);
    search.reportSummary();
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
