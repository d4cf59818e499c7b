#include "DegenerateLetters.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The bases each letter stands for, in A, C, G, T order.
char const * basesOf(char letter)
{
    switch (letter)
    {
    case 'A': return "A";
    case 'C': return "C";
    case 'G': return "G";
    case 'T': return "T";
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
    default: return "A";
    }
}

bool isCode(char letter)
{
    return letter != '\0' && std::strchr("ACGTRYSWKMBDHVN", letter) != nullptr;
}

}  // namespace

namespace {

// Every byte's answer at once: patterns are checked letter by letter.
struct NucleotideCodes
{
    bool code[256] = {};
    NucleotideCodes()
    {
        for (char const * c = "ACGTURYSWKMBDHVNacgturyswkmbdhvn"; *c != '\0'; ++c)
            code[static_cast<unsigned char>(*c)] = true;
    }
};

bool isNucleotideCode(char c)
{
    static NucleotideCodes const codes;
    return codes.code[static_cast<unsigned char>(c)];
}

// Letters that name an amino acid and no nucleotide.
bool isAminoAcidOnly(char c)
{
    return c != '\0' && std::strchr("EFILPQJOXZefilpqjoxz", c) != nullptr;
}

bool isAminoAcidCode(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '*';
}

std::string shownByte(char c)
{
    unsigned char const byte = static_cast<unsigned char>(c);
    if (std::isgraph(byte))
        return std::string("'") + c + "'";
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return std::string("byte ") + text;
}

}  // namespace

std::string nonNucleotideCause(char const * raw, size_t length, bool gapsAllowed)
{
    size_t i = 0;
    while (i < length && isNucleotideCode(raw[i]))
        ++i;
    if (i == length)
        return std::string();
    size_t firstRefused = length, aminoAcids = 0, aminoAcidOnly = 0, bases = 0;
    for (i = 0; i < length; ++i)
    {
        char const c = raw[i];
        aminoAcids += isAminoAcidCode(c) ? 1 : 0;
        aminoAcidOnly += isAminoAcidOnly(c) ? 1 : 0;
        bases += c != '\0' && std::strchr("ACGTUNacgtun", c) != nullptr ? 1 : 0;
        if (firstRefused == length && !isNucleotideCode(c) && !(gapsAllowed && c == '-'))
            firstRefused = i;
    }
    if (firstRefused == length)
        return std::string();
    // A protein's letters are mostly other than A, C, G, T and N; a DNA
    // sequence with a stray letter is mostly bases.
    if (aminoAcidOnly > 0 && aminoAcids * 10 >= length * 9 && bases * 2 < length)
    {
        std::string seen;
        for (char const c : std::string("EFILPQ"))
            if (std::memchr(raw, c, length) != nullptr || std::memchr(raw, std::tolower(c), length) != nullptr)
                seen += (seen.empty() ? "" : ", ") + std::string(1, c);
        return "looks like protein" + (seen.empty() ? std::string() : " (it has " + seen + ")") +
               ", not DNA: only A, C, G, T, U and IUPAC nucleotide codes are read";
    }
    return "has " + shownByte(raw[firstRefused]) + " at letter " + std::to_string(firstRefused + 1) +
           ", which is no nucleotide code: only A, C, G, T, U and IUPAC codes are read";
}

namespace {

// Every byte as a pattern letter, and how many bases it stands for: the
// letters are read once per pattern, the table once per process.
struct PatternLetterTable
{
    char letter[256];
    uint8_t bases[256];
    PatternLetterTable()
    {
        for (unsigned byte = 0; byte < 256; ++byte)
        {
            char c = static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte);
            c = c == 'U' ? 'T' : isCode(c) ? c : 'A';
            letter[byte] = c;
            bases[byte] = static_cast<uint8_t>(std::strlen(basesOf(static_cast<char>(byte))));
        }
    }
};

PatternLetterTable const & patternLetterTable()
{
    static PatternLetterTable const table;
    return table;
}

}  // namespace

std::string patternLetters(char const * raw, size_t length)
{
    PatternLetterTable const & table = patternLetterTable();
    std::string letters(length, 'A');
    for (size_t i = 0; i < length; ++i)
        letters[i] = table.letter[static_cast<unsigned char>(raw[i])];
    return letters;
}

