// vantu's pattern readers (-p, -f), its two search wrappers and the search driver.
#include "front/interfaceMainFonction.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <iostream>
#include <istream>
#include <vector>

#include <zlib.h>

#include <seqan/seq_io.h>

#include "DegenerateLetters.h"
#include "extend/AlignmentInFmi.h"
#include "filter/PatternFiltrer.h"
#include "index/IndexOpening.h"
#include "segment/PatternSegment.h"
#include "TextPath.h"

using namespace seqan;

void getPatternsFromCStr(char const * text, TPatternSet & patterns, bool /*verbose*/)
{
    mySequence_s record;
    record.id = "input_Seq";
    record.seq = text;
    appendValue(patterns, record);
}

void getPatternsFromfasta(char const * path, TPatternSet & patterns, bool verbose)
{
    if (verbose)
        std::cout << "opening fasta file : ";
    bool opened = false;
    std::string protein;  // the first record that is no DNA, and why
    auto appendRecord = [&](String<char> & id, String<char> & letters) {
        if (!opened && verbose)
            std::cout << "OK" << std::endl << "reading sequences... " << std::endl;
        opened = true;
        if (protein.empty())
        {
            std::string const cause = nonNucleotideCause(begin(letters), length(letters), false);
            if (cause.rfind("looks like protein", 0) == 0)
                protein = "record " + std::to_string(length(patterns) + 1) + " (" + std::string(begin(id), end(id)) +
                          ") " + cause.substr(0, cause.find(", not DNA")) + ", not DNA";
        }
        mySequence_s record;
        assign(record.id, id, Exact());  // exact sizes: a million patterns add up
        assign(record.seq, letters, Exact());
        appendValue(patterns, record);
        if (verbose)
            std::cout << record.id << ":" << lettersOf(record.seq) << "\n";
    };
    // Failures are reported on standard error in both modes: a quiet run
    // must not fail without saying why.
    SequenceFileStatus const status = readSequenceFile(path, appendRecord);
    if (isOpenFailure(status))
    {
        if (verbose)
            std::cout << "FAILED" << std::endl;
        std::cerr << "Error while opening the fasta file " << path << std::endl;
        std::exit(1);
    }
    if (!opened && verbose)
        std::cout << "OK" << std::endl << "reading sequences... " << std::endl;
    if (status != SequenceFileStatus::Ok)
    {
        if (verbose)
            std::cout << "FAILED" << std::endl;
        std::cerr << "Error while reading sequence in fasta file " << path << std::endl;
        std::exit(1);
    }
    // Every other letter is read as A, so a protein file would be searched
    // as a string of A and its occurrences printed as if it were DNA.
    if (!protein.empty())
    {
        if (verbose)
            std::cout << "FAILED" << std::endl;
        std::cerr << "Error while reading sequence in fasta file " << path << ": " << protein << std::endl;
        std::exit(1);
    }
}

void printPotentialOccurences_PatternSequences(char const * patternText, char const * indexBasePath, uint16_t k,
                                               bool verbose)
{
    TPatternSet patterns;
    if (verbose)
        std::cout << "get pattern from parameter" << std::endl;
    getPatternsFromCStr(patternText, patterns, verbose);
    shearchAndPrintPotentialOccurences_PatternString(patterns, indexBasePath, k, verbose);
}

void printPotentialOccurences_PatternFasta(char const * fastaPath, char const * indexBasePath, uint16_t k, bool verbose)
{
    TPatternSet patterns;
    if (verbose)
        std::cout << "get pattern list from fasta file" << std::endl;
    // Returns only when the whole file was read, so a bad file ends the run before the index is
    // opened.
    getPatternsFromfasta(fastaPath, patterns, verbose);
    shearchAndPrintPotentialOccurences_PatternString(patterns, indexBasePath, k, verbose);
}

