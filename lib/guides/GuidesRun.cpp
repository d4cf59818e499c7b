/*
 * Takes a guide run from its options to its output files. The guides come from a guide file or, in
 * design, are cut from targets in the index; either way they end as parallel lists of names and
 * letters, so the search and the tally work by position and need not know the source. The search
 * goes batch by batch: site rows are written as a batch ends, while profiles and design rows stay
 * in memory for the tables written last. Failures are thrown as exceptions, and the outputs count
 * only once committed, after everything has been written.
 */
#include "guides/GuidesRun.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "Errors.h"
#include "front/SequenceFile.h"
#include "guides/GuideDesign.h"
#include "output/OutputClash.h"
#include "output/OutputTarget.h"
#include "search/Hit.h"
#include "search/OpenedIndex.h"
#include "UsableProcessors.h"

namespace {

// A guide of 20 letters or more written with its PAM after (or before) it
// finds neither its own site nor any other: said, not refused.
void warnOfHeldPam(Guide_s const & guide, GuideRules_s const & rules)
{
    std::string const warning = heldPamWarning(guide.name, guide.letters, rules);
    if (!warning.empty())
        std::cerr << "vantu-guides: warning: " << warning << std::endl;
}

// Every candidate of the targets, named TARGET:START:STRAND.
std::vector<GuideCandidate_s> designCandidates(std::vector<GuideTarget_s> & targets, GuideOptions_s const & options,
                                               GuideIndex_s const & opened)
{
    RecordTable_s const & records = opened.shards.records;
    if (options.targetsPath != nullptr)
    {
        // A path of "-" reads the targets from standard input; `file` then stays unopened and is
        // passed over below.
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
    // Regions are added after the targets of the file, so a run may use both. A region adds one
    // target, so the list can be empty below only when no region was given.
    for (std::string const & region : options.regions)
        targets.push_back(regionTarget(region, records));
    if (targets.empty())
        throw InputError(std::string("no targets in ") + options.targetsPath);
    // Checked before the candidates are made, because their names are built from the names of the
    // targets.
    checkTargetNames(targets);
    std::vector<GuideCandidate_s> candidates;
    // The position `t` is handed over with the target, so `targets` must keep its order once
    // candidates exist. The letters are read from the opened index, from the target's start to its
    // end.
    for (size_t t = 0; t < targets.size(); ++t)
        appendCandidates(candidates, targets[t], t, recordLetters(opened, targets[t].record, targets[t].start, targets[t].end),
                         options.rules, options.guideLength);
    return candidates;
}

// With many guides, the split of the walks that takes the fewest steps for
// the first two, of the six likeliest; the same sites for any. False:
// each search takes the likeliest, as with bulges, where a guide's walks
// on a large genome take seconds and the likeliest held up when tried.
bool measureSplit(GuideSplit_s & split, std::vector<std::string> const & guides, OpenedIndex_s const & searched,
                  GuideRules_s const & rules)
{
    // Measuring is limited to runs of 8 guides or more, with mismatches, without bulges, on an
    // index with the backward-read table. So 8 guides at 3 mismatches are measured, while 7
    // guides, or 8 with one DNA bulge, return false and leave `split` as it was.
    if (guides.size() < 8 || !searched.hasReverse || rules.mismatches == 0 || rules.dnaBulges + rules.rnaBulges > 0)
        return false;
    std::vector<std::string> sample;
    // The sample stops at a guide whose length differs from the first one's, so it holds one or
    // two guides of equal length. The check above on 8 guides keeps `guides[i]` in range.
    for (size_t i = 0; i < 2 && guides[i].size() == guides[0].size(); ++i)
        sample.push_back(guides[i]);
    try
    {
        split = fewestStepsSplit(sample, rules, searched, 6);
    }
    catch (DamagedIndexError const &)
    {
        // Thrown again with a message that names the base of the index searched.
        throw DamagedIndexError(damagedIndexMessage(searched.base));
    }
    return true;
}

// `value` with a set number of decimals: fixed(0.5, 2) gives "0.50". Text beyond 63 characters
// would be cut, as snprintf keeps within the buffer.
std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The columns must stay in the order writeSite prints them. CFD comes before MIT here, whereas the
// summary and the design table put MIT first.
char const SITE_HEADER[] = "#guide\trecord\tstart\tend\tstrand\tpam\tmismatches\tdna_bulges\trna_bulges\t"
                           "guide_aligned\tsite_aligned\tcfd\tmit\ton_target\n";

// Writes one site as a tab-separated row or as BED. In the full row a site without defined scores
// gets "." in both score columns, so it can't be mistaken for a score of zero.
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
    // bedPieces is given the record's length and may return several pieces, so one site can take
    // more than one BED row; empty pieces are dropped. The guide's name fills the BED name column
    // and the number of edits its score column.
    for (auto const & piece : bedPieces(site.start, site.end, records.records[site.record].length))
        if (piece.second > piece.first)
            out << record << '\t' << piece.first << '\t' << piece.second << '\t' << guide << '\t' << site.edits()
                << '\t' << site.strand << '\n';
}

// A guide's off-target profile: its sites by edits, from 0 to the most the
// rules allow, and those with bulges.
struct GuideProfile_s
{
    // Counts every site handed to addToProfile, the guide's own included; `offTargets` is worked
    // out apart from these counts, by offTargetsOf.
    uint64_t sites = 0;
    std::vector<uint64_t> byEdits;
    uint64_t withBulges = 0;
    OffTargets_s offTargets;
};

void addToProfile(GuideProfile_s & profile, std::vector<GuideSite_s> const & sites, GuideRules_s const & rules)
{
    // One counter for each number of edits from 0 to the sum of the limits: 4 mismatches, 1 DNA
    // bulge and 1 RNA bulge give 7 counters, 0 to 6. The resize is done even for a guide without
    // sites, so that its summary row still has a zero under each edits column. A site's edits()
    // must not exceed that sum, as it is used as the index.
    profile.byEdits.resize(rules.mismatches + rules.dnaBulges + rules.rnaBulges + 1, 0);
    for (GuideSite_s const & site : sites)
    {
        ++profile.sites;
        ++profile.byEdits[site.edits()];
        profile.withBulges += site.dnaBulges + site.rnaBulges > 0;
    }
}

// The specificity for a sum of scores, or "." where the off-targets were not scored. The caller
// picks the MIT or the CFD sum.
std::string specificityText(OffTargets_s const & off, double sum)
{
    return off.scored ? fixed(specificity(sum), 2) : ".";
}

void writeSummary(std::ostream & out, std::vector<std::string> const & names, std::vector<GuideProfile_s> const & profiles,
                  GuideRules_s const & rules)
{
    // The header's count of edits columns comes from the same sum that addToProfile sizes
    // `byEdits` by; change one and the other must follow, or the rows no longer line up with the
    // header.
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
    // Here the header follows the rules but the row prints whatever `offTargets.byEdits` holds, so
    // that vector needs `most` + 1 counts for the later columns to fall under their names.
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
        // Flags are joined by commas, the comma being put only before a second or later one; a row
        // without flags shows "." so that the column is not empty.
        std::string flags;
        for (std::string const & flag : row.flags)
            flags += (flags.empty() ? "" : ",") + flag;
        out << '\t' << row.offTargets.sites << '\t' << specificityText(row.offTargets, row.offTargets.mitSum) << '\t'
            << specificityText(row.offTargets, row.offTargets.cfdSum) << '\t' << (flags.empty() ? "." : flags) << '\n';
    }
}

