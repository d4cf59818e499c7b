// vantu-guides: every site of CRISPR guides in an indexed genome, a PAM next
// to a stretch within mismatches and bulges of the whole guide, as TSV or BED,
// with an off-target profile per guide.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "GuideSearch.h"
#include "Hit.h"
#include "Options.h"
#include "OutputClash.h"
#include "OutputTarget.h"
#include "Parallel.h"
#include "Program.h"
#include "SearchedIndex.h"
#include "UsableProcessors.h"
#include "front/SequenceFile.h"
#include "index/ShardManifest.h"

namespace {

struct GuideOptions_s
{
    char const * indexBase = nullptr;
    char const * guidesPath = nullptr;
    GuideRules_s rules;
    bool bed = false;
    bool formatGiven = false;
    char const * outputPath = nullptr;
    char const * summaryPath = nullptr;
    unsigned threads = 0;
    bool quiet = false;
};

struct Guide_s
{
    std::string name;
    std::string letters;  // upper case
};

char const USAGE_HEAD[] =
    "vantu-guides [options] -i BASE -g GUIDES\n"
    "Every site of each guide in the indexed genome: on either strand, a PAM (IUPAC letters, a\n"
    "genome N never matching) next to a stretch that aligns with the whole guide within the\n"
    "mismatches and bulges allowed, the guide's first and last letters facing genome letters.\n"
    "One row per strand and PAM, with its best alignment: the fewest edits, then bulges, then\n"
    "DNA bulges; bulges as far from the PAM as they can be.\n"
    "\n";
char const USAGE_TAIL[] =
    "\n"
    "TSV columns: guide, record, start, end (0-based, end exclusive, forward coordinates of the\n"
    "stretch and the PAM; past the record's length across a circular record's origin), strand,\n"
    "pam (the genome's letters on the site's strand), mismatches, dna_bulges, rna_bulges,\n"
    "guide_aligned ('-' at DNA bulges) and site_aligned ('-' at RNA bulges, mismatched letters\n"
    "in lower case), both read on the site's strand. BED: the guide as name, its edits as score.\n";

unsigned bulgesOption(char const * option, char const * v)
{
    return static_cast<unsigned>(decimalOption(option, v, 0, MOST_BULGES));
}

std::vector<OptionDeclaration_s> optionDeclarations(GuideOptions_s & options)
{
    GuideRules_s & rules = options.rules;
    return {
        {'i', "index", "BASE", "index written by vantu-index (one index, or shards)",
         [&](char const * v) { options.indexBase = v; }},
        {'g', "guides", "FILE", "guides as FASTA (plain or gzip; - for standard input): A, C, G, T,\n" +
                                    std::to_string(SHORTEST_GUIDE) + " to " + std::to_string(LONGEST_GUIDE) +
                                    " letters each",
         [&](char const * v) { options.guidesPath = v; }},
        {0, "pam", "PAM", "the PAM, IUPAC letters (default NGG)",
         [&](char const * v) {
             rules.pam = v;
             for (char & letter : rules.pam)
                 letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
             std::string const problem = pamProblem(rules.pam);
             if (!problem.empty())
                 throw UsageError("--pam " + std::string(v) + ": " + problem);
         }},
        {0, "pam-side", "3|5", "3: the PAM follows the protospacer (Cas9, the default); 5: it\nprecedes it (Cas12a)",
         [&](char const * v) {
             if (std::strcmp(v, "3") != 0 && std::strcmp(v, "5") != 0)
                 throw UsageError(std::string("--pam-side takes 3 or 5, not '") + v + "'");
             rules.pamAfter = v[0] == '3';
         }},
        {0, "mismatches", "N", "at most N mismatches (0 to " + std::to_string(MOST_MISMATCHES) + ", default 4)",
         [&](char const * v) {
             rules.mismatches = static_cast<unsigned>(decimalOption("--mismatches", v, 0, MOST_MISMATCHES));
         }},
        {0, "dna-bulges", "N",
         "at most N genome letters without a guide letter (0 to " + std::to_string(MOST_BULGES) + ", default 0)",
         [&](char const * v) { rules.dnaBulges = bulgesOption("--dna-bulges", v); }},
        {0, "rna-bulges", "N",
         "at most N guide letters without a genome letter (0 to " + std::to_string(MOST_BULGES) + ", default 0)",
         [&](char const * v) { rules.rnaBulges = bulgesOption("--rna-bulges", v); }},
        threadsDeclaration(options.threads),
        outputDeclaration(options.outputPath),
        {0, "format", "FORMAT", "tsv or bed (default: from the output's extension, else tsv)",
         [&](char const * v) {
             if (std::strcmp(v, "tsv") != 0 && std::strcmp(v, "bed") != 0)
                 throw UsageError(std::string("--format takes tsv or bed, not '") + v + "'");
             options.bed = v[0] == 'b';
             options.formatGiven = true;
         }},
        {0, "summary", "FILE", "per guide, the sites by edits and the sites with bulges, as TSV",
         [&](char const * v) { options.summaryPath = v; }},
        {0, "max-sites", "N", "refuse a guide with more than N sites (default 1000000)",
         [&](char const * v) { rules.maxSites = decimalOption("--max-sites", v, 1, INT64_MAX); }},
        quietDeclaration(options.quiet, "no summary line on standard error"),
    };
}

GuideOptions_s parseOptions(int argc, char ** argv, bool & answered)
{
    GuideOptions_s options;
    CommandLine_s const line =
        readCommandLine("vantu-guides", optionDeclarations(options), USAGE_HEAD, USAGE_TAIL, argc, argv);
    answered = line.answered;
    if (answered)
        return options;
    if (!line.operands.empty())
        throw UsageError("unexpected argument '" + line.operands.front() + "'");
    if (options.indexBase == nullptr)
        throw UsageError("the index is missing: give it with -i BASE");
    if (options.guidesPath == nullptr)
        throw UsageError("the guides are missing: give them with -g GUIDES");
    if (options.outputPath != nullptr && !options.formatGiven)
    {
        std::string const name = withoutCompression(options.outputPath);
        options.bed = name.size() > 4 && name.compare(name.size() - 4, 4, ".bed") == 0;
    }
    return options;
}

// The guides of the file, each checked: A, C, G, T in either case, and a
// length the search takes.
std::vector<Guide_s> readGuides(char const * path)
{
    char const * const file = std::strcmp(path, "-") == 0 ? "/dev/stdin" : path;
    std::vector<Guide_s> guides;
    std::string failure;
    SequenceFileReport_s report;
    SequenceFileStatus const status = readSequenceFile(
        file,
        [&](seqan::String<char> & id, seqan::String<char> & letters) {
            if (!failure.empty())
                return;
            Guide_s guide;
            guide.name = firstWord(std::string(seqan::begin(id, seqan::Standard()), seqan::length(id)));
            for (size_t i = 0; i < seqan::length(letters) && failure.empty(); ++i)
            {
                char const letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letters[i])));
                if (std::strchr("ACGT", letter) == nullptr || letter == '\0')
                    failure = "guide " + guide.name + ": letter " + std::to_string(i + 1) + ", '" +
                              std::string(1, letters[i]) + "', is not A, C, G or T";
                guide.letters += letter;
            }
            if (failure.empty() &&
                (guide.letters.size() < SHORTEST_GUIDE || guide.letters.size() > LONGEST_GUIDE))
                failure = "guide " + guide.name + " has " + std::to_string(guide.letters.size()) + " letters; guides have " +
                          std::to_string(SHORTEST_GUIDE) + " to " + std::to_string(LONGEST_GUIDE);
            guides.push_back(std::move(guide));
        },
        LONGEST_GUIDE * 1000, &report);
    if (status != SequenceFileStatus::Ok && status != SequenceFileStatus::RecordTooLong)
        throw InputError(sequenceFileFailure(status, report, "the guide file " + std::string(path), file));
    if (status == SequenceFileStatus::RecordTooLong)
        throw InputError("record " + std::to_string(report.records) + " of the guide file " + path + " is too long for a guide");
    if (!failure.empty())
        throw InputError(failure);
    if (guides.empty())
        throw InputError(std::string("no guides in ") + path);
    std::string const warning = recordsInsideLinesWarning(report, "the guide file " + std::string(path));
    if (!warning.empty())
        std::cerr << "vantu-guides: warning: " << warning << std::endl;
    return guides;
}

