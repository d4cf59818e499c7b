#include "find/BatchSearch.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

#include "DegenerateLetters.h"
#include "Errors.h"
#include "find/FinalOutput.h"
#include "front/SequenceFile.h"
#include "output/OutputTarget.h"
#include "Parallel.h"
#include "search/IndexSearch.h"
#include "search/MemoryBudget.h"
#include "search/PatternHits.h"
#include "UsableProcessors.h"

using namespace seqan;
namespace fs = std::filesystem;

// How far the reading of the pattern input is: bytes of its files as
// stored (compressed, for gzip) against their sizes, when every file has one.
struct InputProgress_s
{
    uint64_t total = 0;         // 0: not known (standard input, a pipe)
    uint64_t filesBefore = 0;   // bytes of the files read to their end
    SequenceFileReport_s file;  // the file being read
    std::vector<std::string> warnings;  // of the files read, said once the patterns are read

    // The share read, from 0 to 1, or a negative number when not known.
    double share() const
    {
        return total == 0 ? -1.0 : std::min(1.0, static_cast<double>(filesBefore + file.bytesRead) / total);
    }
};

namespace {

struct Pattern_s : PreparedPattern_s
{
    uint64_t number = 0;  // in input order, from 0
    double inputShare = -1;  // of the input read up to it, or negative when not known
};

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

// Searches a batch on several threads, each pattern on its own, and hands
// the results on in input order, so the output is the same for any thread count.
class BatchSearch
{
public:
    // Only the patterns numbered from first to end (excluded) are searched.
    BatchSearch(OpenedIndex_s & searched, FindOptions_s const & options, std::ostream & out, ResultSink sink,
                uint64_t first = 0, uint64_t end = UINT64_MAX)
        : searcher_(searched), textLetters_(textLettersOf(searched.records)), options_(options), out_(out),
          sink_(std::move(sink)),
          first_(first), end_(end), threads_(threadsOrEvery(options.threads)),
          showProgress_(!options.quiet && isatty(STDERR_FILENO)), started_(std::chrono::steady_clock::now()),
          budget_(options.maxMemory != 0 ? options.maxMemory : defaultMemoryBudget()),
          batchLimit_(std::min<size_t>(options.batchSize, FIRST_BATCH))
    {
    }

    void add(std::string const & name, String<char> const & letters, String<char> const & qualities)
    {
        uint64_t const number = nextNumber_++;
        if (number < first_ || number >= end_)
            return;
        Pattern_s pattern;
        pattern.number = number;
        pattern.inputShare = input_.share();
        preparePattern(pattern, name.empty() ? "pattern_" + std::to_string(number + 1) : name,
                       begin(letters, Standard()), length(letters),
                       std::string(begin(qualities, Standard()), end(qualities, Standard())),
                       PatternLimits_s{options_.settings.k, options_.maxReadings, options_.strict, budget_});
        if (pattern.shorterThanSeeds)
            noteShortPattern(pattern.named.name, length(letters));
        else
            noteLongScan(pattern.named.name, length(letters));
        readBytes_ += patternBytes(pattern);
        batch_.push_back(std::move(pattern));
        // The batch read, the one searched and its hits stay within the budget.
        if (batch_.size() >= batchLimit_ || readBytes_ > budget_ / 4)
            flush();
    }

