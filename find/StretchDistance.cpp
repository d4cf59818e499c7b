/*
 * Tells whether two whole sequences are within k edits, settling what it can from their lengths
 * before aligning with edlib.
 */
#include "StretchDistance.h"

#include <algorithm>
#include <cstdlib>

#include <edlib.h>

using namespace seqan;

bool distanceWithin(uint16_t & distance, Dna5String const & searched, Dna5String const & text, uint16_t k)
{
    int64_t const lengthDifference = static_cast<int64_t>(length(text)) - static_cast<int64_t>(length(searched));
    // Each surplus letter costs an edit: lengths 20 and 24 cannot be within k = 3.
    if (std::abs(lengthDifference) > k)
        return false;
    if (empty(searched) || empty(text))
    {
        // The other's length, at most k after the check above.
        distance = static_cast<uint16_t>(std::max(length(searched), length(text)));
        return true;
    }
    // A letter is its byte: both sequences are read in place.
    EdlibAlignResult const result =
        edlibAlign(reinterpret_cast<char const *>(begin(searched, Standard())), static_cast<int>(length(searched)),
                   reinterpret_cast<char const *>(begin(text, Standard())), static_cast<int>(length(text)),
                   edlibNewAlignConfig(k, EDLIB_MODE_NW, EDLIB_TASK_DISTANCE, nullptr, 0));
    int const found = result.editDistance;
    edlibFreeAlignResult(result);
    // Negative when the distance exceeds k; the caller's distance stays unchanged.
    if (found < 0)
        return false;
    distance = static_cast<uint16_t>(found);
    return true;
}
