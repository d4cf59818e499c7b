// vantu-find's command line: its options declared and parsed into FindOptions_s, the
// combinations a run cannot take refused before anything is opened.
#include "FindParsing.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "Options.h"
#include "output/OutputClash.h"
#include "output/OutputTarget.h"
#include "search/Limits.h"
#include "search/MemoryBudget.h"
#include "search/OpenedIndex.h"

namespace fs = std::filesystem;

namespace {

// Names match letter for letter in lower case, so "BAM" is refused. The function serves both
// --format and formatOfName; the latter passes in just the three names of its own list, so the
// throw can be reached from --format alone.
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
    // The ending of a compressed name is taken off first, so that hits.sam.gz counts as SAM.
    // filename() then drops the folders: without it, the dot in run.bed/hits would pass for the
    // start of an extension.
    std::string const name = fs::path(withoutCompression(path)).filename().string();
    size_t const dot = name.rfind('.');
    // The text after the last dot counts, so a.bed.sam gives "sam". A name with no dot, or with
    // its one dot in front as in .bed, has an empty extension, which means TSV without a warning.
    std::string const extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
    // Case matters here too: hits.BAM equals none of the three and falls through to the warning
    // and TSV.
    for (char const * known : {"bed", "sam", "bam"})
        if (extension == known)
            return formatOption(extension);
    // Names ending in .tsv, .txt or .tab, or without any extension, are plausible for a table and
    // pass in silence; hits.csv is warned of, since its writer may have expected another format.
    if (warn && !extension.empty() && extension != "tsv" && extension != "txt" && extension != "tab")
        std::cerr << "vantu-find: warning: " << path << " has no extension of a format (.tsv, .bed, .sam, .bam); "
                  << "writing TSV (give --format tsv, bed, sam or bam to choose)" << std::endl;
    return HitFormat::Tsv;
}

// --shard LIST: numbers from 1 and ranges such as 3-5, separated by commas,
// in increasing order.
std::vector<uint64_t> shardList(char const * text)
{
    // Built one item at a time: "1,3-4" yields the item "1", taken as the range 1 to 1, then
    // "3-4", and returns 1, 3, 4. Whether the index has such shards is not looked at here.
    std::vector<uint64_t> shards;
    std::string const list(text);
    size_t from = 0;
    while (true)
    {
        // Without a further comma find gives npos, which min turns into the list's length; that
        // value then doubles as the sign of the last item at the end of the loop.
        size_t const comma = std::min(list.find(',', from), list.size());
        std::string const item = list.substr(from, comma - from);
        size_t const dash = item.find('-');
        uint64_t low = 0, high = 0;
        // A single number is a range of one: the comma expression copies low into high and yields
        // true, so the checks and the loop below need no second case. Both values start at 0,
        // which the next test refuses.
        bool const ok = dash == std::string::npos
                            ? parseCount(item, low) && (high = low, true)
                            : parseCount(item.substr(0, dash), low) && parseCount(item.substr(dash + 1), high);
        // The upper bound is tested before the range is expanded, so a huge range cannot fill
        // memory. Comparing low with the last shard kept makes the list strictly increasing:
        // "1-3,3" is refused because 3 is not above 3. No shard can thus appear twice, and the
        // list holds at most 1000000 numbers.
        if (!ok || low == 0 || high < low || high > 1000000 || (!shards.empty() && low <= shards.back()))
            throw UsageError(std::string("--shard takes shard numbers from 1 in increasing order, such as 2 or 1,3-4, not '") +
                       text + "'");
        for (uint64_t shard = low; shard <= high; ++shard)
            shards.push_back(shard);
        if (comma == list.size())
            return shards;
        // The comma found lies before the end of the list, so from is at most its length and
        // substr accepts it, even after a trailing comma, where the next item is empty.
        from = comma + 1;
    }
}

// --chunk C/N, 1 <= C <= N.
void chunkOption(char const * text, uint64_t & chunk, uint64_t & chunks)
{
    std::string const value(text);
    size_t const slash = value.find('/');
    // The order of the tests matters: the missing slash must be caught before substr is called
    // with slash + 1. Asking for 1 <= chunk <= chunks also rules out N = 0, so 2/2 passes while
    // 0/2, 3/2 and 0/0 do not. The values are written into chunk and chunks as they are parsed,
    // ahead of the range tests, but a refusal throws.
    if (slash == std::string::npos || !parseCount(value.substr(0, slash), chunk) ||
        !parseCount(value.substr(slash + 1), chunks) || chunk == 0 || chunk > chunks || chunks > 1000000)
        throw UsageError(std::string("--chunk takes C/N, chunk C of N from 1 to N (N at most 1000000), not '") + text +
                   "'");
}

