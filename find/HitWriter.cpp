/*
 * Turns the hits of one pattern after another into text lines or alignment records on a single
 * output stream. Each write first sends the header if it is still due, then hands the hits to the
 * routine for the format. TSV and BED print one line per hit, while SAM and BAM go through SeqAn,
 * whose header step also numbers the references that the alignments look up later. Flags, quality
 * and score tags come from ranking all hits of the pattern together. finish must come last, since
 * it closes the SeqAn file before the stream is flushed and checked.
 */
#include "HitWriter.h"

#include "DegenerateLetters.h"

#include <seqan/bam_io.h>

#include <algorithm>
#include <cmath>

using namespace seqan;

namespace {

// A read name as aligners write it: a trailing /1 or /2 (the mate) dropped.
std::string readName(std::string const & name)
{
    // The name must be longer than the suffix, so r7/2 becomes r7 but a bare /2 stays and no name
    // ends up empty.
    if (name.size() > 2 && name[name.size() - 2] == '/' && (name.back() == '1' || name.back() == '2'))
        return name.substr(0, name.size() - 2);
    return name;
}

}  // namespace

std::string mismatchString(std::vector<CigarOp_s> const & cigar, std::string const & reference,
                           std::string const & read)
{
    std::string md;
    size_t matches = 0, r = 0, q = 0;
    for (CigarOp_s const & op : cigar)
    {
        for (uint32_t n = 0; n < op.count; ++n)
        {
            if (op.operation == 'I')
                ++q;
            else if (op.operation == 'D')
            {
                // The count and the caret go before the first deleted letter only, so deleting GT
                // after three matches gives 3^GT. A mismatch straight after it is written with its
                // count of 0, as in 3^GT0A, which keeps it apart from the deleted letters.
                if (n == 0)
                    md += std::to_string(matches) + '^';
                matches = 0;
                md += reference[r++];
            }
            else if (standsFor(read[q++], reference[r++]))
                ++matches;
            else
            {
                md += std::to_string(matches) + reference[r - 1];
                matches = 0;
            }
        }
    }
    // MD ends with a number, so the last count is written even when it is 0.
    return md + std::to_string(matches);
}

SequenceRecord_s const * recordPastSamPositions(RecordTable_s const & records)
{
    // A length of exactly 2147483647 still passes. The narrowing of hit.start in writeAlignments
    // relies on no record being longer.
    for (SequenceRecord_s const & record : records.records)
        if (record.length > static_cast<uint64_t>(INT32_MAX))
            return &record;
    return nullptr;
}

MappingQuality_s mappingQualityOf(std::vector<Hit_s> const & hits)
{
    MappingQuality_s quality;
    // The strict comparison keeps the earliest hit among equals.
    for (size_t i = 0; i < hits.size(); ++i)
        if (hits[i].distance < hits[quality.primary].distance)
            quality.primary = i;
    quality.best = hits[quality.primary].distance;
    int next = -1;
    for (size_t i = 0; i < hits.size(); ++i)
    {
        // next skips hits that tie with the best, while others counts them: distances 1, 1 and 3
        // give next 3 but others 1.
        if (hits[i].distance == quality.best)
            ++quality.bestCount;
        else if (next < 0 || hits[i].distance < next)
            next = hits[i].distance;
        if (i != quality.primary && (quality.others < 0 || hits[i].distance < quality.others))
            quality.others = hits[i].distance;
    }
    for (Hit_s const & hit : hits)
        quality.nextCount += next >= 0 && hit.distance == next ? 1 : 0;
    if (quality.bestCount > 1)
        quality.mapq = 0;
    else if (quality.nextCount == 0)
        quality.mapq = 60;
    else
    {
        int const gap = next - quality.best;
        int const crowd = static_cast<int>(std::ceil(10 * std::log10(static_cast<double>(quality.nextCount))));
        // One best hit at distance 1 and two at distance 2 have gap 1 and crowd 4 (3.01 rounded
        // up), so the quality is 16. The lower bound of 1 keeps 0 for ties: with a hundred hits at
        // distance 2, 20 - 20 would otherwise give 0.
        quality.mapq = static_cast<uint8_t>(std::clamp(20 * gap - crowd, 1, 60));
    }
    return quality;
}