// The sites of guides first .. first + count - 1 in one index or shard, on
// the run's threads, appended to sites[0 .. count - 1].
void searchShard(std::vector<std::vector<GuideSite_s> > & sites, std::vector<Guide_s> const & guides, size_t first,
                 size_t count, SearchedIndex_s & searched, uint32_t firstRecord, GuideOptions_s const & options,
                 GuideSplit_s const * split)
{
    std::vector<std::string> failures(count);
    parallelFor(count, options.threads == 0 ? usableProcessors() : options.threads, [&](size_t i) {
        Guide_s const & guide = guides[first + i];
        try
        {
            findGuideSites(sites[i], guide.letters, options.rules, searched, firstRecord, split);
        }
        catch (DamagedIndexError const &)
        {
            failures[i] = damagedIndexMessage(searched.base);
        }
        catch (TooManyOccurrencesError const &)
        {
            failures[i] = "guide " + guide.name + " has more than " + std::to_string(options.rules.maxSites) +
                          " sites; allow fewer mismatches or bulges, or give a larger --max-sites";
        }
        catch (std::bad_alloc const &)
        {
            failures[i] = "out of memory while searching guide " + guide.name;
        }
    });
    for (std::string const & failure : failures)
        if (!failure.empty())
            throw ProgramError(failure);
}

