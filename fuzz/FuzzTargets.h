// What the fuzzers exercise, shared by the libFuzzer entry points and the
// test that replays the inputs that once failed. Each aborts on a fault.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <tuple>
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
#include "extend/AlignmentInFmi.h"
#include "filter/PatternFiltrer.h"
#include "front/interfaceMainFonction.h"
#include "front/seqAlign.h"
#include "FuzzCheck.h"
#include "guides/GuideSearch.h"
#include "index/IndexOpening.h"
#include "index/IndexSums.h"
#include "index/RecordTable.h"
#include "output/HitWriter.h"
#include "output/PartialOutput.h"
#include "pcr/PcrRun.h"
#include "ProgramTargets.h"
#include "search/IndexSearch.h"
#include "search/OpenedIndex.h"
#include "search/PatternHits.h"
#include "segment/PatternSegment.h"

namespace fuzztargets {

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

// ---------------------------------------------------------------- the companion programs' options

// The bytes as a command line of vantu-find, vantu-pcr, vantu-guides or
// vantu-index (the first byte picks which): words separated by NUL bytes.
inline void programOptions(uint8_t const * data, size_t size)
{
    if (size == 0)
        return;
    std::vector<std::string> words(1);
    for (size_t i = 1; i < size && words.size() <= 32; ++i)
    {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back() += static_cast<char>(data[i]);
    }
    void (*const programs[])(std::vector<std::string> const &) = {findCommandLine, pcrCommandLine, guidesCommandLine,
                                                                  indexCommandLine};
    programs[data[0] % 4](words);
}

// ---------------------------------------------------------------- the fuzzers' own genome

// The genome the targets below index, as the fuzzers know it: each record's
// letters as its file holds them (N runs included), and whether it is circular.
struct OwnRecord_s
{
    std::string name;
    std::string letters;
    bool circular = false;
};

inline std::vector<OwnRecord_s> const & ownRecords()
{
    static std::vector<OwnRecord_s> const records = [] {
        std::string letters;
        uint32_t x = 4242;
        for (int i = 0; i < 1000; ++i)
        {
            x = x * 1103515245u + 12345u;
            letters += "ACGT"[(x >> 16) & 3];
        }
        return std::vector<OwnRecord_s>{
            {"chr1", letters.substr(0, 400) + std::string(15, 'N') + letters.substr(400, 200), false},
            {"chr2", letters.substr(600, 250) + letters.substr(100, 60), false},
            {"plasmid", letters.substr(850) + letters.substr(200, 30), true}};
    }();
    return records;
}

// The own genome's index files, by suffix, built once per process with
// these options of vantu-index (the plasmid is always circular).
inline std::map<std::string, std::string> const & ownIndexFiles(std::string const & options)
{
    static std::map<std::string, std::map<std::string, std::string> > built;
    auto const found = built.find(options);
    if (found != built.end())
        return found->second;
    std::string const folder = scratchFolder() + "-own";
    std::system(("rm -rf " + folder + " && mkdir -p " + folder).c_str());
    {
        std::ofstream fasta(folder + "/g.fa");
        for (OwnRecord_s const & record : ownRecords())
            fasta << '>' << record.name << '\n' << record.letters << '\n';
    }
    std::string const command = VANTU_INDEX_BIN " -f " + folder + "/g.fa -i " + folder +
                                "/idx --circular plasmid " + options + " > /dev/null";
    require(std::system(command.c_str()) == 0, "the own genome is indexed");
    std::map<std::string, std::string> & files = built[options];
    DIR * listing = opendir(folder.c_str());
    require(listing != nullptr, "the own genome's folder");
    while (dirent * entry = readdir(listing))
    {
        std::string const name = entry->d_name;
        if (name.rfind("idx.", 0) == 0)
            files[name.substr(3)] = readBytes(folder + "/" + name);
    }
    closedir(listing);
    std::system(("rm -rf " + folder).c_str());
    return files;
}

inline std::string writeIndexFiles(std::map<std::string, std::string> const & files, std::string const & name)
{
    std::string const base = scratchPath(name);
    for (auto const & file : files)
        std::ofstream(base + file.first, std::ios::binary | std::ios::trunc) << file.second;
    return base;
}

// The plus-strand letters of [start, end) of a record, across the origin of
// a circular one; false when they do not lie in it.
inline bool ownLetters(std::string & letters, OwnRecord_s const & record, uint64_t start, uint64_t end)
{
    uint64_t const n = record.letters.size();
    if (start > end || start >= n)
        return false;
    if (end <= n)
        letters = record.letters.substr(start, end - start);
    else if (record.circular && end - start <= n)
        letters = record.letters.substr(start) + record.letters.substr(0, end - n);
    else
        return false;
    return true;
}

// The genome letters an IUPAC letter stands for (U as T).
inline char const * basesOf(char letter)
{
    switch (letter)
    {
    case 'A': return "A";
    case 'C': return "C";
    case 'G': return "G";
    case 'T': case 'U': return "T";
    case 'R': return "AG";
    case 'Y': return "CT";
    case 'S': return "CG";
    case 'W': return "AT";
    case 'K': return "GT";
    case 'M': return "AC";
    case 'B': return "CGT";
    case 'D': return "AGT";
    case 'H': return "ACT";
    case 'V': return "ACG";
    case 'N': return "ACGT";
    default: return "";
    }
}

inline bool standsFor(char patternLetter, char textLetter)
{
    char const upper = static_cast<char>(std::toupper(static_cast<unsigned char>(patternLetter)));
    return textLetter != 'N' && std::strchr(basesOf(upper), textLetter) != nullptr && textLetter != '\0';
}

// The edit distance of a pattern (IUPAC letters, each matching its bases)
// and a stretch (a text N matching nothing).
inline size_t degenerateDistance(std::string const & pattern, std::string const & text)
{
    std::vector<size_t> row(text.size() + 1), next(text.size() + 1);
    for (size_t j = 0; j <= text.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= pattern.size(); ++i)
    {
        next[0] = i;
        for (size_t j = 1; j <= text.size(); ++j)
            next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + !standsFor(pattern[i - 1], text[j - 1])});
        row.swap(next);
    }
    return row[text.size()];
}

