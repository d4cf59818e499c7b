/*
 * Turns the hits of one pattern at a time into TSV, BED, SAM or BAM lines on the caller's stream.
 * The first write sends the header out, then each call branches on the format: TSV and BED lines
 * are put together in a reused string, while SAM and BAM records go through a SeqAn BamFileOut
 * that openAlignments must have opened. That step also fills referenceIds, which later turns a
 * hit's record into a SAM reference. For SAM and BAM a hit past the end of a circular record is
 * cut into pieces, one record each. finish has to come last, as it closes the alignments.
 */
#include "output/HitWriter.h"

#include "Version.h"

#include <seqan/bam_io.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

using namespace seqan;

namespace {

// A read name as aligners write it: a trailing /1 or /2 (the mate) dropped.
std::string readName(std::string const & name)
{
    // A name that is nothing but "/1" stays whole, so a name is not cut down to nothing; "read7/2"
    // becomes "read7".
    if (name.size() > 2 && name[name.size() - 2] == '/' && (name.back() == '1' || name.back() == '2'))
        return name.substr(0, name.size() - 2);
    return name;
}

// A value for a SAM header field: tabs and line ends (a read group given
// with real tabs, say) would end the field or the line, so they are written
// \t and \n.
std::string headerValue(std::string const & text)
{
    std::string value;
    for (char c : text)
        value += c == '\t' ? std::string("\\t") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return value;
}

void appendNumber(std::string & text, uint64_t number)
{
    // The largest uint64_t, 18446744073709551615, has 20 digits, so to_chars cannot run out of
    // room and its error code need not be looked at. It writes no closing null; the end pointer it
    // returns tells append where to stop.
    char digits[20];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

}  // namespace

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

    // A pattern's lines made in one reused string and written at once: a
    // pattern of many places writes many lines.
    void writeTsv(SearchedPattern_s const & pattern, std::vector<Hit_s> const & hits)
    {
        line.clear();
        for (Hit_s const & hit : hits)
        {
            line += pattern.name;
            line += '\t';
            line += records.records[hit.record].name;
            line += '\t';
            // Start and end go out as the hit holds them: across an origin the end is larger than
            // the record's length, such as 95 and 105 on a record of 100 letters. Only BED, SAM
            // and BAM cut such a hit.
            appendNumber(line, hit.start);
            line += '\t';
            appendNumber(line, hit.end);
            line += '\t';
            line += hit.strand;
            line += '\t';
            appendNumber(line, hit.distance);
            line += '\t';
            line += hit.stretch;
            line += '\n';
        }
        // Without hits the string is empty, so in TSV a pattern that was not found leaves no line.
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }

    // Across a circular record's origin, one line per piece: the record's
    // end, then its start, so that every line lies within the record.
    void writeBed(SearchedPattern_s const & pattern, std::vector<Hit_s> const & hits)
    {
        for (Hit_s const & hit : hits)
        {
            SequenceRecord_s const & record = records.records[hit.record];
            // A piece without letters gives no line. The hit 95 to 105 on a circular record of 100
            // letters becomes 95 to 100 and 0 to 5.
            for (auto const & piece : bedPieces(hit.start, hit.end, record.length))
                if (piece.second > piece.first)
                    writeBedLine(record.name, piece.first, piece.second, pattern.name, hit);
        }
    }

    // The six BED columns; the distance stands in the score column, so here a lower score is the
    // better hit.
    void writeBedLine(std::string const & record, uint64_t start, uint64_t end, std::string const & name,
                      Hit_s const & hit)
    {
        line = record + '\t' + std::to_string(start) + '\t' + std::to_string(end) + '\t' + name + '\t' +
               std::to_string(hit.distance) + '\t' + hit.strand + '\n';
        out << line;
    }

