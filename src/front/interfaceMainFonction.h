// Pattern readers, the two search wrappers and the search driver.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "extend/AlignmentInFmi.h"
#include "filter/PatternFiltrer.h"
#include "front/SequenceFile.h"
#include "index/IndexTypes.h"
#include "index/RootPrefixes.h"

struct mySequence_s
{
    seqan::String<char> id;
    seqan::String<seqan::Dna> seq;
};

typedef seqan::String<mySequence_s> TPatternSet;

// What a pattern's search holds between its stages.
struct PatternInSearch
{
    seqan::String<seqan::Dna> workingCopy;  // the pattern reversed
    seqan::StringSet<seqan::String<seqan::Dna> > segments;
    PatternFiltrer::TCandidateTable candidateTable;
};

// The containers a thread's searches reuse from one pattern to the next,
// emptied between patterns with their storage kept, so that a batch's
// steady state allocates little. Per thread: no two threads share one, nor
// does a search hold any of it once it returns.
struct SearchWorkspace_s
{
    std::vector<PatternInSearch> group;  // the patterns searched together; only grows
    PatternFiltrer::FilterWorkspace_s filter;
    ExtendWorkspace_s extend;
    AlignmentMap alignMap;
};

// The four stages of one pattern's search: every occurrence of the pattern
// (as read, not reversed) with at most k errors, added to the set. The root
// iterator's index is only read, so threads may share it, and the table of
// its short strings (optional: the same occurrences without).
void searchPatternOccurrences(TOccurrenceSet & occurrences, seqan::String<seqan::Dna> const & pattern,
                              TIndexIt const & rootIterator, uint16_t k, size_t maxOccurrences = SIZE_MAX,
                              RootPrefixes const * prefixes = nullptr);
// The same with the containers of the workspace.
void searchPatternOccurrences(TOccurrenceSet & occurrences, seqan::String<seqan::Dna> const & pattern,
                              TIndexIt const & rootIterator, uint16_t k, SearchWorkspace_s & workspace,
                              size_t maxOccurrences = SIZE_MAX, RootPrefixes const * prefixes = nullptr);

// The same for several patterns, each into its own set (one per pattern):
// the walks from the root of a few patterns at a time are interleaved,
// and a pattern's occurrences are collected after those of the ones before.
void searchPatternsOccurrences(std::vector<TOccurrenceSet> & occurrences,
                               std::vector<seqan::String<seqan::Dna> > const & patterns, TIndexIt const & rootIterator,
                               uint16_t k, size_t maxOccurrences = SIZE_MAX, RootPrefixes const * prefixes = nullptr);
void searchPatternsOccurrences(std::vector<TOccurrenceSet> & occurrences,
                               std::vector<seqan::String<seqan::Dna> > const & patterns, TIndexIt const & rootIterator,
                               uint16_t k, SearchWorkspace_s & workspace, size_t maxOccurrences = SIZE_MAX,
                               RootPrefixes const * prefixes = nullptr);

void getPatternsFromCStr(char const * text, TPatternSet & patterns, bool verbose);
// Ends the process with status 1 when the file cannot be opened or read.
void getPatternsFromfasta(char const * path, TPatternSet & patterns, bool verbose);

void printPotentialOccurences_PatternSequences(char const * patternText, char const * indexBasePath, uint16_t k,
                                               bool verbose);
void printPotentialOccurences_PatternFasta(char const * fastaPath, char const * indexBasePath, uint16_t k, bool verbose);
// The one line that refuses a pattern of fewer than k + 2 letters.
std::string shortPatternRefusal(std::string const & name, size_t letters, uint16_t k);
// Opens the index and searches every pattern of the set; ends the process
// with status 1 when the index cannot be opened or a pattern is shorter than
// k + 2 letters (before anything is searched).
void shearchAndPrintPotentialOccurences_PatternString(TPatternSet & patterns, char const * indexBasePath, uint16_t k,
                                                      bool verbose);
