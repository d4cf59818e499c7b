#include "HitWriter.h"

#include <seqan/bam_io.h>

using namespace seqan;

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
        record.qName = pattern.name;
        if (hits.empty())
        {
            record.flag = BAM_FLAG_UNMAPPED;
            record.mapQ = 0;
            record.seq = pattern.letters;
            writeRecord(alignments, record);
            return;
        }
        std::string const reverseComplemented = reverseComplementLetters(pattern.letters);
        for (size_t i = 0; i < hits.size(); ++i)
        {
            Hit_s const & hit = hits[i];
            record.flag = (hit.strand == '-' ? BAM_FLAG_RC : 0) | (i > 0 ? BAM_FLAG_SECONDARY : 0);
            record.rID = referenceIds[hit.record];
            record.beginPos = static_cast<int32_t>(hit.start);
            record.mapQ = 255;  // not computed
            clear(record.cigar);
            for (CigarOp_s const & op : hit.cigar)
                appendValue(record.cigar, CigarElement<>(op.operation, op.count));
            record.seq = hit.strand == '-' ? reverseComplemented : pattern.letters;
            clear(record.tags);
            appendTagValue(record.tags, "NM", static_cast<int32_t>(hit.distance), 'i');
            writeRecord(alignments, record);
        }
    }
};

HitWriter::HitWriter(HitFormat format, std::ostream & out, RecordTable_s const & records,
                     std::string const & programLine)
    : impl_(new Impl(format, out, records)), programLine_(programLine)
{
}

HitWriter::~HitWriter() = default;

// The header goes out with the first results, so that a run refused before
// any pattern was searched writes nothing at all.
void HitWriter::writeHeaderOnce()
{
    if (headerWritten_)
        return;
    headerWritten_ = true;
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
    writeHeaderOnce();
    if (impl_->format == HitFormat::Sam || impl_->format == HitFormat::Bam)
        close(impl_->alignments);
    impl_->out.flush();
    return static_cast<bool>(impl_->out);
}