// A hit is true of the own genome: inside its record, its stretch the
// text there on its strand, its distance that stretch's edit distance from
// the searched letters, within k, and its CIGAR of their lengths.
inline void checkOwnHit(Hit_s const & hit, std::string const & pattern, std::vector<OwnRecord_s> const & records,
                        uint16_t k)
{
    require(hit.record < records.size(), "a hit names a record");
    std::string plus;
    require(ownLetters(plus, records[hit.record], hit.start, hit.end), "a hit lies inside its record");
    std::string const onStrand = hit.strand == '-' ? reverseComplementLetters(plus) : plus;
    require(hit.strand == '+' || hit.strand == '-', "a hit's strand");
    require(hit.stretch == onStrand, "a hit's stretch is the text");
    require(hit.distance <= k, "a hit is within k");
    require(degenerateDistance(pattern, onStrand) == hit.distance, "a hit's distance is its stretch's");
    size_t patternLetters = 0, textLetters = 0;
    for (CigarOp_s const & op : hit.cigar)
    {
        patternLetters += op.operation != 'D' ? op.count : 0;
        textLetters += op.operation != 'I' ? op.count : 0;
    }
    require(patternLetters == pattern.size() && textLetters == plus.size(), "a hit's CIGAR spans both");
}

// The records of the own genome as an index under base holds them, its
// text as BASE.txt holds it (a byte a letter, codes 0 to 3; '?' for any
// other byte), N over the runs its record table masks.
inline std::vector<OwnRecord_s> ownRecordsOf(std::string const & text)
{
    std::vector<OwnRecord_s> records = ownRecords();
    uint64_t at = 0;
    for (OwnRecord_s & record : records)
        for (char & letter : record.letters)
        {
            unsigned char const code = at < text.size() ? static_cast<unsigned char>(text[at]) : 255;
            ++at;
            if (letter != 'N')
                letter = code < 4 ? "ACGT"[code] : '?';
        }
    return records;
}