// The command line of the whole run a share belongs to: without --shard,
// --chunk and -o, which differ from share to share.
std::string runCommandOf(int argc, char ** argv)
{
    // Shares of one run get the same text: "vantu-find -i g -p ACGT --shard 2 -o a.txt" and the
    // same with --shard 3 -o b.txt both become "vantu-find -i g -p ACGT". An option added later
    // that may differ between shares has to be left out here as well.
    std::string line;
    for (int i = 0; i < argc; ++i)
    {
        std::string const word = argv[i];
        // Written as a word of its own, such an option has its value in the next word, which must
        // go too; otherwise the shard number or file name would stay behind in the text.
        bool const withValue = word == "--shard" || word == "--chunk" || word == "-o" || word == "--output";
        // Word 0 is the program's name and is kept whatever it looks like. rfind with position 0
        // is a test for a prefix, which finds values joined to their option, as in --shard=2 or
        // -oFILE; these take up one word.
        if (i > 0 && (withValue || word.rfind("--shard=", 0) == 0 || word.rfind("--chunk=", 0) == 0 ||
                      word.rfind("--output=", 0) == 0 || (word.rfind("-o", 0) == 0 && word.size() > 2)))
        {
            // Steps over the value; the loop's own ++i then steps over the option. A value missing
            // at the end of the line was refused by the parser before this runs.
            i += withValue ? 1 : 0;
            continue;
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return line;
}

// Printed for --help by readCommandLine, ahead of the lines it makes from the declarations;
// USAGE_TAIL follows them. The blank line at the end sets the two apart.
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
std::vector<OptionDeclaration_s> optionDeclarations(FindOptions_s & options)
{
    // The setters keep references into options and run later, when the command line is parsed, so
    // options must outlive the returned declarations and stay where it is. A setter sees one value
    // at a time; what depends on several options waits for parseFindOptions, as they may come in
    // any order.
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
         [&](char const * v) { settings.k = static_cast<uint16_t>(decimalOption("-k", v, 0, MOST_EDITS)); }},
        {'s', "score", "N", "the same as vantu gives it: at most -N edits",
         [&](char const * v) {
             // The sign is required except for a plain 0, so that "-s 5" is refused and not
             // quietly read as 5 edits.
             if (v[0] != '-' && std::strcmp(v, "0") != 0)
                 throw UsageError(std::string("-s takes a whole number from -65533 to 0, not '") + v + "'");
             // Steps past the minus sign and reads the rest as a count: "-5" becomes "5" and sets
             // k to 5. -k writes the same field, so of -k and -s the one given last holds.
             settings.k = static_cast<uint16_t>(decimalOption("-s", v + (v[0] == '-' ? 1 : 0), 0, MOST_EDITS));
         }},
        {0, "strand", "S", "both (default), plus or minus",
         [&](char const * v) {
             std::string const strand = v;
             if (strand != "both" && strand != "plus" && strand != "minus")
                 throw UsageError("--strand takes both, plus or minus, not '" + strand + "'");
             // Each strand is searched unless the other one was named: "plus" gives forward alone,
             // "minus" reverse alone, "both" sets the two. The test above keeps any other word
             // from counting as "both".
             settings.forward = strand != "minus";
             settings.reverse = strand != "plus";
         }},
        {0, "all", "", "every end within k of each place, with its leftmost best start,\nnot one line per place",
         [&](char const *) { settings.allStretches = settings.everyEnd = true; }},
        formatDeclaration(options.format, options.formatGiven, "tsv, bed, sam or bam", formatOption),
        outputDeclaration(options.outputPath),
        threadsDeclaration(options.threads),
        {0, "batch", "N", "patterns read and searched at a time (default 4096)",
         [&](char const * v) { options.batchSize = decimalOption("--batch", v, 1, MOST_BATCH); }},
        {0, "max-memory", "SIZE",
         "memory beyond the mapped index, bytes or with K, M, G, T (default: the\n"
         "smaller of 4G and a quarter of what the process may use): batches shrink\n"
         "to fit it, and a pattern whose alignment would not is refused",
         [&](char const * v) {
             if (!parseMemorySize(v, options.maxMemory))
                 throw UsageError(std::string("--max-memory takes a size such as 2G or 500M, not '") + v + "'");
         }},
        collapseIndexDeclaration(options.collapseIndex),
        {0, "copy-index", "",
         "copy the index's rank tables (1.25 bytes a letter) from the page cache into\n"
         "memory of the run's own over 2 MB pages: a start of about a second a\n"
         "gigabyte, repaid on runs of minutes over large genomes (see README)",
         [&](char const *) { options.copyIndex = true; }},
        {0, "max-pattern-length", "N", "refuse a pattern record longer than N letters (default 100000000)",
         [&](char const * v) { options.maxPatternLength = decimalOption("--max-pattern-length", v, 1, INT64_MAX); }},
        {0, "max-hits", "N",
         "refuse a pattern with more than N stretches found on a strand\n(default 1000000): such a pattern matches most of the text",
         [&](char const * v) { settings.maxHits = decimalOption("--max-hits", v, 1, INT64_MAX); }},
        {0, "strict", "", "refuse patterns shorter than k + 2 letters instead of warning",
         [&](char const *) { options.strict = true; }},
        {0, "max-readings", "N",
         "refuse a pattern whose degenerate letters (R, Y, S, W, K, M, B, D,\nH, V, N) have more than N concrete readings (default 256)",
         [&](char const * v) { options.maxReadings = decimalOption("--max-readings", v, 1, MOST_READINGS); }},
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
        quietDeclaration(options.quiet, "no progress line and no summary on standard error"),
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
    };
}