    // Must run once, before the first record is written: it opens the output, fills referenceIds
    // and SeqAn's table of references, and writes the header.
    void openAlignments(std::string const & programLine, std::string const & readGroup)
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
            // The id is the number of references named so far, so it has to be taken before
            // appendName adds this one. Records of 50, 0 and 70 letters get the ids 0,
            // INVALID_REFID and 1.
            referenceIds.push_back(record.length == 0 ? BamAlignmentRecord::INVALID_REFID
                                                      : static_cast<int32_t>(length(contigNames(context(alignments)))));
            if (record.length == 0)  // SAM references have at least one letter
                continue;
            // A record carries only the id of its reference, an index into these names. The
            // context and the header must therefore list the same references in the same order.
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
        appendValue(program.tags, Pair<CharString>("CL", headerValue(programLine)));
        appendValue(header, program);
        if (!readGroup.empty())
        {
            BamHeaderRecord group;
            group.type = BAM_HEADER_READ_GROUP;
            // "@RG\tID:x\tSM:y": every field after the first tab, split at its colon.
            for (size_t from = readGroup.find('\t'); from != std::string::npos;)
            {
                size_t const next = readGroup.find('\t', from + 1);
                // In "@RG\tID:x\tSM:y" the first tab is at 3 and the next at 8, so the field is
                // the 4 letters from 4 on, "ID:x", split into "ID" and "x". The last field has no
                // tab after it and runs to the end. Each field needs at least three characters,
                // since substr(3) throws on a shorter one.
                std::string const field = readGroup.substr(from + 1, next == std::string::npos ? next : next - from - 1);
                appendValue(group.tags, Pair<CharString>(field.substr(0, 2), field.substr(3)));
                from = next;
            }
            appendValue(header, group);
        }
        writeHeader(alignments, header);
    }

    // Writes one record for each piece of each hit. The same BamAlignmentRecord serves for all of
    // them, so whatever differs between hits or pieces must be set again before each writeRecord.
    void writeAlignments(SearchedPattern_s const & pattern, std::vector<Hit_s> const & hits)
    {
        BamAlignmentRecord record;
        record.qName = readName(pattern.name);
        if (hits.empty())
        {
            // A new SeqAn record has neither reference nor position, so the flag and a quality of
            // 0 are all it takes to make it unmapped. Letters and qualities go out in the order
            // they were read.
            record.flag = BAM_FLAG_UNMAPPED;
            record.mapQ = 0;
            record.seq = pattern.letters;
            record.qual = pattern.qualities;
            setReadGroup(record);
            writeRecord(alignments, record);
            return;
        }
        // Made once for the pattern, as all its hits on the minus strand share the same two
        // strings.
        std::string const reverseComplemented = reverseComplementLetters(pattern.letters);
        std::string const reversedQualities(pattern.qualities.rbegin(), pattern.qualities.rend());
        MappingQuality_s const quality = mappingQualityOf(hits);
        for (size_t i = 0; i < hits.size(); ++i)
        {
            Hit_s const & hit = hits[i];
            bool const primary = i == quality.primary;
            bool const minus = hit.strand == '-';
            // SAM shows everything on the reference's forward strand. For a minus hit the read is
            // therefore reverse complemented, its qualities are reversed, and the stretch, which
            // the hit holds in the read's direction, is turned back.
            std::string const & seq = minus ? reverseComplemented : pattern.letters;
            std::string const reference = minus ? reverseComplementLetters(hit.stretch) : hit.stretch;
            // Only the primary hit carries the mapping quality; the others get 0 and the secondary
            // flag. A secondary hit on the minus strand has the flag 16 + 256 = 272.
            Placed_s placed{hit, seq, reference, static_cast<uint16_t>(minus ? BAM_FLAG_RC : 0),
                            static_cast<uint8_t>(primary ? quality.mapq : 0)};
            placed.flag |= primary ? 0 : BAM_FLAG_SECONDARY;
            record.seq = seq;
            record.qual = minus ? reversedQualities : pattern.qualities;
            uint64_t const recordLength = records.records[hit.record].length;
            std::vector<AlignmentPiece_s> pieces;
            // The cut is given as the number of reference letters before the origin: a hit from 95
            // to 105 on a record of 100 is cut after 100 - 95 = 5. Any other hit stays one piece
            // that covers the whole read.
            if (hit.end > recordLength)
                pieces = cutAlignment(hit.cigar, recordLength - hit.start);
            else
                pieces.push_back(AlignmentPiece_s{hit.cigar, 0, hit.end - hit.start, 0, seq.size()});
            for (size_t p = 0; p < pieces.size(); ++p)
            {
                record.flag = placed.flag | (p > 0 ? BAM_FLAG_SUPPLEMENTARY : 0);
                // Must come before any tag is set, because it clears the tags of the record
                // before. For the same reason the read group is set again on each record.
                placeRecord(record, placed, pieces[p]);
                BamTagsDict tags(record.tags);
                if (pieces.size() > 1)
                    setTagValue(tags, "SA", otherPieces(placed, pieces, p).c_str(), 'Z');
                // The score is the negative distance, so that higher is better: distance 2 gives
                // AS -2. In XS the primary hit names the score of the others, and the others name
                // the best; a negative quality.others leaves the tag out.
                setTagValue(tags, "AS", -static_cast<int32_t>(hit.distance), 'i');
                if (quality.others >= 0)
                    setTagValue(tags, "XS", -static_cast<int32_t>(primary ? quality.others : quality.best), 'i');
                setTagValue(tags, "X0", static_cast<int32_t>(quality.bestCount), 'i');
                setTagValue(tags, "X1", static_cast<int32_t>(quality.nextCount), 'i');
                setTagValue(tags, "YD", static_cast<int32_t>(hit.distance), 'i');
                setReadGroup(record);
                writeRecord(alignments, record);
            }
        }
    }