void openTarget(OutputTarget_s & target, char const * path, std::string const & what)
{
    std::string cause;
    if (!openOutputTarget(target, path, cause))
        throw ProgramError("cannot write the " + what + " " + path + ": " + cause);
}

// A guide's search that failed: the run stops with its cause.
void checkResult(GuideResult_s const & result, std::string const & name, GuideOptions_s const & options)
{
    // A non-empty `damaged` is what tells of a damaged index, and it is reported ahead of the
    // other causes. Too many sites stops a run on given guides, whose rows would be incomplete; in
    // design the candidate goes on to get its row.
    if (!result.damaged.empty())
        throw DamagedIndexError(damagedIndexMessage(result.damaged));
    if (result.outOfMemory)
        throw ProgramError("out of memory while searching guide " + name);
    if (result.tooMany && !options.design())
        throw ProgramError("guide " + name + " has more than " + std::to_string(options.rules.maxSites) +
                           " sites; allow fewer mismatches or bulges, or give a larger --max-sites");
}

// The outputs of a run, each removed unless committed; site rows go to the
// output with guides, to the sites file (if any) in design.
struct GuideOutputs_s
{
    OutputTarget_s output, summary, sites;
    // `out` and `siteOut` are borrowed streams, set by openGuideOutputs. A null `siteOut` means
    // that site rows are not written, though the sites are still counted.
    std::ostream * out = nullptr;
    std::ostream * siteOut = nullptr;
};