// Keeps the SeqAn types out of the header. The stream and the record table are held by reference,
// so both must outlive the writer.
struct HitWriter::Impl
{
    HitFormat format;
    std::ostream & out;
    RecordTable_s const & records;
    BamFileOut alignments;
    std::vector<int32_t> referenceIds;  // SAM reference of each record; empty records have none
    std::string line;

    Impl(HitFormat format_, std::ostream & out_, RecordTable_s const & records_)
        : format(format_), out(out_), records(records_)
    {
    }

    void writeTsv(SearchedPattern_s const & pattern, std::vector<Hit_s> const & hits)
    {
        for (Hit_s const & hit : hits)
        {
            line = pattern.name + '\t' + records.records[hit.record].name + '\t' + std::to_string(hit.start) + '\t' +
                   std::to_string(hit.end) + '\t' + hit.strand + '\t' + std::to_string(hit.distance) + '\t' +
                   hit.stretch + '\n';
            out << line;
        }
    }

    // BED's score column carries the distance, so here a smaller score is the better hit.
    void writeBed(SearchedPattern_s const & pattern, std::vector<Hit_s> const & hits)
    {
        for (Hit_s const & hit : hits)
        {
            line = records.records[hit.record].name + '\t' + std::to_string(hit.start) + '\t' +
                   std::to_string(hit.end) + '\t' + pattern.name + '\t' + std::to_string(hit.distance) + '\t' +
                   hit.strand + '\n';
            out << line;
        }
    }

    // Must run once before any alignment is written, because it fills both referenceIds and the
    // names and lengths in SeqAn's context, through which a reference number is resolved.
    void openAlignments(std::string const & programLine)
    {
        if (format == HitFormat::Sam)
            open(alignments, out, Sam());
        else
            open(alignments, out, Bam());
        BamHeader header;
        BamHeaderRecord first;
        first.type = BAM_HEADER_FIRST;
        appendValue(first.tags, Pair<CharString>("VN", "1.6"));
        appendValue(first.tags, Pair<CharString>("SO", "unsorted"));
        appendValue(header, first);
        for (SequenceRecord_s const & record : records.records)
        {
            // The number is the count of names so far, so it is taken before this record's name is
            // added. Records of length 5, 0 and 7 get 0, the invalid number and 1, which keeps the
            // vector in step with the table.
            referenceIds.push_back(record.length == 0 ? BamAlignmentRecord::INVALID_REFID
                                                      : static_cast<int32_t>(length(contigNames(context(alignments)))));
            if (record.length == 0)  // SAM references have at least one letter
                continue;
            appendName(contigNamesCache(context(alignments)), record.name);
            appendValue(contigLengths(context(alignments)), record.length);
            BamHeaderRecord reference;
            reference.type = BAM_HEADER_REFERENCE;
            appendValue(reference.tags, Pair<CharString>("SN", record.name));
            appendValue(reference.tags, Pair<CharString>("LN", std::to_string(record.length)));
            appendValue(header, reference);
        }
        BamHeaderRecord program;
        program.type = BAM_HEADER_PROGRAM;
        appendValue(program.tags, Pair<CharString>("ID", "vantu-find"));
        appendValue(program.tags, Pair<CharString>("PN", "vantu-find"));
        appendValue(program.tags, Pair<CharString>("VN", VANTU_VERSION));
        appendValue(program.tags, Pair<CharString>("CL", programLine));
        appendValue(header, program);
        writeHeader(alignments, header);
    }

