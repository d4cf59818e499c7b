// Cutting a pattern into k + 2 nearly equal segments.
#pragma once

#include <cstdint>

#include "index/IndexTypes.h"

// Begin of segment i of a string of m letters cut into d segments.
inline uint32_t segmentBegin(uint64_t i, uint64_t m, uint64_t d)
{
    return static_cast<uint32_t>(i * m / d);
}

// The k + 2 segments (count taken modulo 65536) of the string, in order.
seqan::StringSet<seqan::String<seqan::Dna> > segmentPattern(seqan::String<seqan::Dna> const & pattern, uint16_t k);

// The same segments in the set given, in place of what it held: its
// strings' storage is reused from one pattern to the next.
void segmentPatternInto(seqan::StringSet<seqan::String<seqan::Dna> > & segments,
                        seqan::String<seqan::Dna> const & pattern, uint16_t k);

// Rooted iterators into the string at the begin of every segment.
seqan::String<TPatternIt> getBeginSegmentPatternIterator(seqan::String<seqan::Dna> & pattern, uint16_t k);
// The same, appended to the string given.
void appendSegmentBegins(seqan::String<TPatternIt> & begins, seqan::String<seqan::Dna> & pattern, uint16_t k);