void openGuideOutputs(GuideOutputs_s & outputs, GuideOptions_s const & options)
{
    outputs.out = &openOutput(outputs.output, options.outputPath);
    if (options.summaryPath != nullptr)
        openTarget(outputs.summary, options.summaryPath, "summary file");
    if (options.sitesPath != nullptr)
        openTarget(outputs.sites, options.sitesPath, "sites file");
    // With given guides the site rows share the main output. In design the main output is kept for
    // the ranked table, so the rows go to the sites file, or nowhere if there is none.
    outputs.siteOut = options.design() ? (options.sitesPath != nullptr ? outputs.sites.stream : nullptr) : outputs.out;
}

// The guides (or candidates) searched, by name and letters.
struct GuideList_s
{
    // `guides` is filled from a guide file, `targets` and `candidates` in design. `names` and
    // `letters` are parallel to whichever was filled, and one position stands for the same guide
    // in them and in the tally's profiles.
    std::vector<Guide_s> guides;
    std::vector<GuideTarget_s> targets;
    std::vector<GuideCandidate_s> candidates;
    std::vector<std::string> names, letters;
};

// What the run found: each guide's profile, design's rows, the sites written.
struct GuideTally_s
{
    // `profiles` is indexed like the list's names. `rows` is filled in candidate order and ranked
    // only after the last batch. `written` counts the sites found, even where design has no file
    // to write them to.
    std::vector<GuideProfile_s> profiles;
    std::vector<DesignRow_s> rows;
    uint64_t written = 0;
};

// One batch's results: checked, site rows written, profiles and rows kept.
void takeBatch(GuideTally_s & tally, std::vector<GuideResult_s> & results, size_t first, GuideList_s const & list,
               GuideOptions_s const & options, GuideOutputs_s & outputs, RecordTable_s const & records)
{
    for (size_t i = 0; i < results.size(); ++i)
    {
        // `first` turns a position in the batch into one in the whole list: with `first` at 64,
        // result 3 belongs to guide 67. The check comes before any use of the result, so a failed
        // search adds neither rows nor counts.
        GuideResult_s & result = results[i];
        std::string const & name = list.names[first + i];
        checkResult(result, name, options);
        // `own` is a position in `result.sites`, so at most one row is marked on_target. It must
        // be set before the rows are written and before offTargetsOf and designRow are given the
        // result. In design the site is matched to the candidate itself, otherwise it is found by
        // firstExactSite.
        result.own = options.design() ? candidateSite(result.sites, list.candidates[first + i])
                                      : firstExactSite(result.sites, options.rules.pam);
        // `scores` is read at the same position as `sites`, so the two must run parallel whenever
        // rows are written.
        for (size_t s = 0; s < result.sites.size() && outputs.siteOut != nullptr; ++s)
            writeSite(*outputs.siteOut, name, result.sites[s], result.scores[s], s == result.own, records, options.bed);
        tally.written += result.sites.size();
        addToProfile(tally.profiles[first + i], result.sites, options.rules);
        tally.profiles[first + i].offTargets = offTargetsOf(result, options.rules, list.letters[first + i].size());
        if (options.design())
            tally.rows.push_back(designRow(list.candidates[first + i], result, options.rules));
    }
    // Asked after each batch, so that a failed output is noticed before another batch is searched.
    refuseFailedOutput(outputs.output, options.outputPath);
}

