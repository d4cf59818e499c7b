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

#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>

#include <map>

#include "EditDistance.h"
#include "HitWriter.h"
#include "PatternHits.h"
#include "index/RecordTable.h"
#include "extend/AlignmentInFmi.h"
#include "filter/PatternFiltrer.h"
#include "index/IndexIntegrity.h"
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

// A folder of this process's own, small, so that listing it costs little.
inline std::string scratchFolder()
{
    return "/tmp/vantu-fuzz-" + std::to_string(getpid());
}

inline void removeScratchFiles()
{
    glob_t found;
    if (glob((scratchFolder() + "/*").c_str(), 0, nullptr, &found) == 0)
        for (size_t i = 0; i < found.gl_pathc; ++i)
            unlink(found.gl_pathv[i]);
    globfree(&found);
    rmdir(scratchFolder().c_str());
}

// A file of this process's own, written anew for each input; all are
// removed when the process ends.
inline std::string scratchPath(std::string const & name)
{
    static bool const made = mkdir(scratchFolder().c_str(), 0700) == 0 && std::atexit(removeScratchFiles) == 0;
    (void)made;
    return scratchFolder() + "/" + name;
}

inline void writeBytes(std::string const & path, uint8_t const * data, size_t size)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<char const *>(data), size);
}

inline std::string readBytes(std::string const & path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A fixed text: random letters with a repeat and a poly-A run.
inline TIndex & fuzzIndex()
{
    static seqan::String<seqan::Dna> text = [] {
        std::string letters;
        uint32_t x = 12345;
        for (int i = 0; i < 500; ++i)
        {
            x = x * 1103515245u + 12345u;
            letters += "ACGT"[(x >> 16) & 3];
        }
        letters += std::string(40, 'A') + letters.substr(100, 100);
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
    static std::string const path = scratchPath("reader.fa");
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<char const *>(data), size);
    uint16_t const k = size > 0 ? data[0] % 4 : 0;

    TIndex & index = fuzzIndex();
    TIndexIt root(index);
    std::string const text = lettersOf(seqan::indexText(index));
    size_t searched = 0;
    readSequenceFile(path.c_str(), [&](seqan::String<char> &, seqan::String<char> & letters) {
        if (searched++ >= 4 || seqan::length(letters) > 200 || seqan::length(letters) < k + 2u)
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
        size_t checked = 0;
        for (TOccurrence const & o : occurrences)
        {
            if (checked++ == 64)
                break;  // the first ones stand for the rest: a repetitive pattern has thousands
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

// ---------------------------------------------------------------- files and indexes

// A genome of three records, with a run of N, a repeat and a short plasmid,
// indexed once per process by the index builder. Its files, by suffix.
inline std::map<std::string, std::string> const & fuzzGenomeFiles()
{
    static std::map<std::string, std::string> const files = [] {
        std::string letters;
        uint32_t x = 777;
        for (int i = 0; i < 900; ++i)
        {
            x = x * 1103515245u + 12345u;
            letters += "ACGT"[(x >> 16) & 3];
        }
        std::string const fasta = ">chr1 first\n" + letters.substr(0, 400) + std::string(15, 'N') +
                                  letters.substr(400, 200) + "\n>chr2\n" + letters.substr(600, 250) +
                                  letters.substr(100, 60) + "\n>plasmid circular\n" + letters.substr(850) + "\n";
        std::string const folder = scratchFolder() + "-genome";
        std::string const command = "mkdir -p " + folder + " && printf '%s' '" + fasta + "' > " + folder +
                                    "/g.fa && " VANTU_INDEX_BIN " -f " + folder + "/g.fa -i " + folder +
                                    "/idx > /dev/null";
        require(std::system(command.c_str()) == 0, "the fuzz genome is indexed");
        std::map<std::string, std::string> found;
        DIR * listing = opendir(folder.c_str());
        require(listing != nullptr, "the fuzz genome's folder");
        while (dirent * entry = readdir(listing))
        {
            std::string const name = entry->d_name;
            if (name.rfind("idx.", 0) == 0)
                found[name.substr(3)] = readBytes(folder + "/" + name);
        }
        closedir(listing);
        std::system(("rm -rf " + folder).c_str());
        return found;
    }();
    return files;
}

// Writes the genome's index under a base path of this process; returns it.
inline std::string writeFuzzGenome(std::string const & name)
{
    std::string const base = scratchPath(name);
    for (auto const & file : fuzzGenomeFiles())
        std::ofstream(base + file.first, std::ios::binary | std::ios::trunc) << file.second;
    return base;
}

struct FuzzGenome
{
    TIndex index;
    RecordTable_s records;
    std::string text;  // as the index holds it
};

inline bool openFuzzGenome(FuzzGenome & genome, std::string const & base)
{
    if (!openCheckedIndex(genome.index, base) ||
        !loadRecordTable(genome.records, base, seqan::length(seqan::indexText(genome.index))))
        return false;
    genome.text = lettersOf(seqan::indexText(genome.index));
    return true;
}

// Every hit lies inside its record and its stretch is the text there (N over
// masked letters), within its distance of the searched letters, within k.
inline void checkHits(std::vector<Hit_s> const & hits, std::string const & pattern, FuzzGenome const & genome,
                      uint16_t k)
{
    for (Hit_s const & hit : hits)
    {
        require(hit.record < genome.records.records.size(), "a hit names a record");
        SequenceRecord_s const & record = genome.records.records[hit.record];
        require(hit.start <= hit.end && hit.end <= record.length, "a hit lies inside its record");
        std::string text = genome.text.substr(record.start + hit.start, hit.end - hit.start);
        for (MaskedRun_s const & run : genome.records.masked)
            for (uint64_t t = run.start; t < run.start + run.length; ++t)
                if (t >= record.start + hit.start && t < record.start + hit.end)
                    text[t - record.start - hit.start] = 'N';
        require(hit.stretch == (hit.strand == '-' ? reverseComplementLetters(text) : text), "a hit's stretch is the text");
        require(hit.distance <= k, "a hit is within k");
        require(testsupport::editDistance(hit.strand == '-' ? reverseComplementLetters(pattern) : pattern, text) <=
                    hit.distance,
                "a hit's distance reaches the edit distance");
    }
}

// ---------------------------------------------------------------- vantu-find's inputs

// The bytes as vantu-find's pattern file: each record read with a length
// limit, searched on both strands of the genome (k from the first byte),
// its hits checked and written in the format the second byte picks.
inline void findPatterns(uint8_t const * data, size_t size)
{
    static FuzzGenome genome;
    static bool const opened = openFuzzGenome(genome, writeFuzzGenome("find"));
    require(opened, "the fuzz genome opens");
    std::string const path = scratchPath("patterns");
    writeBytes(path, data, size);
    FindSettings_s settings;
    settings.k = size > 0 ? data[0] % 3 : 0;
    settings.maxHits = 200;
    HitFormat const format = size > 1 ? static_cast<HitFormat>(data[1] % 3) : HitFormat::Tsv;
    TIndexIt const root(genome.index);
    std::ostringstream out;
    HitWriter writer(format, out, genome.records, "vantu-find fuzz");
    size_t searched = 0;
    readSequenceFile(
        path.c_str(),
        [&](seqan::String<char> & id, seqan::String<char> & letters) {
            if (searched++ >= 4)
                return;
            seqan::String<seqan::Dna> const pattern = letters;
            std::vector<Hit_s> hits;
            try
            {
                findPatternHits(hits, pattern, root, genome.records, settings);
            }
            catch (TooManyOccurrencesError const &)
            {
                return;
            }
            checkHits(hits, lettersOf(pattern), genome, settings.k);
            writer.write(SearchedPattern_s{firstWord(seqan::toCString(id)), lettersOf(pattern), ""}, hits);
        },
        200);
    require(writer.finish(), "the hits are written");
}

// The bytes as BASE.records beside a text of 1,000 letters: refused, or a
// table whose records cover the text without gap and whose runs lie inside.
inline void recordTable(uint8_t const * data, size_t size)
{
    std::string const base = scratchPath("table");
    writeBytes(base + RECORD_TABLE_SUFFIX, data, size);
    uint64_t const textLength = 1000;
    RecordTable_s table;
    if (!loadRecordTable(table, base, textLength))
        return;
    uint64_t next = 0;
    for (SequenceRecord_s const & record : table.records)
    {
        require(record.start == next && record.length <= textLength - next, "records follow each other");
        require(!record.name.empty() && record.name.find_first_of(" \t\n\r") == std::string::npos, "names are words");
        next += record.length;
    }
    require(next == textLength, "records cover the text");
    for (MaskedRun_s const & run : table.masked)
        require(run.length > 0 && run.start < textLength && run.length <= textLength - run.start, "runs lie inside");
    for (uint64_t pos = 0; pos < textLength; pos += 37)
    {
        SequenceRecord_s const & record = table.records[recordAt(table, pos)];
        require(record.start <= pos && pos - record.start < record.length, "a position's record holds it");
        auto const runs = maskedRunsWithin(table, pos, pos + 50);
        require(runs.first <= runs.second && runs.second <= table.masked.size(), "runs within a stretch");
    }
}

// The bytes as BASE.sums of an intact index: whatever they say, the index
// opens only whole, and then searches as it should.
inline void sumsFile(uint8_t const * data, size_t size)
{
    static std::string const base = writeFuzzGenome("sums");
    writeBytes(base + ".sums", data, size);
    FuzzGenome genome;
    if (!openFuzzGenome(genome, base))
        return;
    std::vector<Hit_s> hits;
    FindSettings_s settings;
    findPatternHits(hits, seqan::String<seqan::Dna>(genome.text.substr(120, 30).c_str()), TIndexIt(genome.index),
                    genome.records, settings);
    require(!hits.empty(), "an intact index finds a piece of its text");
}

// The bytes change one file of the genome's index: the first byte picks the
// file, and whether the sums are removed or written anew over the change;
// the second how the rest goes in (over the start, appended, or the whole
// file). Whatever opens must search without a crash and print only true hits.
inline void indexFiles(uint8_t const * data, size_t size)
{
    static std::string const base = writeFuzzGenome("files");
    std::map<std::string, std::string> const & pristine = fuzzGenomeFiles();
    if (size < 2)
        return;
    std::vector<std::string> suffixes;
    for (auto const & file : pristine)
        if (file.first != ".sums")
            suffixes.push_back(file.first);
    std::string const & suffix = suffixes[data[0] % suffixes.size()];
    std::string content = pristine.at(suffix);
    std::string const bytes(reinterpret_cast<char const *>(data) + 2, size - 2);
    switch (data[1] % 4)
    {
    case 0: content.replace(0, std::min(bytes.size(), content.size()), bytes); break;
    case 1: content += bytes; break;
    case 2: content = bytes; break;
    default: content.resize(std::min<size_t>(content.size(), bytes.size())); break;
    }
    std::ofstream(base + suffix, std::ios::binary | std::ios::trunc) << content;
    std::remove((base + ".sums").c_str());
    if ((data[0] / 64) % 2)
        writeIndexChecksums(base);

    FuzzGenome genome;
    if (openFuzzGenome(genome, base))
    {
        FindSettings_s settings;
        settings.k = 1;
        settings.maxHits = 500;
        TIndexIt const root(genome.index);
        for (uint64_t at : {20, 380, 700})
        {
            if (at + 25 > genome.text.size())
                continue;
            std::string const pattern = genome.text.substr(at, 25);
            std::vector<Hit_s> hits;
            try
            {
                findPatternHits(hits, seqan::String<seqan::Dna>(pattern.c_str()), root, genome.records, settings);
            }
            catch (DamagedIndexError const &)
            {
                break;
            }
            catch (TooManyOccurrencesError const &)
            {
                continue;
            }
            checkHits(hits, pattern, genome, settings.k);
        }
    }
    // The next input starts from the intact index.
    std::ofstream(base + suffix, std::ios::binary | std::ios::trunc) << pristine.at(suffix);
    std::ofstream(base + ".sums", std::ios::binary | std::ios::trunc) << pristine.at(".sums");
}

// The bytes as the sequence file vantu-index reads: every record it takes
// goes into the record table, which reads back as written.
inline void indexSequenceFile(uint8_t const * data, size_t size)
{
    std::string const path = scratchPath("genome.fa");
    writeBytes(path, data, size);
    RecordTable_s table;
    uint64_t letters = 0;
    SequenceFileStatus const status = readSequenceFile(path.c_str(), [&](seqan::String<char> & id, seqan::String<char> & seq) {
        addRecord(table, seqan::toCString(id), seqan::begin(seq, seqan::Standard()), seqan::length(seq));
        letters += seqan::length(seq);
    });
    if (status != SequenceFileStatus::Ok || letters == 0)
        return;
    require(maskedLetterCount(table) <= letters, "masked letters are letters");
    bool const named = std::all_of(table.records.begin(), table.records.end(),
                                   [](SequenceRecord_s const & r) { return !r.name.empty(); });
    std::string const base = scratchPath("written");
    require(writeRecordTable(table, base + RECORD_TABLE_SUFFIX), "the table is written");
    RecordTable_s readBack;
    require(loadRecordTable(readBack, base, letters) == named, "a table of named records reads back");
    if (!named)
        return;
    require(readBack.records.size() == table.records.size() && readBack.masked.size() == table.masked.size(),
            "the table reads back whole");
    for (size_t r = 0; r < table.records.size(); ++r)
        require(readBack.records[r].name == table.records[r].name && readBack.records[r].length == table.records[r].length,
                "each record reads back");
}

}  // namespace fuzztargets