// With many guides, the split of the walks that takes the fewest steps for
// the first two, of the six likeliest; the same sites for any. False:
// each search takes the likeliest, as with bulges, where a guide's walks
// on a large genome take seconds and the likeliest held up when tried.
bool measureSplit(GuideSplit_s & split, std::vector<Guide_s> const & guides, SearchedIndex_s const & searched,
                  GuideRules_s const & rules)
{
    if (guides.size() < 8 || !searched.hasReverse || rules.mismatches == 0 || rules.dnaBulges + rules.rnaBulges > 0)
        return false;
    std::vector<std::string> sample;
    for (size_t i = 0; i < 2 && guides[i].letters.size() == guides[0].letters.size(); ++i)
        sample.push_back(guides[i].letters);
    try
    {
        split = fewestStepsSplit(sample, rules, searched, 6);
    }
    catch (DamagedIndexError const &)
    {
        throw DamagedIndexFailure(damagedIndexMessage(searched.base));
    }
    return true;
}

void writeSite(std::ostream & out, Guide_s const & guide, GuideSite_s const & site, RecordTable_s const & records,
               bool bed)
{
    std::string const & record = records.records[site.record].name;
    if (!bed)
    {
        out << guide.name << '\t' << record << '\t' << site.start << '\t' << site.end << '\t' << site.strand << '\t'
            << site.pam << '\t' << site.mismatches << '\t' << site.dnaBulges << '\t' << site.rnaBulges << '\t'
            << site.guideAligned << '\t' << site.siteAligned << '\n';
        return;
    }
    for (auto const & piece : bedPieces(site.start, site.end, records.records[site.record].length))
        if (piece.second > piece.first)
            out << record << '\t' << piece.first << '\t' << piece.second << '\t' << guide.name << '\t' << site.edits()
                << '\t' << site.strand << '\n';
}

// A guide's off-target profile: its sites by edits, from 0 to the most the
// rules allow, and those with bulges.
struct GuideProfile_s
{
    uint64_t sites = 0;
    std::vector<uint64_t> byEdits;
    uint64_t withBulges = 0;
};

void addToProfile(GuideProfile_s & profile, std::vector<GuideSite_s> const & sites, GuideRules_s const & rules)
{
    profile.byEdits.resize(rules.mismatches + rules.dnaBulges + rules.rnaBulges + 1, 0);
    for (GuideSite_s const & site : sites)
    {
        ++profile.sites;
        ++profile.byEdits[site.edits()];
        profile.withBulges += site.dnaBulges + site.rnaBulges > 0;
    }
}

void writeSummary(std::ostream & out, std::vector<Guide_s> const & guides, std::vector<GuideProfile_s> const & profiles,
                  GuideRules_s const & rules)
{
    unsigned const most = rules.mismatches + rules.dnaBulges + rules.rnaBulges;
    out << "#guide\tsites";
    for (unsigned e = 0; e <= most; ++e)
        out << "\tedits_" << e;
    out << "\twith_bulges\n";
    for (size_t g = 0; g < guides.size(); ++g)
    {
        out << guides[g].name << '\t' << profiles[g].sites;
        for (uint64_t const count : profiles[g].byEdits)
            out << '\t' << count;
        out << '\t' << profiles[g].withBulges << '\n';
    }
}