// ---------------------------------------------------------------- guides and PAMs

// Each row of a guide's sites is true of the own genome and of the rules:
// the PAM's letters, the two aligned strings, their counts within limits.
inline void checkOwnSite(GuideSite_s const & site, std::string const & guide, GuideRules_s const & rules,
                         std::vector<OwnRecord_s> const & records)
{
    require(site.record < records.size(), "a site names a record");
    std::string plus;
    require(ownLetters(plus, records[site.record], site.start, site.end), "a site lies inside its record");
    std::string const onStrand = site.strand == '-' ? reverseComplementLetters(plus) : plus;
    require((site.strand == '+' || site.strand == '-') && onStrand.size() > rules.pam.size(), "a site's strand and size");
    size_t const pamAt = rules.pamAfter ? onStrand.size() - rules.pam.size() : 0;
    std::string const pam = onStrand.substr(pamAt, rules.pam.size());
    std::string const stretch = rules.pamAfter ? onStrand.substr(0, pamAt) : onStrand.substr(rules.pam.size());
    require(site.pam == pam, "a site's PAM is the text");
    for (size_t i = 0; i < pam.size(); ++i)
        require(standsFor(rules.pam[i], pam[i]), "the PAM's letters match");
    require(site.guideAligned.size() == site.siteAligned.size() && !site.guideAligned.empty(), "aligned strings");
    std::string guideLetters, siteLetters;
    unsigned mismatches = 0, dnaBulges = 0, rnaBulges = 0;
    for (size_t i = 0; i < site.guideAligned.size(); ++i)
    {
        char const g = site.guideAligned[i], t = site.siteAligned[i];
        require(g != '-' || t != '-', "no column of two gaps");
        dnaBulges += g == '-';
        rnaBulges += t == '-';
        if (g != '-')
            guideLetters += g;
        if (t != '-')
            siteLetters += static_cast<char>(std::toupper(static_cast<unsigned char>(t)));
        if (g != '-' && t != '-')
        {
            bool const mismatch = g != static_cast<char>(std::toupper(static_cast<unsigned char>(t))) || t == 'n';
            require(mismatch == (std::islower(static_cast<unsigned char>(t)) != 0), "mismatches in lower case");
            mismatches += mismatch;
        }
    }
    require(site.guideAligned.front() != '-' && site.siteAligned.front() != '-' && site.guideAligned.back() != '-' &&
                site.siteAligned.back() != '-',
            "bulges are interior");
    require(guideLetters == guide && siteLetters == stretch, "the aligned strings are the guide and the stretch");
    require(mismatches == site.mismatches && dnaBulges == site.dnaBulges && rnaBulges == site.rnaBulges,
            "a site's counts are its alignment's");
    require(mismatches <= rules.mismatches && dnaBulges <= rules.dnaBulges && rnaBulges <= rules.rnaBulges,
            "a site within the limits");
}

inline bool sameSites(std::vector<GuideSite_s> const & a, std::vector<GuideSite_s> const & b)
{
    auto const key = [](GuideSite_s const & s) {
        return std::make_tuple(s.record, s.start, s.end, s.strand, s.pam, s.mismatches, s.dnaBulges, s.rnaBulges,
                               s.guideAligned, s.siteAligned);
    };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](GuideSite_s const & x, GuideSite_s const & y) { return key(x) == key(y); });
}

// The index of the own genome with the backward-read table, opened with it
// and without: both must find the same sites.
struct OwnGuideIndex_s
{
    OpenedIndex_s both;
    OpenedIndex_s forward;
};