// Every guide searched, in batches of some guides per thread: a guide with
// bulges on a large genome may have tens of thousands of sites, held until
// its batch is written.
void searchInBatches(GuideTally_s & tally, GuideList_s const & list, GuideOptions_s const & options,
                     GuideIndex_s const & opened, GuideOutputs_s & outputs)
{
    GuideSearch_s search;
    search.rules = options.rules;
    search.alternatives = options.alternativePams;
    GuideSplit_s split;
    // The split is measured on the first shard only and then used for the whole run. The rules are
    // widened by the alternative PAMs first, so the measure takes them into account.
    bool const measured = !list.letters.empty() && measureSplit(split, list.letters, *opened.indexes.front(),
                                                                widenedRules(search.rules, search.alternatives));
    if (outputs.siteOut != nullptr && !options.bed)
        *outputs.siteOut << SITE_HEADER;
    // Sized for all guides beforehand, because takeBatch writes to its guides' places by index.
    tally.profiles.resize(list.letters.size());
    unsigned const threads = threadsOrEvery(options.threads);
    // With 8 threads a batch is 256 guides, so 600 guides go as 256, 256 and 88. A larger batch
    // holds more sites in memory at once.
    size_t const batch = std::max<size_t>(32, size_t(32) * threads);
    for (size_t first = 0; first < list.letters.size(); first += batch)
    {
        size_t const count = std::min(batch, list.letters.size() - first);
        std::vector<std::string> const batchLetters(list.letters.begin() + static_cast<std::ptrdiff_t>(first),
                                                    list.letters.begin() + static_cast<std::ptrdiff_t>(first + count));
        std::vector<GuideResult_s> results;
        // A null split leaves the choice to each search.
        searchGuides(results, batchLetters, search, opened, threads, measured ? &split : nullptr);
        takeBatch(tally, results, first, list, options, outputs, opened.shards.records);
    }
}

// The summary line on standard error, and the note on an index without
// the backward-read table.
void reportRun(GuideList_s const & list, GuideTally_s const & tally, GuideIndex_s const & opened,
               GuideOptions_s const & options, std::chrono::steady_clock::time_point began)
{
    // Measured from the caller's starting point, so it includes whatever ran between that and
    // runGuides. The steady clock is not disturbed when the system time is changed.
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f", seconds);
    if (options.design())
        std::cerr << "vantu-guides: " << list.candidates.size() << " candidates of " << list.targets.size()
                  << " targets searched, " << tally.written << " sites found, "
                  << std::count_if(tally.rows.begin(), tally.rows.end(),
                                   [](DesignRow_s const & row) { return row.repetitive; })
                  << " repetitive, in " << elapsed << " s" << std::endl;
    else
        std::cerr << "vantu-guides: " << list.guides.size() << " guides searched, " << tally.written
                  << " sites written in " << elapsed << " s" << std::endl;
    // One shard without the table is enough for the note, which is given once however many lack
    // it.
    if (std::any_of(opened.indexes.begin(), opened.indexes.end(), [](auto const & index) { return !index->hasReverse; }))
        std::cerr << "vantu-guides: the index has no table of the text read backward; built with "
                     "vantu-index --reverse, it is searched from both ends of each site, several times faster"
                  << std::endl;
}

// An output or guide path that was not given becomes an empty string, the form in which the clash
// check receives it.
char const * pathOrEmpty(char const * path)
{
    return path != nullptr ? path : "";
}

}  // namespace