    void writeAlignments(SearchedPattern_s const & pattern, std::vector<Hit_s> const & hits)
    {
        BamAlignmentRecord record;
        record.qName = readName(pattern.name);
        if (hits.empty())
        {
            // The reference and position keep the invalid values a new SeqAn record starts with,
            // as an unmapped read has neither.
            record.flag = BAM_FLAG_UNMAPPED;
            record.mapQ = 0;
            record.seq = pattern.letters;
            record.qual = pattern.qualities;
            writeRecord(alignments, record);
            return;
        }
        // Both are made once per pattern and shared by its hits on the minus strand.
        std::string const reverseComplemented = reverseComplementLetters(pattern.letters);
        std::string const reversedQualities(pattern.qualities.rbegin(), pattern.qualities.rend());
        MappingQuality_s const quality = mappingQualityOf(hits);
        for (size_t i = 0; i < hits.size(); ++i)
        {
            Hit_s const & hit = hits[i];
            bool const primary = i == quality.primary;
            // The flags add up: a secondary hit on the minus strand gets 16 + 256 = 272.
            record.flag = (hit.strand == '-' ? BAM_FLAG_RC : 0) | (primary ? 0 : BAM_FLAG_SECONDARY);
            record.rID = referenceIds[hit.record];
            record.beginPos = static_cast<int32_t>(hit.start);
            record.mapQ = primary ? quality.mapq : 0;
            // One record object serves all hits. Its cigar and tags are appended to, so without
            // clearing them a hit would also carry those of the hits before.
            clear(record.cigar);
            for (CigarOp_s const & op : hit.cigar)
                appendValue(record.cigar, CigarElement<>(op.operation, op.count));
            // SAM gives the read in the direction of the reference, so for a minus hit the letters
            // are reverse complemented and the qualities reversed with them.
            std::string const & seq = hit.strand == '-' ? reverseComplemented : pattern.letters;
            record.seq = seq;
            record.qual = hit.strand == '-' ? reversedQualities : pattern.qualities;
            clear(record.tags);
            BamTagsDict tags(record.tags);
            setTagValue(tags, "NM", static_cast<int32_t>(hit.distance), 'i');
            // The stretch of a minus hit is turned back to the reference's direction, since
            // mismatchString walks it beside seq, which has already been turned.
            std::string const reference = hit.strand == '-' ? reverseComplementLetters(hit.stretch) : hit.stretch;
            setTagValue(tags, "MD", mismatchString(hit.cigar, reference, seq).c_str(), 'Z');
            // Scores are negated distances, so that a higher score is better.
            setTagValue(tags, "AS", -static_cast<int32_t>(hit.distance), 'i');
            // XS is the best score among the pattern's other hits. With distances 1 and 3, the
            // primary gets AS -1 and XS -3, the secondary AS -3 and XS -1. A lone hit has no XS.
            if (quality.others >= 0)
                setTagValue(tags, "XS", -static_cast<int32_t>(primary ? quality.others : quality.best), 'i');
            setTagValue(tags, "X0", static_cast<int32_t>(quality.bestCount), 'i');
            setTagValue(tags, "X1", static_cast<int32_t>(quality.nextCount), 'i');
            writeRecord(alignments, record);
        }
    }
};

HitWriter::HitWriter(HitFormat format, std::ostream & out, RecordTable_s const & records,
                     std::string const & programLine)
    : impl_(new Impl(format, out, records)), programLine_(programLine)
{
}

// Defined here, where Impl is complete, because the unique_ptr needs the full type to delete it.
HitWriter::~HitWriter() = default;

// The header goes out with the first results, so that a run refused before
// any pattern was searched writes nothing at all.
void HitWriter::writeHeaderOnce()
{
    if (headerWritten_)
        return;
    headerWritten_ = true;
    // BED matches neither branch and starts straight with its hits.
    if (impl_->format == HitFormat::Tsv)
        impl_->out << "#pattern\trecord\tstart\tend\tstrand\tdistance\tstretch\n";
    else if (impl_->format == HitFormat::Sam || impl_->format == HitFormat::Bam)
        impl_->openAlignments(programLine_);
}

void HitWriter::write(SearchedPattern_s const & pattern, std::vector<Hit_s> const & hits)
{
    writeHeaderOnce();
    switch (impl_->format)
    {
    case HitFormat::Tsv: impl_->writeTsv(pattern, hits); break;
    case HitFormat::Bed: impl_->writeBed(pattern, hits); break;
    default: impl_->writeAlignments(pattern, hits); break;
    }
}

bool HitWriter::finish()
{
    // A run without any patterns still gets its header here, and SAM and BAM are opened before
    // they are closed below.
    writeHeaderOnce();
    // Closing pushes out what SeqAn still holds, so it has to come before the flush. The stream
    // keeps its error state, so a write that failed earlier also shows in the result.
    if (impl_->format == HitFormat::Sam || impl_->format == HitFormat::Bam)
        close(impl_->alignments);
    impl_->out.flush();
    return static_cast<bool>(impl_->out);
}
