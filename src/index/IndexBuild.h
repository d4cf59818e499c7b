// Builds the files of an FM index (text, compressed suffix array, SeqAn's LF
// table and the searched one) within a memory budget: in memory with one
// suffix array when it fits, else block by block; both give the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "index/IndexTypes.h"

class CancelFlag;

// The suffix array keeps the text position of every suffix starting at a
// multiple of this, SeqAn's own rate unless the build is told otherwise.
unsigned const DEFAULT_SAMPLE_EVERY = seqan::FMIndexConfig<>::SAMPLING;
static_assert(DEFAULT_SAMPLE_EVERY == seqan::FastFMIndexConfig<>::SAMPLING, "both indexes sample alike");

struct IndexBuildSettings_s
{
    uint64_t memoryBytes = UINT64_MAX;
    // From 1 to DEFAULT_SAMPLE_EVERY: the search locates a row in up to this
    // many steps, so a denser sample locates in fewer, for 8 bytes a sample.
    unsigned sampleEvery = DEFAULT_SAMPLE_EVERY;
    unsigned threads = 1;
    // Suffixes per block when sorting block by block; 0: as many as the budget allows.
    uint64_t blockSuffixes = 0;
    // Also the LF table of the text read backward (BASE.rev.lf4.*), which
    // searches that extend a match to the right read.
    bool withReverse = false;
    // Where the block by block build keeps its temporary file; empty: beside the index.
    std::string temporaryFolder;
    // What the build is doing, and how far a long step has got (done of total).
    std::function<void(std::string const &)> stage;
    std::function<void(uint64_t, uint64_t)> sorted;
    // Raised from outside, it stops the build between stages and within the
    // long loops, with SearchCancelled (see SearchCancel.h); the sort itself
    // runs to its end.
    CancelFlag const * cancel = nullptr;
};

// Peak bytes, about, of the build of a text of n letters held in memory (the
// text included): with the whole suffix array, and block by block at the
// smallest block.
uint64_t wholeSuffixArrayBuildBytes(uint64_t n, unsigned sampleEvery = DEFAULT_SAMPLE_EVERY);
uint64_t smallestBlockwiseBuildBytes(uint64_t n);

// True when the budget leads to the block by block build.
bool buildsBlockwise(uint64_t n, IndexBuildSettings_s const & settings);

// True for a sample rate the search can locate with.
inline bool isSampleRate(uint64_t every)
{
    return every >= 1 && every <= DEFAULT_SAMPLE_EVERY;
}

// The temporary file of the block by block build of the index under base
// (the transform, a byte a letter), removed when the build ends.
std::string buildTemporaryPath(std::string const & base, IndexBuildSettings_s const & settings);

// Writes BASE.txt, BASE.sa.*, BASE.lf.* and BASE.lf4.* (and BASE.rev.lf4.*
// when asked) for text, which the
// build may empty to make room. False when a file cannot be written; throws
// std::bad_alloc when memory runs out and std::length_error past the
// largest text the build handles.
bool writeIndexFiles(seqan::String<seqan::Dna> & text, std::string const & base,
                     IndexBuildSettings_s const & settings);
