/*
 * Writes the hits of one shard for one chunk of patterns as a text section, and merges such
 * sections again. PartialWriter puts out a header line, a P line for each pattern with its H lines
 * below it, and an end line with a hash of what came before. Reading takes three steps in order:
 * findPartialSections checks the sums and notes where sections start, checkSectionsWhole sorts
 * them and makes sure they form one complete search, and mergePartialSections walks the shards of
 * each chunk in step, relying on that order. Failures in reading come back as false with a cause.
 */
#include "output/PartialOutput.h"

#include "search/Limits.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <tuple>

namespace {

std::string const HEADER_MARK = "#vantu-find-partial";
std::string const END_MARK = "#end\t";
// The IUPAC nucleotide letters in upper case, without U; a pattern line with any other letter is
// refused.
char const PATTERN_LETTERS[] = "ACGTRYSWKMBDHVN";
uint64_t const MOST_CHUNKS = 1000000;
uint64_t const MOST_SHARDS = 1000000;

// Lower case only; identities are later compared as plain text.
bool isHexIdentity(std::string const & text)
{
    return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Keeps free text inside one field of one line, which a tab or line end would split. The backslash
// is escaped too, so that a backslash followed by t does not come back as a tab.
std::string escaped(std::string const & text)
{
    std::string out;
    for (char c : text)
    {
        switch (c)
        {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

// Undoes escaped(). A backslash at the end, or before a letter that escaped() does not use, makes
// it fail, and out then holds only the part read so far.
bool unescaped(std::string const & text, std::string & out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\\')
        {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return false;
        switch (text[i])
        {
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: return false;
        }
    }
    return true;
}

// Empty fields are kept, the last one too: a P line without qualities ends in a tab and still has
// its five fields.
std::vector<std::string> tabFields(std::string const & line)
{
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
        fields.push_back(line.substr(from, tab - from));
    fields.push_back(line.substr(from));
    return fields;
}

// Keys and values alternate in the order parseHeader expects, so the two must change together.
// first and end follow from the other numbers; they are written so that the reader can compare
// them with its own result.
std::string headerLine(PartialRun_s const & run, uint64_t shard, uint64_t chunk)
{
    auto const range = chunkPatterns(run.patterns, run.chunks, chunk);
    return HEADER_MARK + "\t1\tindex\t" + run.index + "\tshards\t" + std::to_string(run.shards) + "\tshard\t" +
           std::to_string(shard) + "\tpatterns\t" + std::to_string(run.patterns) + "\tpattern-set\t" +
           run.patternSet + "\tchunks\t" + std::to_string(run.chunks) + "\tchunk\t" + std::to_string(chunk) +
           "\tfirst\t" + std::to_string(range.first) + "\tend\t" + std::to_string(range.second) + "\tk\t" +
           std::to_string(run.k) + "\tstrand\t" + run.strand + "\tall\t" + (run.all ? "1" : "0") + "\tcommand\t" +
           escaped(run.command);
}

// A section's header line, checked field by field.
bool parseHeader(std::string const & line, PartialSection_s & section)
{
    std::vector<std::string> const fields = tabFields(line);
    static char const * const keys[] = {"index", "shards", "shard", "patterns", "pattern-set", "chunks", "chunk",
                                        "first", "end", "k", "strand", "all", "command"};
    size_t const keyCount = sizeof keys / sizeof keys[0];
    // The mark, the 1 and 13 pairs of key and value make 28 fields. The count is tested first, as
    // the lookups below index without a check.
    if (fields.size() != 2 + 2 * keyCount || fields[0] != HEADER_MARK || fields[1] != "1")
        return false;
    for (size_t i = 0; i < keyCount; ++i)
        if (fields[2 + 2 * i] != keys[i])
            return false;
    // Each value follows its key: fields[3] for index, fields[5] for shards, up to fields[27] for
    // command.
    auto value = [&](size_t key) -> std::string const & { return fields[3 + 2 * key]; };
    PartialRun_s & run = section.run;
    uint64_t k = 0;
    run.index = value(0);
    run.patternSet = value(4);
    run.strand = value(10);
    // k is read in 64 bits and held to MOST_EDITS before it is narrowed to 16 bits below.
    bool const parsed = isHexIdentity(run.index) && parseCount(value(1), run.shards) &&
                        parseCount(value(2), section.shard) && parseCount(value(3), run.patterns) &&
                        isHexIdentity(run.patternSet) && parseCount(value(5), run.chunks) &&
                        parseCount(value(6), section.chunk) && parseCount(value(7), section.firstPattern) &&
                        parseCount(value(8), section.endPattern) && parseCount(value(9), k) && k <= MOST_EDITS &&
                        (run.strand == "both" || run.strand == "plus" || run.strand == "minus") &&
                        (value(11) == "0" || value(11) == "1") && unescaped(value(12), run.command);
    // Shards and chunks count from 1. Zero chunks must be refused before chunkPatterns is called,
    // since it divides by them.
    if (!parsed || run.shards == 0 || run.shards > MOST_SHARDS || section.shard == 0 || section.shard > run.shards ||
        run.chunks == 0 || run.chunks > MOST_CHUNKS || section.chunk == 0 || section.chunk > run.chunks)
        return false;
    run.k = static_cast<uint16_t>(k);
    run.all = value(11) == "1";
    return chunkPatterns(run.patterns, run.chunks, section.chunk) ==
           std::make_pair(section.firstPattern, section.endPattern);
}

std::string sectionName(PartialSection_s const & section)
{
    return "the partial output " + section.path + " (shard " + std::to_string(section.shard) + ", chunk " +
           std::to_string(section.chunk) + ")";
}

// The command is left out, so sections whose command lines differ can still be merged.
bool sameSearch(PartialRun_s const & a, PartialRun_s const & b)
{
    return std::tie(a.index, a.shards, a.patterns, a.patternSet, a.chunks, a.k, a.strand, a.all) ==
           std::tie(b.index, b.shards, b.patterns, b.patternSet, b.chunks, b.k, b.strand, b.all);
}

// What differs between two searches, said for a user.
std::string searchDifference(PartialRun_s const & a, PartialRun_s const & b)
{
    // Meant for runs that sameSearch tells apart: the last return takes it that only all is left
    // to differ. Where several things differ, the first one tested is named.
    if (a.index != b.index || a.shards != b.shards)
        return "another index";
    if (a.patternSet != b.patternSet || a.patterns != b.patterns)
        return "other patterns";
    if (a.chunks != b.chunks)
        return "the patterns cut into " + std::to_string(a.chunks) + " chunks, not " + std::to_string(b.chunks);
    if (a.k != b.k)
        return "k " + std::to_string(a.k) + ", not " + std::to_string(b.k);
    if (a.strand != b.strand)
        return "--strand " + a.strand + ", not " + b.strand;
    return std::string(a.all ? "" : "no ") + "--all";
}

bool parseCigar(std::string const & text, std::vector<CigarOp_s> & cigar, uint64_t & textLetters,
                uint64_t & patternLetters)
{
    cigar.clear();
    textLetters = patternLetters = 0;
    for (size_t i = 0; i < text.size();)
    {
        size_t digits = i;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
            ++digits;
        uint64_t count = 0;
        // Refuses an operation without a count, a count without an operation, and a count of zero.
        // At most nine digits keep the count within the 32 bits it is cast to.
        if (digits == i || digits == text.size() || digits - i > 9 || !parseCount(text.substr(i, digits - i), count) ||
            count == 0)
            return false;
        char const operation = text[digits];
        if (operation != 'M' && operation != 'I' && operation != 'D')
            return false;
        cigar.push_back(CigarOp_s{operation, static_cast<uint32_t>(count)});
        textLetters += operation != 'I' ? count : 0;
        patternLetters += operation != 'D' ? count : 0;
        i = digits + 1;
    }
    return !cigar.empty();
}

// One shard's section read in step with the others of its chunk.
struct SectionReader
{
    PartialSection_s const * section = nullptr;
    std::ifstream in;
    std::string line;  // the next line, read ahead
    // The last hit accepted for the current pattern, meaningful only while anyHit is set; parseHit
    // checks the order against it.
    Hit_s previous;
    bool anyHit = false;

    bool next() { return static_cast<bool>(std::getline(in, line)); }
};

}  // namespace

// Patterns count from 0 and the range is half open. 10 patterns in 3 chunks have the bounds 0, 3,
// 6 and 10, so neighbours meet without gap or overlap. With more chunks than patterns some are
// empty: 2 patterns in 3 chunks give 0 to 0, 0 to 1 and 1 to 2.
std::pair<uint64_t, uint64_t> chunkPatterns(uint64_t patterns, uint64_t chunks, uint64_t chunk)
{
    // In 128 bits: patterns * chunk may pass 2^64.
    auto bound = [&](uint64_t c) {
        return static_cast<uint64_t>(static_cast<unsigned __int128>(patterns) * c / chunks);
    };
    return {bound(chunk - 1), bound(chunk)};
}

PartialWriter::PartialWriter(std::ostream & out, PartialRun_s const & run, uint64_t shard, uint64_t chunk)
    : out_(out)
{
    put(headerLine(run, shard, chunk) + '\n');
}

// Hashes the line with its newline, the same bytes findPartialSections adds up. The header goes
// through here as well, so the sum covers it.
void PartialWriter::put(std::string const & line)
{
    hash_.add(line);
    out_ << line;
}

// A pattern without hits still gets its P line, as the merge expects one from each shard. Patterns
// must be written in rising order from the chunk's first number, with none left out.
void PartialWriter::write(uint64_t number, SearchedPattern_s const & pattern, std::vector<Hit_s> const & hits,
                          uint64_t firstRecord)
{
    put("P\t" + std::to_string(number) + '\t' + escaped(pattern.name) + '\t' + pattern.letters + '\t' +
        pattern.qualities + '\n');
    for (Hit_s const & hit : hits)
    {
        // hit.record counts within the shard, and firstRecord moves it to the whole index: record
        // 3 of a shard that starts at 100 is written as 103.
        line_ = "H\t" + std::to_string(firstRecord + hit.record) + '\t' + std::to_string(hit.start) + '\t' +
                std::to_string(hit.end) + '\t' + hit.strand + '\t' + std::to_string(hit.distance) + '\t' +
                hit.stretch + '\t' + cigarText(hit.cigar) + '\n';
        put(line_);
    }
}

// Must be called after the last pattern: without the end line a reader takes the section for cut
// short. The sum does not cover this line itself.
void PartialWriter::finish()
{
    out_ << END_MARK << hash_.text() << '\n';
}

bool findPartialSections(std::vector<std::string> const & paths, std::vector<PartialSection_s> & sections,
                         std::string & cause)
{
    sections.clear();
    IdentityHash hash;
    for (std::string const & path : paths)
    {
        // Binary, so that offsets added up from line lengths match the bytes in the file.
        std::ifstream in(path, std::ios::binary);
        if (!in)
        {
            cause = "cannot read the partial output " + path;
            return false;
        }
        bool inSection = false;
        uint64_t offset = 0, lineNumber = 0;
        // offset is where the current line starts, with one byte added for the newline that
        // getline drops. The step also runs after the continue below.
        for (std::string line; std::getline(in, line); offset += line.size() + 1)
        {
            ++lineNumber;
            std::string const where = "the partial output " + path + ", line " + std::to_string(lineNumber);
            if (!inSection)
            {
                PartialSection_s section;
                section.path = path;
                section.offset = offset;
                if (!parseHeader(line, section))
                {
                    cause = where + ": not the start of a section of a partial output of vantu-find";
                    return false;
                }
                sections.push_back(section);
                // The header line goes on to hash.add below, since the writer's sum begins with
                // it.
                hash.restart();
                inSection = true;
            }
            else if (line.compare(0, END_MARK.size(), END_MARK) == 0)
            {
                if (line.substr(END_MARK.size()) != hash.text())
                {
                    cause = where + ": the section's sum does not match: the file is damaged";
                    return false;
                }
                // One file may hold several sections in a row, so the next line, if any, must be a
                // header again.
                inSection = false;
                continue;
            }
            hash.add(line);
            hash.add("\n", 1);
        }
        // getline stops in the same way at the end of the file and on an error, so the reason is
        // sorted out here. The path of the last section shows whether this file added one, even
        // when earlier files did.
        if (in.bad() || inSection || sections.empty() || sections.back().path != path)
        {
            cause = "the partial output " + path +
                    (in.bad()     ? " cannot be read"
                     : inSection ? " is cut short: its last section has no end line"
                                 : " holds no section of a partial output of vantu-find");
            return false;
        }
    }
    return true;
}

bool checkSectionsWhole(std::vector<PartialSection_s> & sections, std::string const & index,
                        std::vector<std::pair<uint64_t, uint64_t> > const & shardRecords, std::string & cause)
{
    if (sections.empty())
    {
        cause = "no partial outputs to merge";
        return false;
    }
    // A reference into the vector: after the sort below it stands for whichever run has come to
    // the front. Only the counts of chunks and shards are read from it then, and those have been
    // found equal in all sections.
    PartialRun_s const & first = sections.front().run;
    for (PartialSection_s const & section : sections)
        if (!sameSearch(section.run, first))
        {
            cause = sectionName(section) + " was searched with " + searchDifference(section.run, first) +
                    ", unlike " + sectionName(sections.front());
            return false;
        }
    // One section is enough to test here, since all agree by now.
    if (first.index != index || first.shards != shardRecords.size())
    {
        cause = sectionName(sections.front()) + " was searched in another index than the one given";
        return false;
    }
    // Brings the shards of a chunk together in shard order, the layout mergePartialSections
    // indexes into. Two copies of one section also end up side by side for the next loop.
    std::sort(sections.begin(), sections.end(), [](PartialSection_s const & a, PartialSection_s const & b) {
        return std::tie(a.chunk, a.shard) < std::tie(b.chunk, b.shard);
    });
    for (size_t i = 1; i < sections.size(); ++i)
        if (sections[i].chunk == sections[i - 1].chunk && sections[i].shard == sections[i - 1].shard)
        {
            cause = "shard " + std::to_string(sections[i].shard) + " of chunk " + std::to_string(sections[i].chunk) +
                    " is given twice: in " + sections[i - 1].path + " and in " + sections[i].path;
            return false;
        }
    // Walks the full grid along the sorted list: with 2 chunks of 3 shards, place 3, counted from
    // 0, must hold shard 1 of chunk 2. parseHeader has bounded both numbers and doubles are ruled
    // out, so a list that passes has no sections left over.
    for (uint64_t chunk = 1, at = 0; chunk <= first.chunks; ++chunk)
        for (uint64_t shard = 1; shard <= first.shards; ++shard, ++at)
            if (at >= sections.size() || sections[at].chunk != chunk || sections[at].shard != shard)
            {
                cause = "shard " + std::to_string(shard) + " of chunk " + std::to_string(chunk) + " of " +
                        std::to_string(first.chunks) + " is missing among the partial outputs";
                return false;
            }
    return true;
}

namespace {

// Inside the record; or, on a circular one, from inside it across its origin
// (the end past its length), no longer than the circle.
bool fitsRecord(SequenceRecord_s const & record, uint64_t start, uint64_t end)
{
    // On a circle of length 1000, start 990 and end 1010 fit. The subtraction needs an end not
    // before the start, which parseHit tests first.
    return end <= record.length || (record.circular && start < record.length && end - start <= record.length);
}

// The hit line just read, checked against the records and the run.
bool parseHit(std::vector<std::string> const & fields, SectionReader & reader, RecordTable_s const & records,
              std::pair<uint64_t, uint64_t> const & shardRecords, std::string const & letters, Hit_s & hit)
{
    PartialRun_s const & run = reader.section->run;
    uint64_t record = 0, distance = 0, textLetters = 0, patternLetters = 0;
    // The order of these tests matters: the record is known not to lie before the shard's first
    // one when that is subtracted, which would otherwise wrap, and to lie inside the table when it
    // is used as an index. shardRecords holds the first record and the number of records. The
    // CIGAR must cover the stretch on the text side and the whole pattern on the other.
    if (fields.size() != 8 || !parseCount(fields[1], record) || record < shardRecords.first ||
        record - shardRecords.first >= shardRecords.second || record >= records.records.size() ||
        !parseCount(fields[2], hit.start) || !parseCount(fields[3], hit.end) || hit.end < hit.start ||
        !fitsRecord(records.records[record], hit.start, hit.end) || fields[4].size() != 1 ||
        !parseCount(fields[5], distance) || distance > run.k || fields[6].size() != hit.end - hit.start ||
        fields[6].find_first_not_of("ACGTN") != std::string::npos ||
        !parseCigar(fields[7], hit.cigar, textLetters, patternLetters) || textLetters != hit.end - hit.start ||
        patternLetters != letters.size())
        return false;
    hit.record = static_cast<uint32_t>(record);
    hit.strand = fields[4][0];
    hit.distance = static_cast<uint16_t>(distance);
    hit.stretch = fields[6];
    // A strand other than + or - fits neither case and is refused too.
    bool const strandSearched = (hit.strand == '+' && run.strand != "minus") ||
                                (hit.strand == '-' && run.strand != "plus");
    // Two equal hits in a row pass; only a step back is refused.
    bool const inOrder = !reader.anyHit || std::tie(reader.previous.record, reader.previous.start,
                                                    reader.previous.end, reader.previous.strand) <=
                                               std::tie(hit.record, hit.start, hit.end, hit.strand);
    return strandSearched && inOrder;
}

bool parsePattern(std::string const & line, uint64_t number, SearchedPattern_s & pattern)
{
    std::vector<std::string> const fields = tabFields(line);
    uint64_t given = 0;
    // The number must be the one the merge has reached, so a skipped or repeated pattern is
    // noticed at once. Qualities are either absent or one for each letter.
    if (fields.size() != 5 || fields[0] != "P" || !parseCount(fields[1], given) || given != number ||
        !unescaped(fields[2], pattern.name) || fields[3].find_first_not_of(PATTERN_LETTERS) != std::string::npos ||
        (!fields[4].empty() && fields[4].size() != fields[3].size()))
        return false;
    // The printable ASCII characters without the space, as in FASTQ qualities.
    for (char q : fields[4])
        if (q < 33 || q > 126)
            return false;
    pattern.letters = fields[3];
    pattern.qualities = fields[4];
    return true;
}

}  // namespace

// Needs the sections as checkSectionsWhole leaves them. Only one pattern's hits are held at a
// time, and merged gets them with the pattern once the shards have been read. False may come back
// after merged has taken earlier patterns, so what it has passed on by then is not a whole result.
bool mergePartialSections(std::vector<PartialSection_s> const & sections, RecordTable_s const & records,
                          std::vector<std::pair<uint64_t, uint64_t> > const & shardRecords,
                          std::function<void(SearchedPattern_s const &, std::vector<Hit_s> const &)> const & merged,
                          std::string & cause)
{
    uint64_t const shards = shardRecords.size();
    SearchedPattern_s pattern;
    std::string patternLine;
    std::vector<Hit_s> hits;
    for (size_t chunkStart = 0; chunkStart < sections.size(); chunkStart += shards)
    {
        // One stream for each shard of the chunk, each with its own position, so sections of the
        // same file can be read side by side.
        std::vector<SectionReader> readers(shards);
        for (uint64_t s = 0; s < shards; ++s)
        {
            SectionReader & reader = readers[s];
            reader.section = &sections[chunkStart + s];
            reader.in.open(reader.section->path, std::ios::binary);
            reader.in.seekg(static_cast<std::streamoff>(reader.section->offset));
            if (!reader.next() || !reader.next())  // the header, then the first line after it
            {
                cause = "cannot read " + sectionName(*reader.section);
                return false;
            }
        }
        PartialSection_s const & first = *readers[0].section;
        // In an empty chunk this loop does not run, and the line after the header must already be
        // the end line.
        for (uint64_t number = first.firstPattern; number < first.endPattern; ++number)
        {
            hits.clear();
            // The first shard's line is the measure: the others must match it character for
            // character, names and qualities included.
            patternLine = readers[0].line;
            for (uint64_t s = 0; s < shards; ++s)
            {
                SectionReader & reader = readers[s];
                if (!parsePattern(reader.line, number, pattern) || reader.line != patternLine)
                {
                    cause = sectionName(*reader.section) + " does not hold pattern " + std::to_string(number + 1) +
                            " where it should, as the other shards do";
                    return false;
                }
                reader.anyHit = false;
                Hit_s hit;
                // Stops at the first line that is not a hit and leaves it in reader.line, where
                // the next pattern's round, or the end check after the last one, picks it up.
                while (reader.next() && reader.line.compare(0, 2, "H\t") == 0)
                {
                    if (!parseHit(tabFields(reader.line), reader, records, shardRecords[s], pattern.letters, hit))
                    {
                        cause = sectionName(*reader.section) + " has a hit of pattern " + pattern.name +
                                " that does not fit the index or the search: " + reader.line;
                        return false;
                    }
                    reader.previous = hit;
                    reader.anyHit = true;
                    // Appended shard by shard, so the hits follow the order of the shards and,
                    // within each, the order parseHit has checked.
                    hits.push_back(hit);
                }
            }
            merged(pattern, hits);
        }
        for (SectionReader & reader : readers)
            if (reader.line.compare(0, END_MARK.size(), END_MARK) != 0)
            {
                cause = sectionName(*reader.section) + " holds more than the patterns of its chunk";
                return false;
            }
    }
    return true;
}