    // Hands the patterns read so far to the search, which runs in the
    // background while the next batch is read, and writes the results of the
    // batch before, whose search the calling thread finishes first.
    void flush()
    {
        std::unique_ptr<SearchedBatch_s> const searched = finishSearch();
        if (searched)
            fitBatchToBudget(*searched);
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
    void stopSearch() { background_.stop(); }

    // Joins the threads, also when a failure ends the run.
    ~BatchSearch() { stopSearch(); }

    BatchCounts_s counts() const { return BatchCounts_s{searchedCount_, unmatchedCount_, hitCount_, started_}; }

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
            // The share is of the bytes the reader has taken in, which for a
            // small file is all of it at once: no time left is told from that.
            if (!last && share < 1)
                std::snprintf(read + std::strlen(read), sizeof read - std::strlen(read), "%s left, ",
                              left < 1 ? "under a second" : ("about " + durationText(left)).c_str());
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
    // The first batch is small: the memory a pattern's hits take is known
    // once some are searched. Batches then double, up to --batch, while a
    // searched batch and its hits fit half the budget.
    static constexpr size_t FIRST_BATCH = 64;  // inline: std::min takes it by reference

    static uint64_t patternBytes(Pattern_s const & pattern)
    {
        uint64_t bytes = sizeof(Pattern_s) + pattern.named.letters.size() + pattern.named.qualities.size();
        for (auto const & reading : pattern.readings)
            bytes += length(reading);
        return bytes;
    }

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
    };

    // The next batch's patterns: as many as fit half the budget with the
    // hits they take, as many as the last batch's took each.
    void fitBatchToBudget(SearchedBatch_s const & searched)
    {
        if (searched.patterns.empty())
            return;
        uint64_t bytes = 0;
        for (size_t i = 0; i < searched.patterns.size(); ++i)
            bytes += patternBytes(searched.patterns[i]) + hitBytes(searched.results[i]);
        uint64_t const perPattern = std::max<uint64_t>(1, bytes / searched.patterns.size());
        uint64_t const fitting = std::max<uint64_t>(1, budget_ / 2 / perPattern);
        batchLimit_ = static_cast<size_t>(std::min<uint64_t>({fitting, 2 * uint64_t(batchLimit_), options_.batchSize}));
    }

    // One pattern of the batch; a failure stops the search of the others.
    void searchAt(SearchedBatch_s & batch, size_t i)
    {
        batch.outcomes[i] = searchOne(batch.results[i], batch.patterns[i].readings);
        if (batch.outcomes[i] != SearchOutcome::Done)
            background_.cancel();
    }

    // The helper threads start on the batch read; the calling thread goes
    // on reading, and joins in when it has the next batch.
    void startSearch()
    {
        for (Pattern_s const & pattern : batch_)
            if (!pattern.readings.empty())
                searcher_.prepare(length(pattern.readings.front()), options_.settings.k);
        searching_ = std::make_unique<SearchedBatch_s>();
        searching_->patterns.swap(batch_);
        searching_->results.resize(searching_->patterns.size());
        searching_->outcomes.assign(searching_->patterns.size(), SearchOutcome::Done);
        background_.start(searching_->patterns.size(), threads_,
                          [this, batch = searching_.get()](size_t i) { searchAt(*batch, i); });
    }

    // The batch being searched, once every pattern of it is; none if none is.
    std::unique_ptr<SearchedBatch_s> finishSearch()
    {
        if (!searching_)
            return nullptr;
        background_.finish();
        for (size_t i = 0; i < searching_->patterns.size(); ++i)
            failOn(searching_->outcomes[i], searching_->patterns[i].named.name);
        return std::move(searching_);
    }

    void writeResults(SearchedBatch_s const & batch)
    {
        readBytes_ = 0;
        for (Pattern_s const & pattern : batch_)
            readBytes_ += patternBytes(pattern);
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
            searcher_.findHits(hits, readings, options_.settings);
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
        case SearchOutcome::DamagedIndex: throw DamagedIndexError(damagedIndexMessage(options_.indexBase));
        case SearchOutcome::TooManyHits:
            throw InputError(tooManyHitsMessage(name, options_.settings.maxHits, options_.settings.k));
        case SearchOutcome::OutOfMemory:
            throw ProgramError("out of memory while searching pattern " + name + "; a smaller --batch or fewer --threads hold less");
        }
    }

    // Such a pattern matches a large share of the text, slowly: the first
    // one is named at once, the count comes at the end.
    void noteShortPattern(std::string const & name, size_t letters)
    {
        if (shortPatterns_++ == 0 && !holdWarnings_)
            std::cerr << (showProgress_ ? "\r" : "") << "vantu-find: warning: "
                      << shortPatternMessage(name, letters, options_.settings.k) << SHORT_PATTERN_COST << std::endl;
    }

