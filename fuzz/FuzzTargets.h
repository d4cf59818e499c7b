// What the fuzzers exercise, shared by the libFuzzer entry points and the
// test that replays the inputs that once failed. Each aborts on a fault.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "EditDistance.h"
#include "extend/AlignmentInFmi.h"
#include "filter/PatternFiltrer.h"
#include "front/interfaceMainFonction.h"
#include "front/seqAlign.h"
#include "segment/PatternSegment.h"

namespace fuzztargets {

inline void require(bool condition, char const * what)
{
    if (!condition)
    {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// A fixed text: random letters with a repeat and a poly-A run.
inline TIndex & fuzzIndex()
{
    static seqan::String<seqan::Dna> text = [] {
        std::string letters;
        uint32_t x = 12345;
        for (int i = 0; i < 1500; ++i)
        {
            x = x * 1103515245u + 12345u;
            letters += "ACGT"[(x >> 16) & 3];
        }
        letters += std::string(60, 'A') + letters.substr(100, 200);
        seqan::String<seqan::Dna> t = letters.c_str();
        return t;
    }();
    static TIndex index(text);
    return index;
}

// The bytes as a pattern file: read it, search every pattern (the first byte
// picks k from 0 to 3), and check every printed line against the text.
inline void patternReader(uint8_t const * data, size_t size)
{
    static std::string const path = "/tmp/vantu-fuzz-" + std::to_string(getpid()) + ".fa";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<char const *>(data), size);
    uint16_t const k = size > 0 ? data[0] % 4 : 0;

    TIndex & index = fuzzIndex();
    TIndexIt root(index);
    std::string const text = lettersOf(seqan::indexText(index));
    size_t searched = 0;
    readSequenceFile(path.c_str(), [&](seqan::String<char> &, seqan::String<char> & letters) {
        if (searched++ >= 20 || seqan::length(letters) > 400 || seqan::length(letters) < k + 2u)
            return;
        seqan::String<seqan::Dna> pattern = letters;
        seqan::String<seqan::Dna> reversed = pattern;
        seqan::reverse(reversed);
        PatternFiltrer::TCandidateTable table;
        PatternFiltrer::filtrate(table, root, segmentPattern(reversed, k));
        AlignmentMap alignMap;
        extendLeft(alignMap, table, reversed, k, false);
        TOccurrenceSet occurrences;
        collectOccurrences(occurrences, alignMap, pattern, index, k);
        std::string const patternLetters = lettersOf(pattern);
        for (TOccurrence const & o : occurrences)
        {
            require(o.beginPosition <= o.endPosition && o.endPosition <= text.size(), "occurrence inside the text");
            require(o.errors <= k, "at most k errors");
            std::string const stretch = text.substr(o.beginPosition, o.endPosition - o.beginPosition);
            require(testsupport::editDistance(patternLetters, stretch) <= o.errors, "errors reach the edit distance");
        }
    });
}

// The bytes as a command line: arguments separated by NUL bytes.
inline void commandLine(uint8_t const * data, size_t size)
{
    std::vector<std::string> words{"vantu"};
    std::string current;
    for (size_t i = 0; i < size && words.size() < 32; ++i)
    {
        if (data[i] == 0)
        {
            words.push_back(current);
            current.clear();
        }
        else
            current += static_cast<char>(data[i]);
    }
    words.push_back(current);
    std::vector<char *> argv;
    for (std::string & w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

    opterr = 0;
    CommandLine_s const line = parseCommandLine(static_cast<int>(words.size()), argv.data());
    if (line.outcome == CommandLine_s::Search)
    {
        require(line.indexBasePath != nullptr, "a search has an index");
        require(line.patternFile != nullptr || line.patternText != nullptr, "a search has patterns");
        require(line.k <= 65533, "k within the score range");
    }
    if (line.outcome == CommandLine_s::BadScore)
        require(line.badScore != nullptr, "a bad score is named");
}

}  // namespace fuzztargets
