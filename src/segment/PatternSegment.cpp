// A pattern cut into k + 2 nearly equal segments, the seeds' pieces.
#include "segment/PatternSegment.h"

using namespace seqan;

namespace {

// The divisor is k + 2 in full; the count wraps like the 16-bit counter.
uint64_t divisorOf(uint16_t k) { return static_cast<uint64_t>(k) + 2; }
// Wraps at the top of the range: k = 65534 gives no segments and k = 65535 gives one.
uint16_t segmentCountOf(uint16_t k) { return static_cast<uint16_t>(k + 2); }

}  // namespace

StringSet<String<Dna> > segmentPattern(String<Dna> const & pattern, uint16_t k)
{
    StringSet<String<Dna> > segments;
    segmentPatternInto(segments, pattern, k);
    return segments;
}

void segmentPatternInto(StringSet<String<Dna> > & segments, String<Dna> const & pattern, uint16_t k)
{
    uint64_t const m = length(pattern);
    uint64_t const d = divisorOf(k);
    uint16_t const n = segmentCountOf(k);
    resize(segments, n, Exact());
    for (uint16_t i = 0; i < n; ++i)
    {
        uint32_t const b = segmentBegin(i, m, d);
        uint32_t const e = segmentBegin(static_cast<uint64_t>(i) + 1, m, d);
        assign(segments[i], infix(pattern, b, e));
    }
    segments.limitsValid = n == 0;  // the strings were written in place
}

String<TPatternIt> getBeginSegmentPatternIterator(String<Dna> & pattern, uint16_t k)
{
    String<TPatternIt> begins;
    reserve(begins, segmentCountOf(k));
    appendSegmentBegins(begins, pattern, k);
    return begins;
}

void appendSegmentBegins(String<TPatternIt> & begins, String<Dna> & pattern, uint16_t k)
{
    uint64_t const m = length(pattern);
    uint64_t const d = divisorOf(k);
    uint16_t const n = segmentCountOf(k);
    for (uint16_t i = 0; i < n; ++i)
        appendValue(begins, begin(pattern, Rooted()) + segmentBegin(i, m, d));
}
