// vantu-guides' command line: its options declared and parsed into GuideOptions_s,
// the combinations a run cannot take refused before anything is opened.
#include "GuideParsing.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "guides/GuideDesign.h"
#include "Options.h"
#include "output/OutputTarget.h"

namespace {

// readCommandLine prints this for --help before the option lines, and USAGE_TAIL after them. The
// limits are left to the option lines, which build them from the constants the setters check
// against.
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
// The columns are spelled out by hand here, in their order, so a change to the rows written has to
// be repeated in this text.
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

// Shared by --dna-bulges and --rna-bulges; the option's name is passed along for the error
// message. The range is checked on the 64-bit value before it is narrowed, so a huge number is
// refused and does not wrap round to a small one.
unsigned bulgesOption(char const * option, char const * v)
{
    return static_cast<unsigned>(decimalOption(option, v, 0, MOST_BULGES));
}

// Each setter judges its own value and stores it in options, which must outlive the returned
// declarations. Rules that join two options are left to parseGuideOptions: while one setter runs,
// the others may still be to come. Where help text names a limit through a constant, the check
// uses the same constant, so the two change together.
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
             // Brought to upper case before it is judged, so "ngg" is stored as "NGG". The value
             // is stored ahead of the check, but a refused one ends the parse with a throw.
             rules.pam = v;
             // toupper is undefined for negative values other than EOF, and a plain char outside
             // ASCII may be negative; hence the cast to unsigned char.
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
             // The option replaces the whole list: given twice, the last one holds, and the two
             // are not joined.
             options.alternativePams.clear();
             // With "NAG,NGA", of length 7, the first comma is at 3 and gives NAG; from becomes 4,
             // no comma is left, so the item runs to 7 and gives NGA; from becomes 8 and the loop
             // ends. Because of <= rather than <, an empty text or a trailing comma still hands an
             // empty item to pamProblem.
             for (size_t from = 0; from <= text.size();)
             {
                 size_t const comma = std::min(text.find(',', from), text.size());
                 std::string pam = text.substr(from, comma - from);
                 for (char & letter : pam)
                     letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
                 // Each PAM is judged alone here. Its fit with --pam is checked in
                 // parseGuideOptions, because --pam may follow on the command line.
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
             // The text is exactly "3" or "5" by now, so its first character decides.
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
        collapseIndexDeclaration(options.collapseIndex),
        {0, "copy-index", "",
         "copy the index's rank tables (2.25 bytes a letter with the backward-read\n"
         "table) from the page cache into memory of the run's own over 2 MB pages:\n"
         "a start of about a second a gigabyte, repaid on long runs over large\n"
         "genomes (see README)",
         [&](char const *) { options.copyIndex = true; }},
        outputDeclaration(options.outputPath),
        {0, "format", "FORMAT", "tsv or bed (default: from the output's extension, else tsv)",
         [&](char const * v) {
             if (std::strcmp(v, "tsv") != 0 && std::strcmp(v, "bed") != 0)
                 throw UsageError(std::string("--format takes tsv or bed, not '") + v + "'");
             options.bed = v[0] == 'b';
             // Remembered apart from the format itself, so that an explicit --format tsv is kept
             // even when the output's name ends in .bed.
             options.formatGiven = true;
         }},
        {0, "summary", "FILE", "per guide, the sites by edits, those with bulges and the\nspecificities, as TSV",
         [&](char const * v) { options.summaryPath = v; }},
        {0, "max-sites", "N", "refuse a guide with more than N sites (default 1000000)",
         [&](char const * v) {
             rules.maxSites = decimalOption("--max-sites", v, 1, INT64_MAX);
             // The number alone could not show that the option was given, as it may equal the
             // default; design runs refuse the option whatever its value.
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
             // A candidate's length is held to the same limits as the guides read with -g, since
             // candidates are searched as guides.
             options.guideLength = static_cast<size_t>(decimalOption("--guide-length", v, SHORTEST_GUIDE, LONGEST_GUIDE));
         }},
        {0, "sites", "FILE", "design: every site of every candidate, as site rows (TSV)",
         [&](char const * v) { options.sitesPath = v; }},
        {0, "max-off-targets", "N",
         "design: stop a candidate's search past N off-target sites, flag it\nrepetitive and rank it last "
         "(default 1000)",
         [&](char const * v) { options.maxOffTargets = decimalOption("--max-off-targets", v, 1, MOST_OFF_TARGETS); }},
        quietDeclaration(options.quiet, "no summary line on standard error"),
    };
}

}  // namespace

GuideOptions_s parseGuideOptions(int argc, char ** argv, bool & answered)
{
    GuideOptions_s options;
    // All setters have run when this returns, so the checks below see the whole command line and
    // do not depend on the order of its options.
    ParsedCommandLine_s const line =
        readCommandLine("vantu-guides", optionDeclarations(options), USAGE_HEAD, USAGE_TAIL, argc, argv);
    answered = line.answered;
    // Comes before the checks, so that --help works without an index or guides.
    if (answered)
        return options;
    if (!line.operands.empty())
        throw UsageError("unexpected argument '" + line.operands.front() + "'");
    if (options.indexBase == nullptr)
        throw UsageError("the index is missing: give it with -i BASE");
    // This check and the next leave exactly one of the two modes: guides from -g, or design from
    // --targets or --region. The checks after them can therefore ask design() alone.
    if (options.guidesPath == nullptr && !options.design())
        throw UsageError("the guides are missing: give them with -g GUIDES, or targets with --targets or --region");
    if (options.guidesPath != nullptr && options.design())
        throw UsageError("-g searches guides, --targets and --region design them: give one or the other");
    // Refused rather than ignored, so that nobody waits for a file that is not written.
    if (!options.design() && options.sitesPath != nullptr)
        throw UsageError("--sites is for design (--targets, --region); with -g the sites are the output");
    if (options.design() && options.bed)
        throw UsageError("design writes TSV: candidates to -o, sites to --sites");
    if (options.design() && options.maxSitesGiven)
        throw UsageError("design bounds each candidate with --max-off-targets, not --max-sites");
    // Needs the final --pam, so it cannot be done while options are still being read. Help asks
    // for alternatives with as many letters as --pam has: with NGG, NAG would do and TTTV would
    // not.
    std::string const problem = alternativePamsProblem(options.rules.pam, options.alternativePams);
    if (!problem.empty())
        throw UsageError("--alt-pams " + problem);
    if (options.outputPath != nullptr && !options.formatGiven)
    {
        // The length is tested first, as size() - 4 would wrap round for a shorter name. sites.bed
        // gives BED, also when compressed; any other ending means TSV, without a warning.
        std::string const name = withoutCompression(options.outputPath);
        options.bed = name.size() > 4 && name.compare(name.size() - 4, 4, ".bed") == 0;
    }
    return options;
}
