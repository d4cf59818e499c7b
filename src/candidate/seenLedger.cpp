// The candidate log of index positions already expanded.
#include "candidate/seenLedger.h"

namespace seenLedger {

bool contains(unsigned char & mask, CadidateLogger_s const & log, candidate::Candidate_s const & candidate)
{
    mask = 0;
    if (log.exploredMasks.empty())  // no fingerprint to hash for an empty log
    {
        mask = candidate.firstErrMask;
        return false;
    }
    auto found = log.exploredMasks.find(fingerPrintOf(candidate));
    if (found != log.exploredMasks.end())
    {
        mask = candidate.firstErrMask & ~found->second;
        return true;
    }
    mask = candidate.firstErrMask;
    return false;
}

bool add(CadidateLogger_s & /*log*/, candidate::Candidate_s const & /*candidate*/)
{
    return false;
}

bool update(CadidateLogger_s & /*log*/, candidate::Candidate_s const & /*candidate*/, unsigned char /*mask*/)
{
    return false;
}

void clear(CadidateLogger_s & log)
{
    if (log.exploredMasks.empty() && log.exploredMasks.bucket_count() <= 1)
        return;  // nothing held: no new table to make and free
    std::unordered_map<CandidateFingerPrint_s, uint8_t>().swap(log.exploredMasks);
}

}  // namespace seenLedger