// Searches each guide (at most three) in both openings of an index whose
// text the fuzzer knows; every site checked. False when the search found
// the index damaged.
inline bool searchOwnGuides(std::vector<std::string> const & guides, GuideRules_s const & rules,
                            OpenedIndex_s const & both, OpenedIndex_s const & forward,
                            std::vector<OwnRecord_s> const & records, std::vector<GuideSite_s> * found = nullptr)
{
    for (size_t g = 0; g < guides.size() && g < 3; ++g)
    {
        std::vector<GuideSite_s> fromBoth, fromForward;
        try
        {
            findGuideSites(fromBoth, guides[g], rules, both, 0);
            findGuideSites(fromForward, guides[g], rules, forward, 0);
        }
        catch (DamagedIndexError const &)
        {
            return false;
        }
        catch (TooManyOccurrencesError const &)
        {
            continue;
        }
        for (GuideSite_s const & site : fromBoth)
            checkOwnSite(site, guides[g], rules, records);
        require(sameSites(fromBoth, fromForward), "both walks and one find the same sites");
        if (found != nullptr)
            found->insert(found->end(), fromBoth.begin(), fromBoth.end());
    }
    return true;
}

// The bytes as a guide search: the first picks the mismatches, the second
// the bulges and the PAM's side, the first line after them the PAM (as
// --pam takes it), the rest the guide file (as vantu-guides reads it).
inline void guides(uint8_t const * data, size_t size)
{
    static std::string const base = writeIndexFiles(ownIndexFiles("--reverse"), "guides");
    static OwnGuideIndex_s opened;
    static bool const ready = [] {
        openIndex(opened.both, base, true);
        openIndex(opened.forward, base, false);
        return opened.both.hasReverse && !opened.forward.hasReverse;
    }();
    require(ready, "the table read backward opens");
    if (size < 2)
        return;
    GuideRules_s rules;
    rules.mismatches = data[0] % 5;
    rules.dnaBulges = data[1] % 3;
    rules.rnaBulges = (data[1] / 3) % 3;
    rules.pamAfter = (data[1] / 9) % 2 == 0;
    rules.maxSites = 2000;
    std::string const rest(reinterpret_cast<char const *>(data) + 2, size - 2);
    size_t const lineEnd = std::min(rest.find('\n'), rest.size());
    rules.pam = rest.substr(0, lineEnd);
    for (char & letter : rules.pam)
        letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (!pamProblem(rules.pam).empty())
        return;
    require(!rules.pam.empty() && rules.pam.size() <= LONGEST_PAM, "a PAM taken is of 1 to the longest letters");
    for (char letter : rules.pam)
        require(basesOf(letter)[0] != '\0', "a PAM taken is of IUPAC letters");
    std::string const path = scratchPath("guides.fa");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << rest.substr(std::min(lineEnd + 1, rest.size()));
    std::vector<std::string> letters;
    try
    {
        for (auto const & guide : readGuideFile(path.c_str()))
        {
            require(guide.second.size() >= SHORTEST_GUIDE && guide.second.size() <= LONGEST_GUIDE &&
                        guide.second.find_first_not_of("ACGT") == std::string::npos,
                    "a guide read is of A, C, G and T, of a length searched");
            letters.push_back(guide.second);
        }
    }
    catch (InputError const & refused)
    {
        require(refused.what()[0] != '\0', "a refused guide file says why");
        return;
    }
    require(searchOwnGuides(letters, rules, opened.both, opened.forward, ownRecords()), "an intact index searches");
}

// ---------------------------------------------------------------- primer pairs

