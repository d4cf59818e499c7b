// Helpers shared by the tests: small in-memory indexes, the whole search of
// one pattern, an edit-distance oracle and a runner for the built programs.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "EditDistance.h"
#include "extend/AlignmentInFmi.h"
#include "filter/PatternFiltrer.h"
#include "front/interfaceMainFonction.h"
#include "index/IndexOpening.h"
#include "index/IndexTypes.h"
#include "segment/PatternSegment.h"

namespace testsupport {

inline seqan::String<seqan::Dna> dna(std::string const & letters)
{
    seqan::String<seqan::Dna> s = letters.c_str();
    return s;
}

inline std::string letters(seqan::String<seqan::Dna> const & s)
{
    return lettersOf(s);
}

// An FM index over a text, with its root iterator.
struct SmallIndex
{
    explicit SmallIndex(std::string const & letters) : text(dna(letters)), index(text), root(index) {}
    seqan::String<seqan::Dna> text;
    TIndex index;
    TIndexIt root;
};

// An index as the programs open it: the files a build wrote under a base
// path, checked and loaded, with its root iterator.
struct SavedIndex
{
    explicit SavedIndex(std::string const & base) : root(opened(index, base)) {}
    TIndex index;
    TIndexIt root;

private:
    static TIndexIt opened(TIndex & index, std::string const & base)
    {
        if (!openCheckedIndex(index, base))
            ADD_FAILURE() << "cannot open the index under " << base;
        return TIndexIt(index);
    }
};

inline TIndexIt walk(TIndexIt it, std::string const & letters)
{
    for (char c : letters)
        if (!seqan::goDown(it, seqan::Dna(c)))
            ADD_FAILURE() << "walk: " << letters << " does not occur";
    return it;
}

// Every occurrence of a pattern within k, over a SmallIndex or a
// SavedIndex: the search the programs run, or, without merging the
// candidates that meet at one index vertex, its four stages one by one.
// The search the programs run reuses one workspace over every search of
// the thread, whatever its text, k or pattern, as the programs' threads do:
// every cross-check of it checks that nothing of a search before leaks in.
template <typename TSearched>
TOccurrenceSet searchPattern(TSearched & small, std::string const & pattern, uint16_t k,
                             bool mergeDuplicates = true, RootPrefixes const * prefixes = nullptr)
{
    seqan::String<seqan::Dna> seq = dna(pattern);
    TOccurrenceSet occurrences;
    if (mergeDuplicates)
    {
        thread_local SearchWorkspace_s workspace;
        searchPatternOccurrences(occurrences, seq, small.root, k, workspace, SIZE_MAX, prefixes);
        return occurrences;
    }
    seqan::String<seqan::Dna> reversed = seq;
    seqan::reverse(reversed);
    auto segments = segmentPattern(reversed, k);
    PatternFiltrer::TCandidateTable table;
    PatternFiltrer::filtrate(table, small.root, segments, false, prefixes);
    AlignmentMap alignMap;
    extendLeft(alignMap, table, reversed, k, false);
    collectOccurrences(occurrences, alignMap, seq, small.index, k);
    return occurrences;
}

template <typename TSearched>
std::string printed(TSearched & small, std::string const & pattern, uint16_t k, RootPrefixes const * prefixes = nullptr)
{
    std::ostringstream out;
    printOccurrences(out, searchPattern(small, pattern, k, true, prefixes), dna(pattern), small.index);
    return out.str();
}

// Text end positions (exclusive) where the pattern ends with at most k edits,
// its start free.
inline std::vector<size_t> matchingEnds(std::string const & pattern, std::string const & text, unsigned k)
{
    std::vector<unsigned> column(pattern.size() + 1);
    for (size_t i = 0; i <= pattern.size(); ++i)
        column[i] = i;
    std::vector<size_t> ends;
    if (column[pattern.size()] <= k)
        ends.push_back(0);
    for (size_t j = 1; j <= text.size(); ++j)
    {
        unsigned diagonal = column[0];
        column[0] = 0;
        for (size_t i = 1; i <= pattern.size(); ++i)
        {
            unsigned const left = column[i];
            column[i] = std::min({column[i] + 1, column[i - 1] + 1, diagonal + (pattern[i - 1] != text[j - 1])});
            diagonal = left;
        }
        if (column[pattern.size()] <= k)
            ends.push_back(j);
    }
    return ends;
}

inline std::string randomDna(std::mt19937 & rng, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += "ACGT"[rng() % 4];
    return s;
}

// Applies `edits` random substitutions, insertions or deletions.
inline std::string mutate(std::mt19937 & rng, std::string s, unsigned edits)
{
    for (unsigned e = 0; e < edits && !s.empty(); ++e)
    {
        size_t const at = rng() % s.size();
        switch (rng() % 3)
        {
        case 0: s[at] = "ACGT"[(std::string("ACGT").find(s[at]) + 1 + rng() % 3) % 4]; break;
        case 1: s.insert(s.begin() + at, "ACGT"[rng() % 4]); break;
        default: s.erase(s.begin() + at); break;
        }
    }
    return s;
}

// ---------------------------------------------------------------- running the programs

struct RunResult
{
    int status;
    std::string out;
    std::string err;
};

inline std::string readFile(std::string const & path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline void writeFile(std::string const & path, std::string const & content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// A fresh folder for one test, removed at the end of it.
class TempDir
{
public:
    TempDir()
    {
        char name[] = "/tmp/vantu-test-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() { std::system(("chmod -R u+w '" + path_ + "' && rm -rf '" + path_ + "'").c_str()); }
    std::string file(std::string const & name) const { return path_ + "/" + name; }
    std::string const & path() const { return path_; }

private:
    std::string path_;
};

// Runs a shell command line with standard output and error captured.
inline RunResult run(std::string const & commandLine)
{
    TempDir dir;
    std::string const outFile = dir.file("out"), errFile = dir.file("err");
    int const raw = std::system((commandLine + " >'" + outFile + "' 2>'" + errFile + "' </dev/null").c_str());
    return RunResult{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(outFile), readFile(errFile)};
}

// The line of /proc/self/maps over address: "PERMS PATH" (no path for
// anonymous memory), or "" where nothing is mapped.
inline std::string mappingAt(void const * address)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    uintptr_t const at = reinterpret_cast<uintptr_t>(address);
    while (std::getline(maps, line))
    {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode >> path;
        uintptr_t const start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        uintptr_t const end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        if (start <= at && at < end)
            return perms + " " + path;
    }
    return "";
}

// The kB of the mapping starting at address that /proc/self/smaps shows in
// 2 MB pages of a file's page cache (FilePmdMapped), or -1 where it says nothing.
inline long pmdMappedKb(void const * address)
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inMapping = false;
    uintptr_t const at = reinterpret_cast<uintptr_t>(address);
    while (std::getline(smaps, line))
    {
        size_t const dash = line.find('-');
        if (dash != std::string::npos && dash > 0 && line.find_first_not_of("0123456789abcdef") == dash)
            inMapping = std::stoull(line.substr(0, dash), nullptr, 16) == at;
        else if (inMapping && line.rfind("FilePmdMapped:", 0) == 0)
            return std::stol(line.substr(14));
    }
    return -1;
}

inline std::string vantu() { return VANTU_BIN; }
inline std::string vantuIndex() { return VANTU_INDEX_BIN; }
inline std::string vantuFind() { return VANTU_FIND_BIN; }
inline std::string vantuPcr() { return VANTU_PCR_BIN; }
inline std::string vantuGuides() { return VANTU_GUIDES_BIN; }

// Builds an index of one text with the index builder; returns its base path.
inline std::string buildIndex(TempDir const & dir, std::string const & text, std::string const & name = "idx")
{
    writeFile(dir.file(name + ".fa"), ">text\n" + text + "\n");
    RunResult const built = run(vantuIndex() + " -f '" + dir.file(name + ".fa") + "' -i '" + dir.file(name) + "'");
    if (built.status != 0)
        ADD_FAILURE() << "index build failed: " << built.err;
    return dir.file(name);
}

}  // namespace testsupport

namespace testsupport {

// Where a vertex's string starts in the text: the position it is held by, or
// its first row's.
inline size_t textStart(SmallIndex const & small, TIndexIt const & it, uint64_t textPos = NO_TEXT_POS)
{
    return isHeldByPosition(textPos) ? textPos : seqan::indexSA(small.index)[seqan::value(it).range.i1];
}

// The letters an iterator has gone down by, in walking order (the text string reversed).
inline std::string walked(SmallIndex const & small, TIndexIt const & it, uint64_t textPos = NO_TEXT_POS)
{
    size_t const depth = seqan::value(it).repLen;
    if (depth == 0)
        return "";
    size_t const pos = textStart(small, it, textPos);
    std::string s = letters(seqan::infix(small.text, pos, pos + depth));
    return std::string(s.rbegin(), s.rend());
}

// The same for a candidate or an alignment state.
template <typename THolder>
std::string walkedOf(SmallIndex const & small, THolder const & holder)
{
    return walked(small, holder.indexIt, holder.textPos);
}

// A vertex however it is held: "@position" for one of one row, else its
// interval; with its depth and last letter.
inline std::string vertexKey(SmallIndex const & small, TIndexIt const & it, uint64_t textPos)
{
    auto const & v = seqan::value(it);
    std::ostringstream key;
    if (isOneRowVertex(it, textPos))
        key << "@" << textStart(small, it, textPos);
    else
        key << "[" << v.range.i1 << "," << v.range.i2 << ")";
    key << " " << v.repLen << " " << int(seqan::ordValue(v.lastChar));
    return key.str();
}

// Each candidate as its walked letters and mask, e.g. "ACG/7".
template <typename TCandidates>
std::vector<std::string> described(SmallIndex const & small, TCandidates const & candidates)
{
    std::vector<std::string> out;
    for (auto const & c : candidates)
        out.push_back(walkedOf(small, c) + "/" + std::to_string(c.firstErrMask));
    return out;
}

}  // namespace testsupport