void openTarget(OutputTarget_s & target, char const * path, std::string const & what)
{
    std::string cause;
    if (!openOutputTarget(target, path, cause))
        throw ProgramError("cannot write the " + what + " " + path + ": " + cause);
}

int run(int argc, char ** argv)
{
    std::ios::sync_with_stdio(false);
    auto const began = std::chrono::steady_clock::now();
    bool answered = false;
    GuideOptions_s const options = parseOptions(argc, argv, answered);
    if (answered)
        return 0;
    refuseOutputClashes({{"the guide file", options.guidesPath}}, options.indexBase,
                        {{"-o", options.outputPath != nullptr ? options.outputPath : ""},
                         {"--summary", options.summaryPath != nullptr ? options.summaryPath : ""}});
    std::vector<Guide_s> const guides = readGuides(options.guidesPath);
    IndexShards_s const shards = indexShards(options.indexBase);

    OutputTarget_s outputTarget, summaryTarget;  // removed unless committed
    std::ostream * out = &openOutput(outputTarget, options.outputPath);
    if (options.summaryPath != nullptr)
        openTarget(summaryTarget, options.summaryPath, "summary file");

    // Every shard held open at once, mapped (the page cache's copy, not
    // the process's); the guides searched in batches, so that memory holds
    // one batch's sites whatever the number of guides.
    std::vector<std::unique_ptr<SearchedIndex_s> > indexes;
    for (uint64_t shard = 1; shard <= shards.shardRecords.size(); ++shard)
    {
        indexes.push_back(std::make_unique<SearchedIndex_s>());
        openIndex(*indexes.back(), shards.base(options.indexBase, shard), true);
    }
    GuideSplit_s split;
    bool const measured = measureSplit(split, guides, *indexes.front(), options.rules);
    if (!options.bed)
        *out << "#guide\trecord\tstart\tend\tstrand\tpam\tmismatches\tdna_bulges\trna_bulges\tguide_aligned\t"
                "site_aligned\n";
    std::vector<GuideProfile_s> profiles(guides.size());
    uint64_t written = 0;
    // Some guides per thread a batch: a guide with bulges on a large genome
    // may have tens of thousands of sites, held until the batch is written.
    unsigned const threads = options.threads == 0 ? usableProcessors() : options.threads;
    size_t const batch = std::max<size_t>(32, size_t(32) * threads);
    for (size_t first = 0; first < guides.size(); first += batch)
    {
        size_t const count = std::min(batch, guides.size() - first);
        std::vector<std::vector<GuideSite_s> > sites(count);
        for (size_t shard = 0; shard < indexes.size(); ++shard)
            searchShard(sites, guides, first, count, *indexes[shard],
                        static_cast<uint32_t>(shards.shardRecords[shard].first), options, measured ? &split : nullptr);
        for (size_t i = 0; i < count; ++i)
        {
            for (GuideSite_s const & site : sites[i])
                writeSite(*out, guides[first + i], site, shards.records, options.bed);
            written += sites[i].size();
            addToProfile(profiles[first + i], sites[i], options.rules);
        }
        refuseFailedOutput(outputTarget, options.outputPath);
    }
    if (options.summaryPath != nullptr)
        writeSummary(*summaryTarget.stream, guides, profiles, options.rules);
    commitOutputs({{&outputTarget, options.outputPath},
                   {options.summaryPath != nullptr ? &summaryTarget : nullptr, options.summaryPath}});
    if (!options.quiet)
    {
        double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "%.1f", seconds);
        std::cerr << "vantu-guides: " << guides.size() << " guides searched, " << written << " sites written in "
                  << elapsed << " s" << std::endl;
        if (std::any_of(indexes.begin(), indexes.end(), [](auto const & index) { return !index->hasReverse; }))
            std::cerr << "vantu-guides: the index has no table of the text read backward; built with "
                         "vantu-index --reverse, it is searched from both ends of each site, several times faster"
                      << std::endl;
    }
    return 0;
}

}  // namespace

// Without main, the fuzzers include this file to reach its parsers.
#ifndef VANTU_NO_MAIN
int main(int argc, char ** argv)
{
    return runProgram("vantu-guides", [&]() { return run(argc, argv); });
}
#endif