// A product is true of the own genome: its two sites, each its primer's
// hit within k, facing each other at its ends, its length within bounds.
inline void checkOwnProduct(Product_s const & product, PrimerPair_s const & pair, SiteSettings_s const & settings,
                            std::vector<OwnRecord_s> const & records)
{
    require(product.left.hit.strand == '+' && product.right.hit.strand == '-', "a product's sites face each other");
    require(product.left.hit.record == product.record && product.right.hit.record == product.record,
            "a product's sites lie in its record");
    for (PrimerSite_s const * site : {&product.left, &product.right})
    {
        std::string const & primer = site->forward ? pair.forward : pair.reverse;
        checkOwnHit(site->hit, primer, records, settings.k);
        std::string const & stretch = site->hit.stretch;  // read as the primer
        require(settings.threePrime <= std::min(primer.size(), stretch.size()), "the 3' rule fits the site");
        for (size_t i = 1; i <= settings.threePrime; ++i)
            require(standsFor(primer[primer.size() - i], stretch[stretch.size() - i]), "the 3' letters match");
    }
    OwnRecord_s const & record = records[product.record];
    // Across the origin the right site may lie at the record's start, in record coordinates.
    bool const wrapped = record.circular && product.end == product.right.hit.end + record.letters.size();
    require(product.start == product.left.hit.start && (product.end == product.right.hit.end || wrapped) &&
                product.start <= product.end,
            "a product spans its sites (around the origin, its end past the record's length)");
    require(product.length() >= pair.minLength && product.length() <= pair.maxLength, "a product within its bounds");
    std::string letters;
    require(ownLetters(letters, record, product.start, product.end), "a product lies in its record");
}

// The bytes as vantu-pcr's primer-pair file (the first byte picks k and
// the 3' rule): the pairs it takes are searched in the own genome, every
// product checked against its text.
inline void primerPairs(uint8_t const * data, size_t size)
{
    static std::string const base = writeIndexFiles(ownIndexFiles(""), "pcr");
    static OpenedIndex_s searched;
    static IndexSearcher searcher = [] {
        openIndex(searched, base);
        return IndexSearcher(searched);
    }();
    if (size == 0)
        return;
    std::string const path = scratchPath("pairs.tsv");
    writeBytes(path, data + 1, size - 1);
    PcrOptions_s options;
    options.pairsPath = path.c_str();
    options.sites.k = data[0] % 3;
    options.sites.threePrime = (data[0] / 3) % 4;
    options.sites.maxHits = 300;
    options.minLength = 10;
    options.maxLength = 700;
    std::vector<PrimerPair_s> pairs;
    try
    {
        pairs = readPairs(options);
    }
    catch (ProgramError const & refused)
    {
        require(refused.what()[0] != '\0', "a refused pair file says why");
        return;
    }
    for (size_t p = 0; p < pairs.size() && p < 3; ++p)
    {
        PrimerPair_s const & pair = pairs[p];
        require(!pair.name.empty() && !pair.forward.empty() && !pair.reverse.empty() &&
                    pair.minLength <= pair.maxLength,
                "a pair taken is whole");
        if (pair.forward.size() > 200 || pair.reverse.size() > 200)
            continue;
        searcher.prepare(pair.forward.size(), options.sites.k);
        searcher.prepare(pair.reverse.size(), options.sites.k);
        PairResult_s result;
        try
        {
            searcher.findPairProducts(result, pair, options.sites, true, 0);
        }
        catch (TooManyOccurrencesError const &)
        {
            continue;
        }
        require(result.letters.size() == result.products.size(), "each product's letters");
        for (size_t i = 0; i < result.products.size() && i < 50; ++i)
        {
            checkOwnProduct(result.products[i], pair, options.sites, ownRecords());
            std::string letters;
            ownLetters(letters, ownRecords()[result.products[i].record], result.products[i].start,
                       result.products[i].end);
            require(result.letters[i] == letters, "a product's letters are the text");
        }
    }
}

// ---------------------------------------------------------------- shard manifest and --merge

// The own genome in two shards (chr1; chr2 and the plasmid).
inline std::map<std::string, std::string> const & ownShardFiles()
{
    return ownIndexFiles("--shard-size 700");
}

// Replaces "@N" (N a digit) in a manifest with the identity of shard N's
// sums, so that the fuzzer reaches what follows that check.
inline std::string withShardIdentities(std::string text, std::string const & base)
{
    for (size_t at = text.find('@'); at != std::string::npos && at + 1 < text.size(); at = text.find('@', at + 1))
        if (text[at + 1] >= '1' && text[at + 1] <= '3')
            text.replace(at, 2, fileIdentity(shardBase(base, static_cast<size_t>(text[at + 1] - '0')) + ".sums"));
    return text;
}