std::vector<Guide_s> readGuides(char const * path, GuideRules_s const & rules)
{
    // readSequenceFile is given a path, so standard input is passed by its device name; most
    // messages below still show the path as the user wrote it.
    char const * const file = std::strcmp(path, "-") == 0 ? "/dev/stdin" : path;
    std::vector<Guide_s> guides;
    std::string failure;
    SequenceFileReport_s report;
    SequenceFileStatus const status = readSequenceFile(
        file,
        [&](seqan::String<char> & id, seqan::String<char> & letters) {
            // Only the first bad record is kept. The callback can't end the reading, so it ignores
            // the records after it, and the failure is thrown once the file's own errors have been
            // ruled out.
            if (!failure.empty())
                return;
            Guide_s guide;
            guide.name = firstWord(std::string(seqan::begin(id, seqan::Standard()), seqan::length(id)));
            // Fills `guide.letters` and returns the problem, empty if there is none. The guide is
            // added either way, but a problem ends in a throw below, so a bad one is not returned.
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
    // Sorting pairs of name and record number, counted from 1, brings equal names together with
    // the earlier record first. Guides a, b, a sort to (a,1), (a,3), (b,2), and the message names
    // records 1 and 3. `guides` itself keeps the order of the file.
    std::vector<std::pair<std::string, size_t> > names;
    for (size_t g = 0; g < guides.size(); ++g)
        names.emplace_back(guides[g].name, g + 1);
    std::sort(names.begin(), names.end());
    for (size_t i = 1; i < names.size(); ++i)
        if (names[i].first == names[i - 1].first)
            throw InputError("guide " + names[i].first + " is given twice (records " + std::to_string(names[i - 1].second) +
                             " and " + std::to_string(names[i].second) + " of " + path +
                             "); the rows and the summary tell guides apart by name");
    // Left until the whole file has been accepted, so a refused file gives its error without these
    // warnings.
    for (Guide_s const & guide : guides)
        warnOfHeldPam(guide, rules);
    return guides;
}

int runGuides(GuideOptions_s options, std::chrono::steady_clock::time_point began)
{
    // Changed in this function's own copy of the options, and before searchInBatches copies the
    // rules into the search. With 100 off-targets allowed, the limit becomes 101 sites.
    if (options.design())
        options.rules.maxSites = options.maxOffTargets + 1;  // and its own site
    bool const targetsFile = options.targetsPath != nullptr && std::strcmp(options.targetsPath, "-") != 0;
    // Done before any input is read or output opened, so a clash is refused with the files
    // untouched. Targets on standard input are passed as an empty path, there being no file to
    // compare.
    refuseOutputClashes({{"the guide file", pathOrEmpty(options.guidesPath)},
                         {"the targets", targetsFile ? options.targetsPath : ""}},
                        options.indexBase,
                        {{"-o", pathOrEmpty(options.outputPath)},
                         {"--summary", pathOrEmpty(options.summaryPath)},
                         {"--sites", pathOrEmpty(options.sitesPath)}});
    GuideList_s list;
    // Given guides are read before the index is opened, so a mistake in them shows early.
    // Candidates have to wait for the index, which supplies their letters.
    if (!options.design())
        list.guides = readGuides(options.guidesPath, options.rules);
    // Every shard held open at once, mapped (the page cache's copy, not
    // the process's).
    GuideIndex_s opened;
    openGuideIndex(opened, options.indexBase);
    if (options.design())
        list.candidates = designCandidates(list.targets, options, opened);
    // Only one of these two loops finds anything to add, depending on the mode. Name and letters
    // are pushed together to keep the lists parallel.
    for (Guide_s const & guide : list.guides)
        list.names.push_back(guide.name), list.letters.push_back(guide.letters);
    for (GuideCandidate_s const & candidate : list.candidates)
        list.names.push_back(candidate.name), list.letters.push_back(candidate.sequence);
    // --copy-index, once the input is known good: every shard is held at
    // once, so each copy is weighed against the memory the ones before it left.
    for (auto const & index : opened.indexes)
        placeRandomReadTables(*index, options.copyIndex, options.collapseIndex, threadsOrEvery(options.threads));

    // Opened only after the guides and the index have been accepted. If anything below throws,
    // these targets go out of scope uncommitted.
    GuideOutputs_s outputs;
    openGuideOutputs(outputs, options);
    GuideTally_s tally;
    searchInBatches(tally, list, options, opened, outputs);
    RecordTable_s const & records = opened.shards.records;
    if (options.design())
    {
        // Ranking needs the rows of all candidates, so the design table can't be written batch by
        // batch as site rows are.
        rankDesignRows(tally.rows);
        writeDesignRows(*outputs.out, tally.rows, records, options.rules);
    }
    if (options.summaryPath != nullptr)
        writeSummary(*outputs.summary.stream, list.names, tally.profiles, options.rules);
    // Comes after the last write to any output, so that a run that failed midway doesn't leave
    // partial files as results. A null target stands for an output that was not asked for.
    commitOutputs({{&outputs.output, options.outputPath},
                   {options.sitesPath != nullptr ? &outputs.sites : nullptr, options.sitesPath},
                   {options.summaryPath != nullptr ? &outputs.summary : nullptr, options.summaryPath}});
    // Quiet drops this closing report only; the warnings from readGuides are printed regardless.
    if (!options.quiet)
        reportRun(list, tally, opened, options, began);
    return 0;
}