private:
    // A hit as SAM writes it, before it is cut at an origin.
    struct Placed_s
    {
        // The hit and the read letters are only referred to, so a Placed_s must not outlive the
        // turn of the loop in writeAlignments that made it.
        Hit_s const & hit;
        std::string const & seq;
        std::string reference;  // the stretch on the forward strand
        uint16_t flag;
        uint8_t mapq;
    };

    void setReadGroup(BamAlignmentRecord & record) const
    {
        if (!readGroupId.empty())
        {
            BamTagsDict tags(record.tags);
            setTagValue(tags, "RG", readGroupId.c_str(), 'Z');
        }
    }

    // A piece's CIGAR, the read letters outside it soft-clipped.
    static std::vector<CigarOp_s> clippedCigar(AlignmentPiece_s const & piece, size_t queryLength)
    {
        // Each piece is written with the whole read, and SAM wants the CIGAR to account for all
        // its letters. A read of 20 letters cut after 12 gives the first piece its own operations
        // and 8S, the second 12S and its own.
        std::vector<CigarOp_s> cigar;
        if (piece.queryBegin > 0)
            cigar.push_back(CigarOp_s{'S', static_cast<uint32_t>(piece.queryBegin)});
        cigar.insert(cigar.end(), piece.cigar.begin(), piece.cigar.end());
        if (piece.queryBegin + piece.queryLength < queryLength)
            cigar.push_back(CigarOp_s{'S', static_cast<uint32_t>(queryLength - piece.queryBegin - piece.queryLength)});
        return cigar;
    }

    // The reference letters of a piece, and the read letters it aligns.
    static std::pair<std::string, std::string> pieceLetters(Placed_s const & placed, AlignmentPiece_s const & piece)
    {
        // referenceBegin counts from the start of the hit, not of the record, which is why it can
        // index the stretch directly.
        return {placed.reference.substr(piece.referenceBegin, piece.referenceLength),
                placed.seq.substr(piece.queryBegin, piece.queryLength)};
    }

    // Where a piece starts on its record, 0-based.
    uint64_t pieceStart(Placed_s const & placed, AlignmentPiece_s const & piece) const
    {
        // The remainder brings a piece past the origin back to the record's start: hit start 95,
        // piece at 5, length 100 gives 0. The record must have letters, or this divides by zero.
        return (placed.hit.start + piece.referenceBegin) % records.records[placed.hit.record].length;
    }

    // Position, CIGAR, NM and MD of one piece; the tags start anew.
    void placeRecord(BamAlignmentRecord & record, Placed_s const & placed, AlignmentPiece_s const & piece) const
    {
        // referenceIds leaves out empty records, so after one of them the record's own index would
        // name the wrong reference.
        record.rID = referenceIds[placed.hit.record];
        record.beginPos = static_cast<int32_t>(pieceStart(placed, piece));
        record.mapQ = placed.mapq;
        clear(record.cigar);
        for (CigarOp_s const & op : clippedCigar(piece, placed.seq.size()))
            appendValue(record.cigar, CigarElement<>(op.operation, op.count));
        clear(record.tags);
        BamTagsDict tags(record.tags);
        auto const letters = pieceLetters(placed, piece);
        // NM and MD take the piece's own CIGAR, not the clipped one, since the letters handed over
        // are only those the piece aligns.
        setTagValue(tags, "NM", static_cast<int32_t>(literalDifferences(piece.cigar, letters.first, letters.second)),
                    'i');
        setTagValue(tags, "MD", mismatchString(piece.cigar, letters.first, letters.second).c_str(), 'Z');
    }

    // SAM's SA tag of a piece: every other piece of its alignment.
    std::string otherPieces(Placed_s const & placed, std::vector<AlignmentPiece_s> const & pieces, size_t self) const
    {
        std::string text;
        for (size_t p = 0; p < pieces.size(); ++p)
        {
            if (p == self)
                continue;
            AlignmentPiece_s const & piece = pieces[p];
            auto const letters = pieceLetters(placed, piece);
            // Positions in the SA text count from 1, while beginPos counts from 0. A second piece
            // at the very start of its record reads like "chrM,1,+,12S8M,37,0;": name, position,
            // strand, CIGAR, mapping quality and NM.
            text += records.records[placed.hit.record].name + ',' + std::to_string(pieceStart(placed, piece) + 1) +
                    ',' + placed.hit.strand + ',' + cigarText(clippedCigar(piece, placed.seq.size())) + ',' +
                    std::to_string(placed.mapq) + ',' +
                    std::to_string(literalDifferences(piece.cigar, letters.first, letters.second)) + ';';
        }
        return text;
    }