// Searches a few stretches of the own genome through an index opened as
// the module opens it: every hit checked against the own text.
inline void searchOwnGenome(WholeIndex const & opened)
{
    // A manifest of its first shards only is an index of their records.
    size_t const records = opened.records().records.size();
    require(records >= 1 && records <= ownRecords().size(), "an index opened has the genome's records");
    for (size_t r = 0; r < records; ++r)
        require(opened.records().records[r].name == ownRecords()[r].name &&
                    opened.records().records[r].length == ownRecords()[r].letters.size(),
                "each record as indexed");
    FindSettings_s settings;
    settings.k = 1;
    settings.maxHits = 500;
    for (auto const & piece : {std::make_pair(0, 390), std::make_pair(1, 280), std::make_pair(2, 160)})
    {
        if (static_cast<size_t>(piece.first) >= records)
            break;
        OwnRecord_s const & record = ownRecords()[static_cast<size_t>(piece.first)];
        std::string const pattern =
            (record.letters + record.letters).substr(static_cast<size_t>(piece.second), 25);
        PreparedPattern_s prepared;
        preparePattern(prepared, "p", pattern.data(), pattern.size(), "", PatternLimits_s{settings.k, 256, false});
        std::vector<Hit_s> hits;
        opened.findHits(hits, prepared, settings);
        require(!hits.empty(), "a piece of the genome is found");
        for (Hit_s const & hit : hits)
            checkOwnHit(hit, pattern, ownRecords(), settings.k);
    }
}

// The bytes as BASE.shards of the own genome's two shards; "@1" and "@2"
// stand for the shards' sums identities, and unless the first byte is odd
// the manifest's own sum is added at its end. What opens must be the genome.
inline void shardManifest(uint8_t const * data, size_t size)
{
    static std::string const base = writeIndexFiles(ownShardFiles(), "shards");
    if (size == 0)
        return;
    std::string manifest = withShardIdentities(std::string(reinterpret_cast<char const *>(data) + 1, size - 1), base);
    if (data[0] % 2 == 0)
    {
        IdentityHash sum;
        sum.add(manifest);
        manifest += "#sum\t" + sum.text() + "\n";
    }
    std::ofstream(base + SHARD_MANIFEST_SUFFIX, std::ios::binary | std::ios::trunc) << manifest;
    IndexShards_s shards;
    std::string cause;
    bool const described = describeIndexShards(shards, base, cause);
    require(described || !cause.empty(), "a refused manifest says why");
    try
    {
        WholeIndex const opened(base);
        require(described, "what opens is described");
        searchOwnGenome(opened);
    }
    catch (ProgramError const & refused)
    {
        require(refused.what()[0] != '\0', "a refused index says why");
    }
}

// The bytes as partial outputs of a share of the own genome's sharded
// index: sections ended by "#end" lines, each given its sum; "@I" stands
// for the index's identity. Whatever merges lies within the records and k.
inline void mergeReader(uint8_t const * data, size_t size)
{
    static std::string const base = writeIndexFiles(ownShardFiles(), "merge");
    static IndexShards_s const shards = describeIndex(base);
    std::string text(reinterpret_cast<char const *>(data), size);
    for (size_t at = text.find("@I"); at != std::string::npos; at = text.find("@I", at + 1))
        text.replace(at, 2, shards.identity);
    std::string summed;
    size_t from = 0;
    while (from < text.size())
    {
        size_t const end = text.find("#end\n", from);
        std::string const section = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        IdentityHash sum;
        sum.add(section);
        summed += section + (end == std::string::npos ? "" : "#end\t" + sum.text() + "\n");
        from = end == std::string::npos ? text.size() : end + 5;
    }
    std::string const path = scratchPath("partial");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << summed;
    std::vector<PartialSection_s> sections;
    std::string cause;
    if (!findPartialSections({path}, sections, cause) ||
        !checkSectionsWhole(sections, shards.identity, shards.shardRecords, cause))
    {
        require(!cause.empty(), "a refused partial output says why");
        return;
    }
    uint16_t const k = sections.front().run.k;
    uint64_t expected = sections.front().run.patterns;
    uint64_t merged = 0;
    bool const whole = mergePartialSections(
        sections, shards.records, shards.shardRecords,
        [&](SearchedPattern_s const &, std::vector<Hit_s> const & hits) {
            ++merged;
            for (Hit_s const & hit : hits)
            {
                require(hit.record < ownRecords().size(), "a merged hit names a record");
                std::string letters;
                require(ownLetters(letters, ownRecords()[hit.record], hit.start, hit.end), "a merged hit lies in its record");
                require(hit.distance <= k, "a merged hit within k");
            }
        },
        cause);
    require(whole ? merged == expected : !cause.empty(), "a merge gives every pattern, or says why not");
}

