// The candidate log: index positions already expanded, with the edit kinds
// recorded for each. Entering is switched off, so the log stays empty and
// every lookup hands back the candidate's own edit kinds.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "candidate/Candidate.h"

namespace seenLedger {

struct CadidateLogger_s
{
    std::unordered_map<CandidateFingerPrint_s, uint8_t> exploredMasks;
};

// True when the candidate's position is logged; mask receives the
// candidate's edit kinds not yet recorded there (all of them when absent).
bool contains(unsigned char & mask, CadidateLogger_s const & log, candidate::Candidate_s const & candidate);
bool add(CadidateLogger_s & log, candidate::Candidate_s const & candidate);
bool update(CadidateLogger_s & log, candidate::Candidate_s const & candidate, unsigned char mask);
void clear(CadidateLogger_s & log);

}  // namespace seenLedger