bool standsFor(char patternLetter, char base)
{
    return base != 'N' && std::strchr(basesOf(patternLetter), base) != nullptr;
}

uint64_t readingCount(std::string const & letters, uint64_t limit)
{
    PatternLetterTable const & table = patternLetterTable();
    uint64_t count = 1;
    for (char c : letters)
    {
        count *= table.bases[static_cast<unsigned char>(c)];
        if (count > limit)
            return limit + 1;
    }
    return count;
}

void appendReadings(std::vector<seqan::String<seqan::Dna> > & readings, std::string const & letters)
{
    // Every reading has the pattern's length: made whole, then each letter set in place.
    size_t const first = readings.size();
    readings.emplace_back();
    seqan::resize(readings.back(), letters.size(), seqan::Exact());
    // A plain pattern is its one reading, its letters converted by table
    // lookup (the switch of basesOf mispredicts on every other letter).
    if (std::all_of(letters.begin(), letters.end(), [](char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; }))
    {
        for (size_t i = 0; i < letters.size(); ++i)
            readings.back()[i] = seqan::Dna(letters[i]);
        return;
    }
    for (size_t i = 0; i < letters.size(); ++i)
    {
        char const * bases = basesOf(letters[i]);
        size_t const known = readings.size();
        // Every reading so far takes the first base; copies of it take the others.
        for (size_t r = first; r < known; ++r)
            for (char const * b = bases + 1; *b != '\0'; ++b)
            {
                readings.push_back(readings[r]);
                readings.back()[i] = seqan::Dna(*b);
            }
        for (size_t r = first; r < known; ++r)
            readings[r][i] = seqan::Dna(bases[0]);
    }
}

bool readingsAreLetterSets(std::vector<uint8_t> & sets, std::vector<seqan::String<seqan::Dna> > const & readings)
{
    if (readings.empty())
        return false;
    size_t const m = seqan::length(readings.front());
    sets.assign(m, 0);
    static_assert(sizeof(seqan::Dna) == 1, "a Dna letter is its code");
    for (seqan::String<seqan::Dna> const & reading : readings)
    {
        if (seqan::length(reading) != m)
            return false;
        uint8_t const * const codes = reinterpret_cast<uint8_t const *>(seqan::begin(reading, seqan::Standard()));
        for (size_t i = 0; i < m; ++i)
            sets[i] |= static_cast<uint8_t>(1u << codes[i]);
    }
    // As many readings as combinations, and no two alike: each one's number
    // in the combinations (its base's rank in each set, mixed radix) is new.
    std::vector<size_t> several;
    uint64_t combinations = 1;
    for (size_t i = 0; i < m; ++i)
    {
        unsigned const bases = static_cast<unsigned>(__builtin_popcount(sets[i]));
        if (bases == 1)
            continue;
        several.push_back(i);
        combinations *= bases;
        if (combinations > readings.size())
            return false;
    }
    if (combinations != readings.size())
        return false;
    std::vector<bool> seen(readings.size(), false);
    for (seqan::String<seqan::Dna> const & reading : readings)
    {
        uint8_t const * const codes = reinterpret_cast<uint8_t const *>(seqan::begin(reading, seqan::Standard()));
        uint64_t number = 0;
        for (size_t const i : several)
        {
            unsigned const bases = static_cast<unsigned>(__builtin_popcount(sets[i]));
            unsigned const rank = static_cast<unsigned>(__builtin_popcount(sets[i] & ((1u << codes[i]) - 1)));
            number = number * bases + rank;
        }
        if (seen[number])
            return false;
        seen[number] = true;
    }
    return true;
}

void reverseComplementSets(std::vector<uint8_t> & sets)
{
    std::reverse(sets.begin(), sets.end());
    for (uint8_t & set : sets)
        set = static_cast<uint8_t>(((set & 1) << 3) | ((set & 2) << 1) | ((set & 4) >> 1) | ((set & 8) >> 3));
}

bool isUpperCaseCode(char letter)
{
    return isCode(letter);
}
