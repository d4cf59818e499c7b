// Stretches by their end: every end in a window of a record where a reading
// ends within k edits, each with the leftmost start of its smallest distance
// (Myers' bit-vectors forward for the ends, back from an end for its start);
// and every end's stretch near the hits the search found (see
// FindSettings_s::everyEnd).
#pragma once

#include <cstdint>
#include <memory>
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

// A reading's rows as bits, per letter code (A, C, G, T, then a masked
// letter, which matches none), a word per block of 64 rows: the pass forward
// over a window reads the reading as searched, the pass back from an end
// reads it reversed.
struct RowBits_s
{
    size_t rows = 0;
    size_t blocks = 0;
    std::vector<uint64_t> equal;  // letter code * blocks + block
    uint64_t lastRow = 0;         // the bit of the last row in its block
    uint16_t eights[57] = {};     // of 64 rows or more, forward: the codes of 8 rows from each of the first 57, two bits each, the first lowest
    bool eightsMade = false;      // eights hold them (plain letters; not rows of letter sets)
};

// The words of a column of many blocks, kept from pass to pass.
struct ColumnWords_s
{
    std::vector<uint64_t> plus, minus;
    std::vector<size_t> bottom;  // each block's last cell
};

// The words of the passes for the readings of a strand: their rows as bits
// (one pass for all when they are every combination of letter sets),
// the columns' words, a window's letter codes, the rows of a window and of
// a record, the seeds' ends; the readings reverse
// complemented on '-', and their Dna5 copies a hit is checked with, made when
// first asked for. A thread keeps one from strand to strand, so that they
// are allocated no more once as large as its patterns need.
struct PassWords_s
{
    std::vector<seqan::String<seqan::Dna> > reversed;
    std::vector<uint8_t> sets;  // each row's letter set, when one pass stands for every reading
    // The choice of a hit's reading among those of the sets: the sets of the
    // letters on the forward strand, the degenerate ones' positions, the
    // sets tried (forward, then as searched).
    std::vector<uint8_t> forwardSets, trialSets, trialSearched;
    std::vector<size_t> degenerate;
    bool readingOrder = false;  // the readings in appendReadings' order
    std::vector<RowBits_s> forward, backward;  // one a pass
    std::vector<seqan::Dna5String> aligned;
    std::vector<bool> alignedMade;
    ColumnWords_s forwardWords, backWords;
    std::vector<uint8_t> windowLetters, startLetters;
    std::vector<EndStretch_s> windowEnds, recordEnds;
    std::vector<int64_t> seedEnds;
    bool inUse = false;
};

// The readings as searched on a strand, with the words of their passes: the
// thread's own words, or, while another holds them, words of its own.
struct StrandReadings_s
{
    StrandReadings_s(std::vector<seqan::String<seqan::Dna> > const & readings, char strand);
    ~StrandReadings_s();
    StrandReadings_s(StrandReadings_s const &) = delete;
    StrandReadings_s & operator=(StrandReadings_s const &) = delete;

    std::vector<seqan::String<seqan::Dna> > const & searched() const { return minus ? words.reversed : readings; }

    std::vector<seqan::String<seqan::Dna> > const & readings;
    bool const minus;
    std::unique_ptr<PassWords_s> own;
    PassWords_s & words;
    // Whether one pass of the letter sets stands for every reading: a row's
    // reading is then the pass's (0) until hitOfEnd chooses the reading.
    bool oneSetPass = false;
};

// The leftmost start of the smallest distance of a row taken without it,
// by the pass back from its end endsWithin would have made.
void findStart(EndStretch_s & row, StrandReadings_s & on, TIndex const & index, RecordTable_s const & records,
               uint32_t r);

// Appends the ends of the readings on a strand in [lo, hi) of a record, by end.
void endsInWindow(std::vector<EndStretch_s> & ends, StrandReadings_s & on, TIndex const & index,
                  RecordTable_s const & records, uint32_t r, int64_t lo, int64_t hi, uint16_t k, bool exactStarts = true);

// The hit of a stretch by its end, on its record, placed so that it starts
// inside the record; false for one longer than a circular record. After one
// pass of the letter sets, the hit's reading is the first of the stretch's
// smallest distance, as the pass of each reading would have chosen it.
bool hitOfEnd(Hit_s & hit, EndStretch_s const & end, StrandReadings_s & on, char strand,
              TIndex const & index, RecordTable_s const & records, uint32_t r, uint16_t k);

// Every stretch by its end (see FindSettings_s::everyEnd) for the hits the
// search found on one strand: those hits give the places, and the places'
// stretches are taken from the text alone; with onePerPlace, only the places
// disjointBest chooses among them, aligned once each.
void takeEveryEnd(std::vector<Hit_s> & hits, std::vector<seqan::String<seqan::Dna> > const & readings, char strand,
                  TIndex const & index, RecordTable_s const & records, uint16_t k, bool onePerPlace);