// The files a run reads besides its index: pattern files, or the partial outputs it merges.
std::vector<NamedFile_s> readFiles(FindOptions_s const & options)
{
    std::vector<NamedFile_s> files;
    // Sources tagged 'f' hold a path; those tagged 'p' hold the pattern itself, or NAME=TEXT, and
    // must not be compared with output files.
    for (auto const & source : options.patternSources)
        if (source.first == 'f')
            files.push_back({"the pattern file", source.second});
    for (std::string const & path : options.partialPaths)
        files.push_back({"the partial output", path});
    return files;
}

}  // namespace

// The options, checked; answered set for --help and --version (nothing else is then read).
FindOptions_s parseFindOptions(int argc, char ** argv, bool & answered)
{
    FindOptions_s options;
    // The setters fill options during this call, and the declarations are gone after it.
    // Everything below therefore works on the complete command line, whatever the order of its
    // options.
    ParsedCommandLine_s const line = readCommandLine("vantu-find", optionDeclarations(options), USAGE_HEAD, USAGE_TAIL, argc, argv);
    std::vector<std::string> const & operands = line.operands;
    answered = line.answered;
    // Leaves before the checks, so that --help or --version works alone, without an index or
    // patterns.
    if (answered)
        return options;
    // Operands are the partial outputs of a merge and an error in any other run. They must be in
    // partialPaths before readFiles is called below, or the clash check would not know of them.
    if (options.merge)
        options.partialPaths = operands;
    else if (!operands.empty())
        throw UsageError("unexpected argument '" + operands.front() + "'");
    // Comes first because the clash check below is handed the index base.
    if (options.indexBase == nullptr)
        throw UsageError("the index is missing: give it with -i BASE");
    // Before anything is said of the output: it must not replace what the run reads.
    refuseOutputClashes(readFiles(options), options.indexBase,
                        {{"-o", options.outputPath ? options.outputPath : ""},
                         {"--unmatched", options.unmatchedPath ? options.unmatchedPath : ""},
                         {"--counts", options.countsPath ? options.countsPath : ""}});
    // An explicit --format beats the name: -o hits.sam with --format bed writes BED. The format
    // has to be settled here, since the BAM, alignment and read group steps below all go by it.
    if (options.outputPath != nullptr && !options.formatGiven)
        options.format = formatOfName(options.outputPath, !options.partial());  // a share writes partial output
    // Compression is chosen by the output's name, so standard output, where outputPath is null,
    // does not count as compressed.
    bool const compressed = options.outputPath != nullptr && isCompressedName(options.outputPath);
    if (compressed && options.partial())
        throw UsageError(std::string(options.outputPath) + ": a partial output is text for --merge; name it without .gz");
    if (compressed && options.format == HitFormat::Bam)
        throw UsageError(std::string(options.outputPath) + ": BAM is compressed (BGZF) already; name it .bam, without .gz");
    // TSV and BED show no alignment, SAM and BAM do (and partial outputs, whatever the format: searchShard).
    options.settings.alignments = options.format == HitFormat::Sam || options.format == HitFormat::Bam;
    // Tested after the name has had its say, so -R with -o hits.bam needs no --format.
    if (!options.readGroup.empty() && options.format != HitFormat::Sam && options.format != HitFormat::Bam)
        throw UsageError("-R names a read group in SAM and BAM output: give --format sam or bam");
    // A merge ends here: it needs no patterns of its own, may have --unmatched and --counts, and
    // leaves runCommand unset.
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
    // A pattern without a hit in shard 1 may have one in shard 2, so a share's list would name
    // patterns that the whole run does match.
    if (options.partial() && options.unmatchedPath != nullptr)
        throw UsageError("--unmatched goes with --merge: a share of a run does not know which patterns have hits");
    // Likewise, a pattern with 2 hits in one shard and 3 in another has 5, a sum that no single
    // share can give.
    if (options.partial() && options.countsPath != nullptr)
        throw UsageError("--counts goes with --merge: a share of a run does not know every hit of a pattern");
    // Operands were refused above, so the words joined here are the program's name and its options
    // with their values.
    options.runCommand = runCommandOf(argc, argv);
    return options;
}