// ---------------------------------------------------------------- doctored indexes

// A row as a line, to compare the rows of two searches.
inline std::string rowLine(Hit_s const & hit)
{
    return std::to_string(hit.record) + ' ' + std::to_string(hit.start) + ' ' + std::to_string(hit.end) + ' ' +
           hit.strand + ' ' + std::to_string(hit.distance) + ' ' + hit.stretch;
}

// Every search of the programs on an index, as they search it: vantu-find's
// hits of stretches cut from the genome, vantu-pcr's products of a pair
// cut from it and vantu-guides' sites (with the backward-read table and
// without), each row checked against the text the fuzzer wrote and
// appended to rows. False when a search found the index damaged.
inline bool searchEveryWay(std::string const & base, std::vector<OwnRecord_s> const & records,
                           std::vector<std::string> & rows)
{
    OpenedIndex_s both, forward;
    try
    {
        openIndex(both, base, true);
        openIndex(forward, base, false);
    }
    catch (ProgramError const & refused)
    {
        require(refused.what()[0] != '\0', "a refused index says why");
        return false;
    }
    try
    {
        IndexSearcher searcher(forward);
        FindSettings_s settings;
        settings.k = 2;
        settings.maxHits = 500;
        searcher.prepare(25, settings.k);
        for (auto const & piece : {std::make_pair(0, 20), std::make_pair(0, 377), std::make_pair(1, 100),
                                   std::make_pair(2, 170)})
        {
            OwnRecord_s const & record = ownRecords()[static_cast<size_t>(piece.first)];
            std::string const pattern = (record.letters + record.letters).substr(static_cast<size_t>(piece.second), 25);
            std::vector<Hit_s> hits;
            searcher.findHits(hits, {seqan::String<seqan::Dna>(pattern.c_str())}, settings);
            rows.push_back("find " + pattern);
            for (Hit_s const & hit : hits)
            {
                checkOwnHit(hit, pattern, records, settings.k);
                rows.push_back(rowLine(hit));
            }
        }
        PrimerPair_s pair{"pair", ownRecords()[0].letters.substr(30, 20),
                          reverseComplementLetters(ownRecords()[0].letters.substr(300, 20)), 10, 700};
        SiteSettings_s sites;
        sites.k = 2;
        searcher.prepare(20, sites.k);
        PairResult_s result;
        searcher.findPairProducts(result, pair, sites, false, 0);
        rows.push_back("pcr");
        for (Product_s const & product : result.products)
        {
            checkOwnProduct(product, pair, sites, records);
            rows.push_back(rowLine(product.left.hit) + " .. " + rowLine(product.right.hit));
        }
    }
    catch (DamagedIndexError const &)
    {
        return false;
    }
    catch (TooManyOccurrencesError const &)
    {
        rows.push_back("too many");
    }
    GuideRules_s rules;
    rules.mismatches = 3;
    rules.dnaBulges = 1;
    rules.rnaBulges = 1;
    rules.maxSites = 2000;
    std::string const guide = ownRecords()[1].letters.substr(57, 20);  // before an AGG
    std::vector<GuideSite_s> sites;
    if (!searchOwnGuides({guide}, rules, both, forward, records, &sites))
        return false;
    rows.push_back("guides");
    for (GuideSite_s const & site : sites)
        rows.push_back(std::to_string(site.record) + ' ' + std::to_string(site.start) + ' ' + std::to_string(site.end) +
                       ' ' + site.strand + ' ' + site.guideAligned + ' ' + site.siteAligned);
    return true;
}

