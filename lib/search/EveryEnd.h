// Stretches by their end: every end in a window of a record where a reading
// ends within k edits, each with the leftmost start of its smallest distance
// (Myers' bit-vectors forward for the ends, back from an end for its start);
// and every end's stretch near the hits the search found (see
// FindSettings_s::everyEnd).
#pragma once

#include <cstdint>
#include <vector>

#include <seqan/sequence.h>

#include "index/IndexTypes.h"
#include "index/RecordTable.h"
#include "search/Hit.h"

// A stretch where a reading ends within k: the leftmost start of the
// smallest distance at that end. Positions in the record; on a circular
// record a window may reach before its start or past its end.
struct EndStretch_s
{
    int64_t begin;
    int64_t end;
    uint16_t distance;
    uint32_t reading;
    // Without its start worked out (see endsWithin), begin is the earliest it
    // may be, latest the last; with it, both are the start.
    bool exact = true;
    int64_t latest = 0;
};

// The leftmost start of the smallest distance of a row taken without it,
// by the pass back from its end endsWithin would have made.
void findStart(EndStretch_s & row, seqan::String<seqan::Dna> const & searched, TIndex const & index,
               RecordTable_s const & records, uint32_t r);

// The ends of the readings on a strand in [lo, hi) of a record.
std::vector<EndStretch_s> endsInWindow(std::vector<seqan::String<seqan::Dna> > const & searched, TIndex const & index,
                                       RecordTable_s const & records, uint32_t r, int64_t lo, int64_t hi, uint16_t k,
                                       bool exactStarts = true);

// The readings as searched on a strand, and as aligned (Dna5), made once per strand.
struct StrandReadings_s
{
    std::vector<seqan::String<seqan::Dna> > searched;
    std::vector<seqan::Dna5String> aligned;
};

StrandReadings_s readingsOn(std::vector<seqan::String<seqan::Dna> > const & readings, char strand);

// The hit of a stretch by its end, on its record, placed so that it starts
// inside the record; false for one longer than a circular record.
bool hitOfEnd(Hit_s & hit, EndStretch_s const & end, StrandReadings_s const & on, char strand,
              TIndex const & index, RecordTable_s const & records, uint32_t r, uint16_t k);

// Every stretch by its end (see FindSettings_s::everyEnd) for the hits the
// search found on one strand: those hits give the places, and the places'
// stretches are taken from the text alone; with onePerPlace, only the places
// disjointBest chooses among them, aligned once each.
void takeEveryEnd(std::vector<Hit_s> & hits, std::vector<seqan::String<seqan::Dna> > const & readings, char strand,
                  TIndex const & index, RecordTable_s const & records, uint16_t k, bool onePerPlace);
