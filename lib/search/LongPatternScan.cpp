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

bool someStretchWithin(std::string const & pattern, std::string const & text, uint16_t k)
{
    if (pattern.size() <= k)
        return true;
    if (text.empty())
        return false;
    EdlibAlignResult const result =
        edlibAlign(pattern.data(), static_cast<int>(pattern.size()), text.data(), static_cast<int>(text.size()),
                   edlibNewAlignConfig(k, EDLIB_MODE_HW, EDLIB_TASK_DISTANCE, nullptr, 0));
    bool const within = result.status != EDLIB_STATUS_OK || result.editDistance >= 0;  // a failure scans the window whole
    edlibFreeAlignResult(result);
    return within;
}