namespace {

// Made in place: SeqAn's strings are copied, not moved, when returned or
// put in a vector that grows. The strings and the table keep their storage
// from the pattern searched before; the table's lists go back to the filter's
// workspace.
void prepare(PatternInSearch & searched, String<Dna> const & pattern, uint16_t k,
             PatternFiltrer::FilterWorkspace_s & filter)
{
    searched.workingCopy = pattern;
    if (length(searched.workingCopy) > 1)  // SeqAn's reverse steps before the begin of an empty string
        reverse(searched.workingCopy);
    segmentPatternInto(searched.segments, searched.workingCopy, k);
    PatternFiltrer::recycleTable(searched.candidateTable, filter);
}

// The stages after the filtration: the left extension, then the occurrences.
void collectFiltered(TOccurrenceSet & occurrences, PatternInSearch const & searched, String<Dna> const & pattern,
                     TIndexIt const & rootIterator, uint16_t k, size_t maxOccurrences, SearchWorkspace_s & workspace)
{
    AlignmentMap & alignMap = workspace.alignMap;
    alignMap.clear();
    extendLeft(alignMap, searched.candidateTable, searched.workingCopy, k, false, workspace.extend);
    collectOccurrences(occurrences, alignMap, pattern, container(rootIterator), k, maxOccurrences);
}

// The filtration of the first `count` patterns of the group, their walks from the root together.
void filtrateInTurn(std::vector<PatternInSearch> & group, size_t count, TIndexIt const & rootIterator,
                    RootPrefixes const * prefixes, PatternFiltrer::FilterWorkspace_s & filter)
{
    std::vector<PatternFiltrer::TCandidateTable *> & tables = filter.tables;
    std::vector<PatternFiltrer::TSegments const *> & segments = filter.segments;
    tables.clear();
    segments.clear();
    for (size_t i = 0; i < count; ++i)
    {
        tables.push_back(&group[i].candidateTable);
        segments.push_back(&group[i].segments);
    }
    PatternFiltrer::filtrateTogether(tables, rootIterator, segments, filter, true, prefixes);
}

// The workspace's group holds at least this many patterns.
void holdPatterns(SearchWorkspace_s & workspace, size_t count)
{
    if (workspace.group.size() < count)
        workspace.group.resize(count);
}

// Patterns searched together, from `first` on: at most this many, all of
// whose searches hold vertices by their position or all not.
size_t const PATTERNS_IN_TURN = 8;

// Returns the end of the group that starts at first. With 20 patterns of one length the groups are
// [0, 8), [8, 16) and [16, 20); a pattern for which positionsPayFor answers differently ends a
// group early. Requires first < count, as the first length is read unchecked. The result is at
// least first + 1, so the callers' loops move on.
template <typename TLength>
size_t groupEnd(size_t first, size_t count, uint16_t k, TLength const & lengthOf)
{
    bool const positions = positionsPayFor(lengthOf(first), k);
    size_t last = first + 1;
    while (last < count && last - first < PATTERNS_IN_TURN && positionsPayFor(lengthOf(last), k) == positions)
        ++last;
    return last;
}

}  // namespace

void searchPatternOccurrences(TOccurrenceSet & occurrences, String<Dna> const & pattern, TIndexIt const & rootIterator,
                              uint16_t k, size_t maxOccurrences, RootPrefixes const * prefixes)
{
    SearchWorkspace_s workspace;
    searchPatternOccurrences(occurrences, pattern, rootIterator, k, workspace, maxOccurrences, prefixes);
}

void searchPatternOccurrences(TOccurrenceSet & occurrences, String<Dna> const & pattern, TIndexIt const & rootIterator,
                              uint16_t k, SearchWorkspace_s & workspace, size_t maxOccurrences,
                              RootPrefixes const * prefixes)
{
    PositionsInUse const positions(positionsPayFor(length(pattern), k));
    holdPatterns(workspace, 1);
    PatternInSearch & searched = workspace.group[0];
    prepare(searched, pattern, k, workspace.filter);
    filtrateInTurn(workspace.group, 1, rootIterator, prefixes, workspace.filter);
    collectFiltered(occurrences, searched, pattern, rootIterator, k, maxOccurrences, workspace);
}

void searchPatternsOccurrences(std::vector<TOccurrenceSet> & occurrences, std::vector<String<Dna> > const & patterns,
                               TIndexIt const & rootIterator, uint16_t k, size_t maxOccurrences,
                               RootPrefixes const * prefixes)
{
    SearchWorkspace_s workspace;
    searchPatternsOccurrences(occurrences, patterns, rootIterator, k, workspace, maxOccurrences, prefixes);
}

void searchPatternsOccurrences(std::vector<TOccurrenceSet> & occurrences, std::vector<String<Dna> > const & patterns,
                               TIndexIt const & rootIterator, uint16_t k, SearchWorkspace_s & workspace,
                               size_t maxOccurrences, RootPrefixes const * prefixes)
{
    occurrences.resize(patterns.size());
    auto const lengthOf = [&](size_t i) { return length(patterns[i]); };
    for (size_t first = 0, last; first < patterns.size(); first = last)
    {
        last = groupEnd(first, patterns.size(), k, lengthOf);
        PositionsInUse const positions(positionsPayFor(lengthOf(first), k));
        holdPatterns(workspace, last - first);
        std::vector<PatternInSearch> & group = workspace.group;
        for (size_t i = first; i < last; ++i)
            prepare(group[i - first], patterns[i], k, workspace.filter);
        filtrateInTurn(group, last - first, rootIterator, prefixes, workspace.filter);
        for (size_t i = first; i < last; ++i)
            collectFiltered(occurrences[i], group[i - first], patterns[i], rootIterator, k, maxOccurrences, workspace);
    }
}