public:
    std::string readGroupId;  // ID of the read group, if one is named
};

// The program line and the read group are copied, as the header that needs them is written later.
// The stream and the record table are only referred to and must outlive the writer.
HitWriter::HitWriter(HitFormat format, std::ostream & out, RecordTable_s const & records,
                     std::string const & programLine, std::string const & readGroup)
    : impl_(new Impl(format, out, records)), programLine_(programLine), readGroup_(readGroup)
{
    impl_->readGroupId = readGroupId(readGroup);
}

// Defined here, where Impl is complete, because unique_ptr must be able to delete it.
HitWriter::~HitWriter() = default;

// The header goes out with the first results, so that a run refused before
// any pattern was searched writes nothing at all.
void HitWriter::writeHeaderOnce()
{
    if (headerWritten_)
        return;
    // Set before the header is written, so a header that throws is not begun a second time.
    headerWritten_ = true;
    if (impl_->format == HitFormat::Tsv)
        impl_->out << "#pattern\trecord\tstart\tend\tstrand\tdistance\tstretch\n";
    else if (impl_->format == HitFormat::Sam || impl_->format == HitFormat::Bam)
        impl_->openAlignments(programLine_, readGroup_);
}

void HitWriter::write(SearchedPattern_s const & pattern, std::vector<Hit_s> const & hits)
{
    writeHeaderOnce();
    switch (impl_->format)
    {
    case HitFormat::Tsv: impl_->writeTsv(pattern, hits); break;
    case HitFormat::Bed: impl_->writeBed(pattern, hits); break;
    // SAM and BAM both land here. A format added to HitFormat would too, without its alignments
    // having been opened, so it needs a case of its own.
    default: impl_->writeAlignments(pattern, hits); break;
    }
}

bool HitWriter::finish()
{
    // A run without any pattern still gets its header, and SAM and BAM get the open output that
    // close expects.
    writeHeaderOnce();
    if (impl_->format == HitFormat::Sam || impl_->format == HitFormat::Bam)
        close(impl_->alignments);
    // Comes after close, which can still hand bytes to the stream. A failed write leaves the
    // stream in a failed state, so the result covers the earlier writes as well.
    impl_->out.flush();
    return static_cast<bool>(impl_->out);
}
