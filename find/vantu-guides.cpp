// vantu-guides: every site of CRISPR guides in an indexed genome, a PAM next
// to a stretch within mismatches and bulges of the whole guide, as TSV or BED,
// scored (CFD, MIT), with an off-target profile per guide; or every
// candidate guide of target stretches, ranked by its off-target profile.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "GuideDesign.h"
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
    char const * targetsPath = nullptr;
    std::vector<std::string> regions;
    size_t guideLength = SCORED_GUIDE;
    char const * sitesPath = nullptr;
    uint64_t maxOffTargets = 1000;
    bool maxSitesGiven = false;
    GuideRules_s rules;
    std::vector<std::string> alternativePams;
    bool bed = false;
    // Keeps an explicit --format apart from the default, so that the output's extension decides
    // only when no format was given.
    bool formatGiven = false;
    // Null sends the sites to standard output.
    char const * outputPath = nullptr;
    // Null leaves the profiles unwritten, though they are still counted.
    char const * summaryPath = nullptr;
    // 0 stands for as many threads as usableProcessors() reports; run and searchShard both resolve
    // it that way, and have to agree for the batch size to fit the threads.
    unsigned threads = 0;
    bool quiet = false;

    bool design() const { return targetsPath != nullptr || !regions.empty(); }
};

struct Guide_s
{
    std::string name;
    std::string letters;  // upper case
};

char const USAGE_HEAD[] =
    "vantu-guides [options] -i BASE -g GUIDES\n"
    "vantu-guides [options] -i BASE --targets BED | --region REC:START-END ...\n"
    "Every site of each guide in the indexed genome: on either strand, a PAM (IUPAC letters, a\n"
    "genome N never matching) next to a stretch that aligns with the whole guide within the\n"
    "mismatches and bulges allowed, the guide's first and last letters facing genome letters.\n"
    "One row per strand and PAM, with its best alignment: the fewest edits, then bulges, then\n"
    "DNA bulges; bulges as far from the PAM as they can be. With targets in place of guides:\n"
    "every candidate guide of the targets, searched as a guide, ranked by its specificity.\n"
    "\n";
char const USAGE_TAIL[] =
    "\n"
    "TSV columns: guide, record, start, end (0-based, end exclusive, forward coordinates of the\n"
    "stretch and the PAM; past the record's length across a circular record's origin), strand,\n"
    "pam (the genome's letters on the site's strand), mismatches, dna_bulges, rna_bulges,\n"
    "guide_aligned ('-' at DNA bulges) and site_aligned ('-' at RNA bulges, mismatched letters\n"
    "in lower case), both read on the site's strand; cfd and mit, the site's scores ('.' for a\n"
    "site with a bulge, a guide not of 20 letters, a PAM not of 3 or --pam-side 5); on_target,\n"
    "1 for the guide's own site. BED: the guide as name, its edits as score.\n"
    "Candidate rows: guide (TARGET:START:STRAND), record, start, end, strand, pam, sequence,\n"
    "cut, gc, sites_0 ... (off-target sites by edits), off_targets, mit_specificity,\n"
    "cfd_specificity, flags (polyT, gc_low, gc_high, multiple_exact, repetitive, or '.').\n";

