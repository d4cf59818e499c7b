#include "search/LongPatternScan.h"

#include <cmath>

#include <edlib.h>

bool scanCostsLessThanIndex(size_t letters, uint16_t k, uint64_t textLetters)
{
    if (letters < LONG_SCAN_SHORTEST)
        return false;
    double const segments = double(k) + 2;
    double const segmentLetters = std::floor(double(letters) / segments);
    double const perSegment = 1 + double(textLetters) / std::pow(4.0, std::min(segmentLetters, 60.0));
    // The index's verifications go cell by cell, the scan a 64-letter word at a time (both x m).
    double const indexCells = segments * perSegment * (2 * double(k) + 1) * 64;
    double const scanWords = 2 * double(textLetters);  // windows overlapping by half
    return scanWords < indexCells;
}

namespace {

bool someStretchWithin(std::string const & pattern, std::string const & text, uint16_t k,
                       std::vector<EdlibEqualityPair> const & equalities)
{
    if (pattern.size() <= k)
        return true;
    if (text.empty())
        return false;
    EdlibAlignResult const result =
        edlibAlign(pattern.data(), static_cast<int>(pattern.size()), text.data(), static_cast<int>(text.size()),
                   edlibNewAlignConfig(k, EDLIB_MODE_HW, EDLIB_TASK_DISTANCE, equalities.data(),
                            static_cast<int>(equalities.size())));
    bool const within = result.status != EDLIB_STATUS_OK || result.editDistance >= 0;  // a failure scans the window whole
    edlibFreeAlignResult(result);
    return within;
}

}  // namespace

bool someStretchWithin(std::string const & pattern, std::string const & text, uint16_t k)
{
    return someStretchWithin(pattern, text, k, {});
}

bool someStretchWithin(std::vector<uint8_t> const & sets, std::string const & text, uint16_t k)
{
    // Each set of several bases as a letter of its own, equal to each of its
    // bases and to nothing else: the text's N (a masked letter) stays unmatched.
    std::string pattern(sets.size(), 'A');
    std::vector<EdlibEqualityPair> equalities;
    bool seen[16] = {};
    for (size_t i = 0; i < sets.size(); ++i)
    {
        unsigned const set = sets[i] & 15u;
        static char const single[] = "?AC?G???T";
        if (__builtin_popcount(set) == 1)
        {
            pattern[i] = single[set];
            continue;
        }
        pattern[i] = static_cast<char>('a' + set);
        if (!seen[set])
            for (unsigned code = 0; code < 4; ++code)
                if ((set >> code) & 1)
                    equalities.push_back(EdlibEqualityPair{pattern[i], "ACGT"[code]});
        seen[set] = true;
    }
    return someStretchWithin(pattern, text, k, equalities);
}