// Changes one file of an index of the own genome (the first byte picks
// which, the second how the rest goes in, as indexFiles does) and its sums:
// with `forged`, sums written anew over the change and marked checked
// whatever the structures hold; else removed, kept, or written anew as
// vantu-index writes them (the first byte's top bits).
inline void doctoredIndex(uint8_t const * data, size_t size, bool forged, bool backwardOnly)
{
    static std::map<std::string, std::string> const & pristine = ownIndexFiles("--reverse");
    static std::string const base = writeIndexFiles(pristine, backwardOnly ? "backward" : "forged");
    static std::vector<std::string> const intactRows = [] {
        std::vector<std::string> rows;
        require(searchEveryWay(base, ownRecords(), rows), "the intact index searches");
        return rows;
    }();
    if (size < 2)
        return;
    std::vector<std::string> suffixes;
    for (auto const & file : pristine)
        if (file.first != ".sums" && file.first != RECORD_TABLE_SUFFIX &&
            (!backwardOnly || file.first.rfind(".rev.", 0) == 0))
            suffixes.push_back(file.first);
    std::string const & suffix = suffixes[data[0] % suffixes.size()];
    std::string content = pristine.at(suffix);
    std::string const bytes(reinterpret_cast<char const *>(data) + 2, size - 2);
    switch (data[1] % 4)
    {
    case 0: content.replace(0, std::min(bytes.size(), content.size()), bytes); break;
    case 1: content.replace(content.size() - std::min(bytes.size(), content.size()), std::string::npos, bytes); break;
    case 2: content = bytes; break;
    default: content.resize(std::min<size_t>(content.size(), bytes.size())); break;
    }
    std::ofstream(base + suffix, std::ios::binary | std::ios::trunc) << content;
    unsigned const sums = forged ? 3 : (data[0] / 64) % 3;
    if (sums == 0)
        std::remove((base + ".sums").c_str());
    if (sums >= 2)
        require(writeIndexChecksums(base), "the sums are written");
    if (sums == 3)
    {
        std::string lines = readBytes(base + ".sums");
        size_t const firstEnd = lines.find('\n');
        if (lines.compare(0, firstEnd, "#xxh3-64 chunks") == 0)
            lines.insert(firstEnd, " checked");
        std::ofstream(base + ".sums", std::ios::binary | std::ios::trunc) << lines;
    }
    std::string const text = readBytes(base + ".txt");
    std::vector<std::string> rows;
    bool const searched = searchEveryWay(base, ownRecordsOf(text), rows);
    // Over the text as it was, damage to the other files may end a search,
    // never cost it a row or add one.
    if (searched && text == pristine.at(".txt"))
        require(rows == intactRows, "an index that searches over its own text finds the intact index's rows");
    // The next input starts from the intact index.
    std::ofstream(base + suffix, std::ios::binary | std::ios::trunc) << pristine.at(suffix);
    std::ofstream(base + ".sums", std::ios::binary | std::ios::trunc) << pristine.at(".sums");
}

// Any file of the index changed, its sums forged to say it was checked.
inline void forgedSums(uint8_t const * data, size_t size)
{
    doctoredIndex(data, size, true, false);
}

// The backward-read table changed, its sums removed, kept or written anew.
inline void backwardTable(uint8_t const * data, size_t size)
{
    doctoredIndex(data, size, false, true);
}

}  // namespace fuzztargets