// Both bulge options share one range, 0 to MOST_BULGES. The option's name is passed along so that
// decimalOption can tell which of the two was wrong.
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
        {'g', "guides", "FILE", "guides as FASTA (plain or gzip; - for standard input): A, C, G, T\n(U read as T), "
                                    "each name once, " +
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
        {0, "alt-pams", "PAMS",
         "PAMs off-target sites may also have, comma-separated IUPAC letters as\nmany as --pam's (NAG,NGA); "
         "candidates and own sites have --pam",
         [&](char const * v) {
             std::string const text = v;
             options.alternativePams.clear();
             for (size_t from = 0; from <= text.size();)
             {
                 size_t const comma = std::min(text.find(',', from), text.size());
                 std::string pam = text.substr(from, comma - from);
                 for (char & letter : pam)
                     letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
                 std::string const problem = pamProblem(pam);
                 if (!problem.empty())
                     throw UsageError("--alt-pams " + text + ": " + pam + ": " + problem);
                 options.alternativePams.push_back(pam);
                 from = comma + 1;
             }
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
        {0, "summary", "FILE", "per guide, the sites by edits, those with bulges and the\nspecificities, as TSV",
         [&](char const * v) { options.summaryPath = v; }},
        {0, "max-sites", "N", "refuse a guide with more than N sites (default 1000000)",
         [&](char const * v) {
             rules.maxSites = decimalOption("--max-sites", v, 1, INT64_MAX);
             options.maxSitesGiven = true;
         }},
        {0, "targets", "BED", "design: every candidate guide of these targets (record, 0-based start,\nend, "
                               "optional name; - for standard input), in place of -g",
         [&](char const * v) { options.targetsPath = v; }},
        {0, "region", "REC:START-END", "design: a target, 1-based and inclusive (may be repeated)",
         [&](char const * v) { options.regions.push_back(v); }},
        {0, "guide-length", "N",
         "design: candidates of N letters (" + std::to_string(SHORTEST_GUIDE) + " to " +
             std::to_string(LONGEST_GUIDE) + ", default 20)",
         [&](char const * v) {
             options.guideLength = static_cast<size_t>(decimalOption("--guide-length", v, SHORTEST_GUIDE, LONGEST_GUIDE));
         }},
        {0, "sites", "FILE", "design: every site of every candidate, as site rows (TSV)",
         [&](char const * v) { options.sitesPath = v; }},
        {0, "max-off-targets", "N",
         "design: stop a candidate's search past N off-target sites, flag it\nrepetitive and rank it last "
         "(default 1000)",
         [&](char const * v) { options.maxOffTargets = decimalOption("--max-off-targets", v, 1, 100000000); }},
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
    if (options.guidesPath == nullptr && !options.design())
        throw UsageError("the guides are missing: give them with -g GUIDES, or targets with --targets or --region");
    if (options.guidesPath != nullptr && options.design())
        throw UsageError("-g searches guides, --targets and --region design them: give one or the other");
    if (!options.design() && options.sitesPath != nullptr)
        throw UsageError("--sites is for design (--targets, --region); with -g the sites are the output");
    if (options.design() && options.bed)
        throw UsageError("design writes TSV: candidates to -o, sites to --sites");
    if (options.design() && options.maxSitesGiven)
        throw UsageError("design bounds each candidate with --max-off-targets, not --max-sites");
    std::string const problem = alternativePamsProblem(options.rules.pam, options.alternativePams);
    if (!problem.empty())
        throw UsageError("--alt-pams " + problem);
    if (options.outputPath != nullptr && !options.formatGiven)
    {
        std::string const name = withoutCompression(options.outputPath);
        options.bed = name.size() > 4 && name.compare(name.size() - 4, 4, ".bed") == 0;
    }
    return options;
}

// A guide of 20 letters or more written with its PAM after (or before) it
// finds neither its own site nor any other: said, not refused.
void warnOfHeldPam(Guide_s const & guide, GuideRules_s const & rules)
{
    std::string const warning = heldPamWarning(guide.name, guide.letters, rules);
    if (!warning.empty())
        std::cerr << "vantu-guides: warning: " << warning << std::endl;
}

// The guides of the file, each checked: A, C, G, T (U read as T) in either
// case, a length the search takes, a name of its own (rows and summary
// tell guides apart by name).
std::vector<Guide_s> readGuides(char const * path, GuideRules_s const & rules)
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
            failure = guideLettersProblem(guide.letters, guide.name, seqan::begin(letters, seqan::Standard()),
                                          seqan::length(letters));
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
    std::vector<std::pair<std::string, size_t> > names;
    for (size_t g = 0; g < guides.size(); ++g)
        names.emplace_back(guides[g].name, g + 1);
    std::sort(names.begin(), names.end());
    for (size_t i = 1; i < names.size(); ++i)
        if (names[i].first == names[i - 1].first)
            throw InputError("guide " + names[i].first + " is given twice (records " + std::to_string(names[i - 1].second) +
                             " and " + std::to_string(names[i].second) + " of " + path +
                             "); the rows and the summary tell guides apart by name");
    for (Guide_s const & guide : guides)
        warnOfHeldPam(guide, rules);
    return guides;
}

// Every candidate of the targets, named TARGET:START:STRAND.
std::vector<GuideCandidate_s> designCandidates(std::vector<GuideTarget_s> & targets, GuideOptions_s const & options,
                                               GuideIndex_s const & opened)
{
    RecordTable_s const & records = opened.shards.records;
    if (options.targetsPath != nullptr)
    {
        bool const standardInput = std::strcmp(options.targetsPath, "-") == 0;
        std::ifstream file;
        if (!standardInput)
        {
            file.open(options.targetsPath);
            if (!file)
                throw FileError(std::string("cannot open the targets ") + options.targetsPath + ": " + std::strerror(errno),
                                errno);
        }
        readTargets(targets, standardInput ? std::cin : file,
                    standardInput ? std::string("the targets on standard input") : std::string(options.targetsPath),
                    records);
    }
    for (std::string const & region : options.regions)
        targets.push_back(regionTarget(region, records));
    if (targets.empty())
        throw InputError(std::string("no targets in ") + options.targetsPath);
    checkTargetNames(targets);
    std::vector<GuideCandidate_s> candidates;
    for (size_t t = 0; t < targets.size(); ++t)
        appendCandidates(candidates, targets[t], t, recordLetters(opened, targets[t].record, targets[t].start, targets[t].end),
                         options.rules, options.guideLength);
    return candidates;
}

// With many guides, the split of the walks that takes the fewest steps for
// the first two, of the six likeliest; the same sites for any. False:
// each search takes the likeliest, as with bulges, where a guide's walks
// on a large genome take seconds and the likeliest held up when tried.
bool measureSplit(GuideSplit_s & split, std::vector<std::string> const & guides, SearchedIndex_s const & searched,
                  GuideRules_s const & rules)
{
    if (guides.size() < 8 || !searched.hasReverse || rules.mismatches == 0 || rules.dnaBulges + rules.rnaBulges > 0)
        return false;
    std::vector<std::string> sample;
    for (size_t i = 0; i < 2 && guides[i].size() == guides[0].size(); ++i)
        sample.push_back(guides[i]);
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

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

char const SITE_HEADER[] = "#guide\trecord\tstart\tend\tstrand\tpam\tmismatches\tdna_bulges\trna_bulges\t"
                           "guide_aligned\tsite_aligned\tcfd\tmit\ton_target\n";

void writeSite(std::ostream & out, std::string const & guide, GuideSite_s const & site, SiteScores_s const & scores,
               bool own, RecordTable_s const & records, bool bed)
{
    std::string const & record = records.records[site.record].name;
    if (!bed)
    {
        out << guide << '\t' << record << '\t' << site.start << '\t' << site.end << '\t' << site.strand << '\t'
            << site.pam << '\t' << site.mismatches << '\t' << site.dnaBulges << '\t' << site.rnaBulges << '\t'
            << site.guideAligned << '\t' << site.siteAligned << '\t' << (scores.defined ? fixed(scores.cfd, 6) : ".")
            << '\t' << (scores.defined ? fixed(scores.mit, 6) : ".") << '\t' << (own ? 1 : 0) << '\n';
        return;
    }
    for (auto const & piece : bedPieces(site.start, site.end, records.records[site.record].length))
        if (piece.second > piece.first)
            out << record << '\t' << piece.first << '\t' << piece.second << '\t' << guide << '\t' << site.edits()
                << '\t' << site.strand << '\n';
}

// A guide's off-target profile: its sites by edits, from 0 to the most the
// rules allow, and those with bulges.
struct GuideProfile_s
{
    uint64_t sites = 0;
    std::vector<uint64_t> byEdits;
    uint64_t withBulges = 0;
    OffTargets_s offTargets;
};

// Adds one guide's sites to its profile. Called for guides without sites too, which gives them a
// full row of zeros in the summary.
void addToProfile(GuideProfile_s & profile, std::vector<GuideSite_s> const & sites, GuideRules_s const & rules)
{
    // One counter per number of edits, 0 included: 4 mismatches with 1 DNA and 1 RNA bulge give 7
    // counters, for 0 to 6. The index below relies on no site having more edits than the rules
    // allow in total.
    profile.byEdits.resize(rules.mismatches + rules.dnaBulges + rules.rnaBulges + 1, 0);
    for (GuideSite_s const & site : sites)
    {
        ++profile.sites;
        ++profile.byEdits[site.edits()];
        // The comparison adds 1 or 0, so a site with two bulges counts once.
        profile.withBulges += site.dnaBulges + site.rnaBulges > 0;
    }
}

std::string specificityText(OffTargets_s const & off, double sum)
{
    return off.scored ? fixed(specificity(sum), 2) : ".";
}

void writeSummary(std::ostream & out, std::vector<std::string> const & names, std::vector<GuideProfile_s> const & profiles,
                  GuideRules_s const & rules)
{
    unsigned const most = rules.mismatches + rules.dnaBulges + rules.rnaBulges;
    out << "#guide\tsites";
    for (unsigned e = 0; e <= most; ++e)
        out << "\tedits_" << e;
    out << "\twith_bulges\tmit_specificity\tcfd_specificity\n";
    for (size_t g = 0; g < names.size(); ++g)
    {
        out << names[g] << '\t' << profiles[g].sites;
        for (uint64_t const count : profiles[g].byEdits)
            out << '\t' << count;
        OffTargets_s const & off = profiles[g].offTargets;
        out << '\t' << profiles[g].withBulges << '\t' << specificityText(off, off.mitSum) << '\t'
            << specificityText(off, off.cfdSum) << '\n';
    }
}

void writeDesignRows(std::ostream & out, std::vector<DesignRow_s> const & rows, RecordTable_s const & records,
                     GuideRules_s const & rules)
{
    unsigned const most = rules.mismatches + rules.dnaBulges + rules.rnaBulges;
    out << "#guide\trecord\tstart\tend\tstrand\tpam\tsequence\tcut\tgc";
    for (unsigned e = 0; e <= most; ++e)
        out << "\tsites_" << e;
    out << "\toff_targets\tmit_specificity\tcfd_specificity\tflags\n";
    for (DesignRow_s const & row : rows)
    {
        GuideCandidate_s const & c = row.candidate;
        out << c.name << '\t' << records.records[c.record].name << '\t' << c.start << '\t' << c.end << '\t' << c.strand
            << '\t' << c.pam << '\t' << c.sequence << '\t' << c.cut << '\t' << fixed(c.gc, 2);
        for (uint64_t const count : row.offTargets.byEdits)
            out << '\t' << count;
        std::string flags;
        for (std::string const & flag : row.flags)
            flags += (flags.empty() ? "" : ",") + flag;
        out << '\t' << row.offTargets.sites << '\t' << specificityText(row.offTargets, row.offTargets.mitSum) << '\t'
            << specificityText(row.offTargets, row.offTargets.cfdSum) << '\t' << (flags.empty() ? "." : flags) << '\n';
    }
}

// Opens a target or throws with the cause; what names the file's role in the message.
void openTarget(OutputTarget_s & target, char const * path, std::string const & what)
{
    std::string cause;
    if (!openOutputTarget(target, path, cause))
        throw ProgramError("cannot write the " + what + " " + path + ": " + cause);
}

// A guide's search that failed: the run stops with its cause.
void checkResult(GuideResult_s const & result, std::string const & name, GuideOptions_s const & options)
{
    if (!result.damaged.empty())
        throw DamagedIndexFailure(damagedIndexMessage(result.damaged));
    if (result.outOfMemory)
        throw ProgramError("out of memory while searching guide " + name);
    if (result.tooMany && !options.design())
        throw ProgramError("guide " + name + " has more than " + std::to_string(options.rules.maxSites) +
                           " sites; allow fewer mismatches or bulges, or give a larger --max-sites");
}

int run(int argc, char ** argv)
{
    std::ios::sync_with_stdio(false);
    auto const began = std::chrono::steady_clock::now();
    bool answered = false;
    GuideOptions_s options = parseOptions(argc, argv, answered);
    if (answered)
        return 0;
    if (options.design())
        options.rules.maxSites = options.maxOffTargets + 1;  // and its own site
    refuseOutputClashes({{"the guide file", options.guidesPath != nullptr ? options.guidesPath : ""},
                         {"the targets", options.targetsPath != nullptr && std::strcmp(options.targetsPath, "-") != 0 ? options.targetsPath : ""}},
                        options.indexBase,
                        {{"-o", options.outputPath != nullptr ? options.outputPath : ""},
                         {"--summary", options.summaryPath != nullptr ? options.summaryPath : ""},
                         {"--sites", options.sitesPath != nullptr ? options.sitesPath : ""}});
    std::vector<Guide_s> guides;
    if (!options.design())
        guides = readGuides(options.guidesPath, options.rules);
    // Every shard held open at once, mapped (the page cache's copy, not
    // the process's); the guides searched in batches, so that memory holds
    // one batch's sites whatever the number of guides.
    GuideIndex_s opened;
    openGuideIndex(opened, options.indexBase);
    RecordTable_s const & records = opened.shards.records;
    std::vector<GuideTarget_s> targets;
    std::vector<GuideCandidate_s> candidates;
    if (options.design())
        candidates = designCandidates(targets, options, opened);
    std::vector<std::string> names, letters;
    for (Guide_s const & guide : guides)
        names.push_back(guide.name), letters.push_back(guide.letters);
    for (GuideCandidate_s const & candidate : candidates)
        names.push_back(candidate.name), letters.push_back(candidate.sequence);

    OutputTarget_s outputTarget, summaryTarget, sitesTarget;  // removed unless committed
    std::ostream * out = &openOutput(outputTarget, options.outputPath);
    if (options.summaryPath != nullptr)
        openTarget(summaryTarget, options.summaryPath, "summary file");
    if (options.sitesPath != nullptr)
        openTarget(sitesTarget, options.sitesPath, "sites file");
    // Site rows: the output with guides, the sites file in design.
    std::ostream * siteOut = options.design() ? (options.sitesPath != nullptr ? sitesTarget.stream : nullptr) : out;

    GuideSearch_s search;
    search.rules = options.rules;
    search.alternatives = options.alternativePams;
    GuideSplit_s split;
    bool const measured =
        !letters.empty() && measureSplit(split, letters, *opened.indexes.front(), widenedRules(search.rules, search.alternatives));
    if (siteOut != nullptr && !options.bed)
        *siteOut << SITE_HEADER;
    std::vector<GuideProfile_s> profiles(letters.size());
    std::vector<DesignRow_s> rows;
    uint64_t written = 0;
    // Some guides per thread a batch: a guide with bulges on a large genome
    // may have tens of thousands of sites, held until the batch is written.
    unsigned const threads = options.threads == 0 ? usableProcessors() : options.threads;
    size_t const batch = std::max<size_t>(32, size_t(32) * threads);
    for (size_t first = 0; first < letters.size(); first += batch)
    {
        size_t const count = std::min(batch, letters.size() - first);
        std::vector<std::string> const batchLetters(letters.begin() + static_cast<std::ptrdiff_t>(first),
                                                    letters.begin() + static_cast<std::ptrdiff_t>(first + count));
        std::vector<GuideResult_s> results;
        searchGuides(results, batchLetters, search, opened, threads, measured ? &split : nullptr);
        for (size_t i = 0; i < count; ++i)
        {
            GuideResult_s & result = results[i];
            std::string const & name = names[first + i];
            checkResult(result, name, options);
            result.own = options.design() ? candidateSite(result.sites, candidates[first + i])
                                          : firstExactSite(result.sites, options.rules.pam);
            for (size_t s = 0; s < result.sites.size() && siteOut != nullptr; ++s)
                writeSite(*siteOut, name, result.sites[s], result.scores[s], s == result.own, records, options.bed);
            written += result.sites.size();
            addToProfile(profiles[first + i], result.sites, options.rules);
            profiles[first + i].offTargets = offTargetsOf(result, options.rules, letters[first + i].size());
            if (options.design())
                rows.push_back(designRow(candidates[first + i], result, options.rules));
        }
        refuseFailedOutput(outputTarget, options.outputPath);
        refuseFailedOutput(outputTarget, options.outputPath);
    }
    if (options.design())
    {
        rankDesignRows(rows);
        writeDesignRows(*out, rows, records, options.rules);
    }
    if (options.summaryPath != nullptr)
        writeSummary(*summaryTarget.stream, names, profiles, options.rules);
    commitOutputs({{&outputTarget, options.outputPath},
                   {options.sitesPath != nullptr ? &sitesTarget : nullptr, options.sitesPath},
                   {options.summaryPath != nullptr ? &summaryTarget : nullptr, options.summaryPath}});
    if (!options.quiet)
    {
        double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "%.1f", seconds);
        if (options.design())
            std::cerr << "vantu-guides: " << candidates.size() << " candidates of " << targets.size()
                      << " targets searched, " << written << " sites found, "
                      << std::count_if(rows.begin(), rows.end(), [](DesignRow_s const & row) { return row.repetitive; })
                      << " repetitive, in " << elapsed << " s" << std::endl;
        else
            std::cerr << "vantu-guides: " << guides.size() << " guides searched, " << written << " sites written in "
                      << elapsed << " s" << std::endl;
        if (std::any_of(opened.indexes.begin(), opened.indexes.end(), [](auto const & index) { return !index->hasReverse; }))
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