namespace {

void extendAndPrint(mySequence_s const & pattern, PatternInSearch const & searched, TIndex & index, uint16_t k,
                    bool verbose, SearchWorkspace_s & workspace)
{
    if (verbose)
        std::cout << "OK" << std::endl << "... left extention...";
    AlignmentMap & alignMap = workspace.alignMap;
    alignMap.clear();
    extendLeft(alignMap, searched.candidateTable, searched.workingCopy, k, verbose, workspace.extend);

    if (verbose)
        std::cout << "OK" << std::endl << "... right extention...";
    extendRight(alignMap, pattern.seq, index, k, verbose);
    if (verbose)
        std::cout << "OK" << std::endl;
}

void announce(mySequence_s const & pattern, bool verbose)
{
    if (verbose)
        std::cout << "pattern : " << pattern.id << " : " << lettersOf(pattern.seq) << "... filtration...";
}

void searchOnePattern(mySequence_s const & pattern, TIndex & index, RootPrefixes const & prefixes, uint16_t k,
                      bool verbose)
{
    announce(pattern, verbose);
    PositionsInUse const positions(positionsPayFor(length(pattern.seq), k));
    SearchWorkspace_s workspace;  // alone, after a damaged index: nothing to reuse
    PatternInSearch searched;
    prepare(searched, pattern.seq, k, workspace.filter);
    TIndexIt rootIterator(index);
    PatternFiltrer::filtrate(searched.candidateTable, rootIterator, searched.segments, true, &prefixes);
    extendAndPrint(pattern, searched, index, k, verbose, workspace);
}

// Patterns [first, last) filtrated together, then extended and printed one
// after the other, as one at a time would print them. Should the index prove
// damaged, they are searched again one at a time, so that those before the
// damage print what they print alone before the search fails where it would.
void searchPatternGroup(TPatternSet const & patterns, size_t first, size_t last, TIndex & index,
                        RootPrefixes const & prefixes, uint16_t k, bool verbose, SearchWorkspace_s & workspace)
{
    PositionsInUse const positions(positionsPayFor(length(patterns[first].seq), k));
    holdPatterns(workspace, last - first);
    std::vector<PatternInSearch> & group = workspace.group;
    for (size_t i = first; i < last; ++i)
        prepare(group[i - first], patterns[i].seq, k, workspace.filter);
    try
    {
        filtrateInTurn(group, last - first, TIndexIt(index), &prefixes, workspace.filter);
    }
    catch (DamagedIndexError const &)
    {
        for (size_t i = first; i < last; ++i)
            searchOnePattern(patterns[i], index, prefixes, k, verbose);
        throw;
    }
    for (size_t i = first; i < last; ++i)
    {
        announce(patterns[i], verbose);
        extendAndPrint(patterns[i], group[i - first], index, k, verbose, workspace);
    }
}

}  // namespace

namespace {

[[noreturn]] void failOnIndex(char const * indexBasePath)
{
    // Brings out the results printed so far ahead of the error message.
    std::cout.flush();
    std::cerr << "Error while opening index from file " << indexBasePath << std::endl;
    std::exit(1);
}

}  // namespace

std::string shortPatternRefusal(std::string const & name, size_t letters, uint16_t k)
{
    return "Error while reading pattern " + name + ": it has " + std::to_string(letters) +
           " letters, fewer than k + 2 = " + std::to_string(size_t(k) + 2) + " for at most k = " + std::to_string(k) +
           " errors";
}

void shearchAndPrintPotentialOccurences_PatternString(TPatternSet & patterns, char const * indexBasePath, uint16_t k,
                                                      bool verbose)
{
    // Cut into k + 2 segments, a shorter pattern has empty ones, whose seeds
    // are the whole index: the search would run for hours and grow without
    // bound before it printed most of the text's positions.
    for (mySequence_s const & pattern : patterns)
        if (length(pattern.seq) < size_t(k) + 2)
        {
            std::cerr << shortPatternRefusal(std::string(begin(pattern.id), end(pattern.id)), length(pattern.seq), k)
                      << std::endl;
            std::exit(1);
        }
    if (verbose)
        std::cout << "opening the index from file : " << indexBasePath;
    TIndex index;
    if (!openCheckedIndex(index, indexBasePath))
    {
        if (verbose)
            std::cout << "FAILED" << std::endl;
        failOnIndex(indexBasePath);
    }
    if (verbose)
        std::cout << "OK" << std::endl << "getting the root index iterator : ";
    TIndexIt rootIterator(index);
    if (verbose)
        std::cout << "OK" << std::endl << "Filtering patterns..." << std::endl;

    try
    {
        RootPrefixes const prefixes(rootIterator);
        SearchWorkspace_s workspace;
        size_t const count = length(patterns);
        auto const lengthOf = [&](size_t i) { return length(patterns[i].seq); };
        for (size_t first = 0, last; first < count; first = last)
        {
            last = groupEnd(first, count, k, lengthOf);
            searchPatternGroup(patterns, first, last, index, prefixes, k, verbose, workspace);
        }
    }
    catch (DamagedIndexError const &)
    {
        failOnIndex(indexBasePath);  // found while searching: the same damaged index
    }
}
