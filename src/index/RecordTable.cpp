/*
 * Builds, writes, reads and searches the table of an index's records. addRecord places records end
 * to end in one joined text and notes masked letters by the same positions; loadRecordTable takes
 * a written table back only when describesText finds that it covers the text exactly. The look-ups
 * at the end search by halving, so they rest on that order. The header functions only read what a
 * header says: none of them sets a record's circular mark.
 */
#include "index/RecordTable.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

bool isSequenceLetter(char c)
{
    switch (c)
    {
    case 'A': case 'C': case 'G': case 'T': case 'U':
    case 'a': case 'c': case 'g': case 't': case 'u': return true;
    default: return false;
    }
}

// Positions must come in increasing order, since only the last run is looked at: 5, 6 and 9 give
// the runs {5, 2} and {9, 1}. As positions are those of the joined text, masked letters at the end
// of one record and the start of the next share a run.
void addMaskedLetter(std::vector<MaskedRun_s> & runs, uint64_t pos)
{
    if (!runs.empty() && runs.back().start + runs.back().length == pos)
        ++runs.back().length;
    else
        runs.push_back(MaskedRun_s{pos, 1});
}

// A name goes into TSV, BED and SAM lines as it is: no white space or
// control characters, which would break their lines and columns.
bool isPrintableName(std::string const & name)
{
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
        unsigned char const u = static_cast<unsigned char>(c);
        return u <= ' ' || u == 0x7f;
    });
}

// Records must follow each other without gap over the whole text; runs must
// be ordered, separate and inside it. Sums are compared by subtraction, so
// that no value near 2^64 can wrap into range.
bool describesText(RecordTable_s const & table, uint64_t textLength)
{
    if (table.records.empty() || table.records.size() > UINT32_MAX)
        return false;
    uint64_t next = 0;
    for (SequenceRecord_s const & record : table.records)
    {
        // A gap or an overlap shows as a start other than next. As next never passes textLength,
        // the subtraction cannot wrap.
        if (record.start != next || record.length > textLength - next || !isPrintableName(record.name))
            return false;
        next += record.length;
    }
    uint64_t runsFrom = 0;
    for (MaskedRun_s const & run : table.masked)
    {
        if (run.length == 0 || run.start < runsFrom || run.start > textLength || run.length > textLength - run.start)
            return false;
        // The 1 asks for an unmasked letter between runs: after {5, 2} the next may start at 8,
        // but not at 7, where addMaskedLetter would have lengthened the run.
        runsFrom = run.start + run.length + 1;
    }
    return next == textLength;
}

}  // namespace

bool parseCount(std::string const & text, uint64_t & value)
{
    // strtoull by itself would take leading space and a sign, so only digits reach it. 2^64 - 1
    // has 20 digits; a larger number of 20 digits passes here and is caught by errno below.
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    char * rest = nullptr;
    value = std::strtoull(text.c_str(), &rest, 10);
    return errno == 0 && *rest == '\0';
}

std::string firstWord(std::string const & header)
{
    size_t const begin = header.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return "";
    // With no blank after the word, find_first_of gives npos and substr stops at the header's end.
    return header.substr(begin, header.find_first_of(" \t", begin) - begin);
}

void addRecord(RecordTable_s & table, std::string const & header, char const * letters, uint64_t length)
{
    uint64_t const start = table.records.empty() ? 0 : table.records.back().start + table.records.back().length;
    table.records.push_back(SequenceRecord_s{firstWord(header), header, start, length});
    for (uint64_t i = 0; i < length; ++i)
        if (!isSequenceLetter(letters[i]))
            addMaskedLetter(table.masked, start + i);
}