    // A long pattern with many edits is scanned over the whole text (see
    // LongPatternScan.h): where that is billions of word steps, it is said
    // at once, naming the first such pattern, rather than left to run silently.
    void noteLongScan(std::string const & name, size_t letters)
    {
        if (longScans_ > 0 || holdWarnings_ || hitsWay(letters, options_.settings.k, textLetters_) != HitsWay::GatedScan)
            return;
        double const wordSteps = 2.0 * double(textLetters_) * double(letters) / 64;  // both strands
        if (wordSteps < LONG_SCAN_NOTED_STEPS)
            return;
        ++longScans_;
        char steps[32];
        std::snprintf(steps, sizeof steps, "%.1e", wordSteps);
        std::cerr << (showProgress_ ? "\r" : "") << "vantu-find: warning: pattern " << name << " has " << letters
                  << " letters and k = " << options_.settings.k << ": it is searched by a scan of the whole text, "
                  << steps << " word steps, which may take minutes or hours; fewer edits search it through the index"
                  << std::endl;
    }

    static uint64_t textLettersOf(RecordTable_s const & records)
    {
        uint64_t letters = 0;
        for (SequenceRecord_s const & record : records.records)
            letters += record.length;
        return letters;
    }

    static constexpr double LONG_SCAN_NOTED_STEPS = 1e9;  // half a minute and more on one processor

    IndexSearcher searcher_;
    uint64_t const textLetters_;  // of every record
    size_t longScans_ = 0;
    FindOptions_s const & options_;
    std::ostream & out_;
    ResultSink const sink_;
    uint64_t const first_;
    uint64_t const end_;
    uint64_t nextNumber_ = 0;
    bool holdWarnings_ = false;
    unsigned const threads_;
    bool const showProgress_;
    std::chrono::steady_clock::time_point const started_;
    uint64_t const budget_;
    size_t batchLimit_;  // patterns of the next batch
    uint64_t readBytes_ = 0;  // of the batch being read
    std::vector<Pattern_s> batch_;  // being read
    InputProgress_s input_;
    double writtenShare_ = -1;  // of the input, up to the last pattern written
    std::unique_ptr<SearchedBatch_s> searching_;
    BackgroundFor background_;  // the batch being searched
    size_t searchedCount_ = 0;
    size_t hitCount_ = 0;
    size_t shortPatterns_ = 0;
    size_t unmatchedCount_ = 0;
};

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
        std::string const warning = recordsInsideLinesWarning(report, std::string("the pattern file ") + path);
        if (!warning.empty())
            progress->warnings.push_back(warning);
        progress->filesBefore += report.bytesRead;
        progress->file = SequenceFileReport_s();
    }
}

// The bytes of every pattern file, or 0 when one has no size (a pipe, standard input).
uint64_t patternInputSize(FindOptions_s const & options)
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

}  // namespace

void visitPatterns(FindOptions_s const & options, PatternVisitor const & visit, InputProgress_s * progress)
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

BatchCounts_s searchInBatches(OpenedIndex_s & searched, FindOptions_s const & options, std::ostream & out,
                              ResultSink const & sink, BatchPass_s const & pass)
{
    BatchSearch search(searched, options, out, sink, pass.first, pass.end);
    if (!pass.firstPass)
        search.holdWarnings();
    visitPatterns(
        options,
        [&](std::string const & name, String<char> const & letters, String<char> const & qualities) {
            search.add(name, letters, qualities);
        },
        &search.input());
    if (pass.firstPass)
        for (std::string const & warning : search.input().warnings)
            std::cerr << "vantu-find: warning: " << warning << std::endl;
    if (search.patternsRead() == 0 && pass.firstPass)
        std::cerr << "vantu-find: warning: the pattern input holds no pattern" << std::endl;
    search.finish();
    search.reportProgress(true);
    search.reportShortPatterns();
    return search.counts();
}