namespace {

std::string lowerCase(std::string text)
{
    // tolower is undefined for most negative values, which a char past 0x7f can be.
    for (char & c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Takes the header word by word, bare of brackets and trailing punctuation, and splits each at its
// first '='. "[topology=circular]" gives topology and circular, which counts; "circular = true"
// does not, as no one word holds both key and value.
bool headerSaysCircular(std::string const & header)
{
    std::istringstream words(lowerCase(header));
    for (std::string word; words >> word;)
    {
        while (!word.empty() && (word.front() == '[' || word.front() == '('))
            word.erase(word.begin());
        while (!word.empty() && (word.back() == ']' || word.back() == ')' || word.back() == ',' || word.back() == ';'))
            word.pop_back();
        size_t const equals = word.find('=');
        if (equals == std::string::npos)
            continue;
        std::string const key = word.substr(0, equals), value = word.substr(equals + 1);
        bool const yes = value == "true" || value == "yes" || value == "y" || value == "1";
        if (((key == "circular" || key == "suggestcircular" || key == "is_circular") && yes) ||
            (key == "topology" && value == "circular"))
            return true;
    }
    return false;
}

bool headerLooksComplete(std::string const & header)
{
    std::string const text = lowerCase(header);
    for (char const * phrase : {"complete genome", "complete sequence", "complete chromosome", "complete plasmid"})
        if (text.find(phrase) != std::string::npos)
            return true;
    return false;
}

namespace {

// The text as one word of a POSIX shell: as it is when it holds no sign the
// shell reads, else in single quotes (NCBI names hold '|', which pipes).
std::string shellWord(std::string const & text)
{
    bool plain = !text.empty();
    for (char const c : text)
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._,+-:/=@%", c) != nullptr);
    if (plain)
        return text;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes them, adds an escaped quote
    // and opens them again: a'b becomes 'a'\''b'.
    for (char const c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

std::string completeLinearNote(RecordTable_s const & table)
{
    std::string names;
    size_t count = 0;
    for (SequenceRecord_s const & record : table.records)
        if (!record.circular && headerLooksComplete(record.header))
        {
            names += (names.empty() ? "" : ",") + record.name;
            ++count;
        }
    if (names.empty())
        return names;
    return "note: " + names + " called complete in the header but indexed as linear, so nothing across the " +
           "origin is found; if circular, index with vantu-index --circular " +
           (count == table.records.size() ? std::string("all") : shellWord(names));
}

uint64_t maskedLetterCount(RecordTable_s const & table)
{
    uint64_t count = 0;
    for (MaskedRun_s const & run : table.masked)
        count += run.length;
    return count;
}

// One line per record ("record", name, start, length, header), per circular
// record ("circular", name, its number from 0, length) and per run
// ("masked", start, length), tab-separated; the header comes last, as it
// may hold tabs.
bool writeRecordTable(RecordTable_s const & table, std::string const & path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "#kind\tname\tstart\tlength\theader\n";
    for (SequenceRecord_s const & record : table.records)
        out << "record\t" << record.name << '\t' << record.start << '\t' << record.length << '\t' << record.header
            << '\n';
    // Names may repeat, so the record's number says which one is meant; loadRecordTable checks it
    // against name and length.
    for (size_t r = 0; r < table.records.size(); ++r)
        if (table.records[r].circular)
            out << "circular\t" << table.records[r].name << '\t' << r << '\t' << table.records[r].length << "\t\n";
    for (MaskedRun_s const & run : table.masked)
        out << "masked\t\t" << run.start << '\t' << run.length << "\t\n";
    // Flushed before the test, as a failed write may show only when the buffered bytes go out.
    return static_cast<bool>(out.flush());
}

bool loadRecordTable(RecordTable_s & table, std::string const & base, uint64_t textLength)
{
    table = RecordTable_s();
    std::ifstream in(base + RECORD_TABLE_SUFFIX, std::ios::binary);
    if (!in)
    {
        // A file that exists but cannot be opened is a failure; only a missing one stands for a
        // single record.
        if (std::filesystem::exists(base + RECORD_TABLE_SUFFIX))
            return false;
        std::string const name = std::filesystem::path(base).filename().string();
        table.records.push_back(SequenceRecord_s{name, name, 0, textLength});
        return true;
    }
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string kind, name, start, length, header;
        if (!std::getline(fields, kind, '\t') || !std::getline(fields, name, '\t') ||
            !std::getline(fields, start, '\t') || !std::getline(fields, length, '\t'))
            return false;
        // The result is not tested, as the header may be empty. It takes the rest of the line,
        // tabs included.
        std::getline(fields, header);
        uint64_t startValue, lengthValue;
        if (!parseCount(start, startValue) || !parseCount(length, lengthValue))
            return false;
        if (kind == "record")
            table.records.push_back(SequenceRecord_s{name, header, startValue, lengthValue});
        else if (kind == "masked")
            table.masked.push_back(MaskedRun_s{startValue, lengthValue});
        else if (kind == "circular")
        {
            // After the records, naming one of them as it is.
            if (startValue >= table.records.size() || table.records[startValue].name != name ||
                table.records[startValue].length != lengthValue || table.records[startValue].circular)
                return false;
            table.records[startValue].circular = true;
        }
        else
            return false;
    }
    return describesText(table, textLength);
}

// Finds the first record that starts past pos and steps back one: with starts 0 and 12000,
// position 11999 gives record 0 and 12000 gives record 1. Where an empty record shares its start
// with the next, the later one is taken, which holds the letter. An empty table would make the
// step back wrap.
size_t recordAt(RecordTable_s const & table, uint64_t pos)
{
    auto const after = std::upper_bound(table.records.begin(), table.records.end(), pos,
                                        [](uint64_t p, SequenceRecord_s const & r) { return p < r.start; });
    return static_cast<size_t>(after - table.records.begin()) - 1;
}

// Runs are ordered and apart, so their ends increase too and the first one ending past begin is
// found by halving. With runs {5, 2} and {9, 1}, [6, 9) gives {0, 1}, as the second run starts at
// end. Equal indexes mean no overlap.
std::pair<size_t, size_t> maskedRunsWithin(RecordTable_s const & table, uint64_t begin, uint64_t end)
{
    auto const first = std::lower_bound(table.masked.begin(), table.masked.end(), begin,
                                        [](MaskedRun_s const & r, uint64_t p) { return r.start + r.length <= p; });
    auto last = first;
    while (last != table.masked.end() && last->start < end)
        ++last;
    return {static_cast<size_t>(first - table.masked.begin()), static_cast<size_t>(last - table.masked.begin())};
}
