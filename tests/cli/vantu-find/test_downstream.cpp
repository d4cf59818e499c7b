// What downstream tools read: SAM whose NM and MD samtools agrees with
// (degenerate letters counted as differences), hits across a circular
// origin cut into a record and its supplementary piece, BED lines inside
// their record, read groups and the per-pattern counts.
#include <gtest/gtest.h>

#include <sstream>

#include "output/HitWriter.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// Cuts at the origin, with insertions and deletions next to the cut.
TEST(AlignmentCut, PiecesStartAndEndWithMatchesAndKeepEveryLetter)
{
    struct Case
    {
        std::vector<CigarOp_s> cigar;
        uint64_t cut;
        std::string pieces;  // per piece: cigar@referenceBegin+length/queryBegin+length
    };
    for (Case const & c : std::vector<Case>{
             {{{'M', 10}}, 4, "4M@0+4/0+4 6M@4+6/4+6"},
             {{{'M', 3}, {'D', 2}, {'M', 5}}, 4, "3M@0+3/0+3 5M@5+5/3+5"},    // a deletion across the cut
             {{{'M', 4}, {'I', 2}, {'M', 4}}, 4, "4M@0+4/0+4 4M@4+4/6+4"},    // an insertion at the cut
             {{{'M', 2}, {'I', 1}, {'M', 6}}, 5, "2M1I3M@0+5/0+6 3M@5+3/6+3"},
             {{{'D', 1}, {'M', 7}}, 1, "7M@1+7/0+7"},                         // nothing but a deletion before it
             {{{'M', 5}, {'D', 3}}, 5, "5M@0+5/0+5"}})
    {
        std::string described;
        for (AlignmentPiece_s const & piece : cutAlignment(c.cigar, c.cut))
            described += (described.empty() ? "" : " ") + cigarText(piece.cigar) + "@" +
                         std::to_string(piece.referenceBegin) + "+" + std::to_string(piece.referenceLength) + "/" +
                         std::to_string(piece.queryBegin) + "+" + std::to_string(piece.queryLength);
        EXPECT_EQ(described, c.pieces) << cigarText(c.cigar) << " cut after " << c.cut;
    }
    // NM and MD count a degenerate letter and N as differences, as samtools does.
    EXPECT_EQ(mismatchString({{'M', 4}}, "ACNT", "RCNT"), "0A1N1");
    EXPECT_EQ(literalDifferences({{'M', 4}}, "ACNT", "RCNT"), 2u);
    EXPECT_EQ(literalDifferences({{'M', 2}, {'I', 2}, {'D', 1}, {'M', 2}}, "ACGTT", "ACTTTT"), 3u);
}

// A circular record and a linear one; probes across the origin on both
// strands (one with an edit next to it), degenerate probes, and ordinary ones.
class DownstreamGenome : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::mt19937 rng(11);
        circle = randomDna(rng, 1500);
        line = randomDna(rng, 1200);
        writeFile(dir.file("g.fa"), ">circle plasmid pA, complete sequence\n" + circle + "\n>line\n" + line + "\n");
        RunResult const built =
            run(vantuIndex() + " -f " + dir.file("g.fa") + " -i " + dir.file("g") + " --circular circle");
        ASSERT_EQ(built.status, 0) << built.err;
        std::string const across = circle.substr(1480) + circle.substr(0, 22);
        std::string edited = across;
        edited.erase(21, 1);  // a deletion right at the origin
        std::string degenerate = line.substr(300, 30);
        for (size_t i : {4, 11, 25})
            degenerate[i] = degenerate[i] == 'A' || degenerate[i] == 'T' ? 'W' : 'S';
        std::string atOrigin = circle.substr(1490) + circle.substr(0, 14);
        atOrigin[9] = atOrigin[9] == 'A' ? 'R' : 'N';
        writeFile(dir.file("p.fa"), ">across\n" + across + "\n>acrossMinus\n" + reverseComplementLetters(across) +
                                        "\n>edited\n" + edited + "\n>degenerate\n" + degenerate + "\n>atOrigin\n" +
                                        atOrigin + "\n>plain\n" + line.substr(700, 25) + "\n");
    }

    RunResult find(std::string const & arguments) const
    {
        return run(vantuFind() + " -q -k 2 -i " + dir.file("g") + " -f " + dir.file("p.fa") + " " + arguments);
    }

    TempDir dir;
    std::string circle, line;
};

TEST_F(DownstreamGenome, SamAndBedPassSamtoolsAndBedtools)
{
    std::string const sam = dir.file("hits.sam"), bam = dir.file("hits.bam");
    RunResult const found = find("-R '@RG\\tID:run1\\tSM:s1' -o " + sam);
    ASSERT_EQ(found.status, 0) << found.err;
    RunResult const calmd = run("samtools calmd " + sam + " " + dir.file("g.fa"));
    EXPECT_EQ(calmd.status, 0);
    EXPECT_EQ(calmd.err, "");  // calmd names every NM or MD it disagrees with
    ASSERT_EQ(run("samtools sort -o " + bam + " " + sam + " && samtools index " + bam).status, 0);
    // No position past a record's end.
    std::istringstream depth(run("samtools depth -a " + bam).out);
    size_t positions = 0;
    for (std::string record; depth >> record;)
    {
        uint64_t position = 0, reads = 0;
        depth >> position >> reads;
        EXPECT_LE(position, record == "circle" ? 1500u : 1200u) << record;
        ++positions;
    }
    EXPECT_EQ(positions, 2700u);
    // Each origin-crossing hit: a record at the end, its supplementary piece at the start, linked by SA.
    std::string const text = readFile(sam);
    std::string const sorted = run("samtools view " + bam).out;
    for (std::string const name : {"across", "acrossMinus", "edited"})
    {
        std::string pieces;
        std::istringstream lines(sorted);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(name + "\t", 0) == 0)
                pieces += line + "\n";
        EXPECT_NE(pieces.find("\tcircle\t1\t"), std::string::npos) << name << "\n" << sorted;
        EXPECT_NE(pieces.find("\tcircle\t1481\t"), std::string::npos) << name << "\n" << pieces;
        EXPECT_NE(pieces.find("SA:Z:circle,1481,"), std::string::npos) << name << "\n" << pieces;
        EXPECT_NE(pieces.find("\t2048\tcircle\t1\t") + pieces.find("\t2064\tcircle\t1\t"), 2 * std::string::npos)
            << name << "\n" << pieces;
    }
    // Degenerate letters: NM counts them, YD keeps the search's distance.
    EXPECT_NE(text.find("degenerate\t0\tline\t301\t60\t30M\t*\t0\t0\t"), std::string::npos) << text;
    size_t const degenerate = text.find("\ndegenerate\t");
    ASSERT_NE(degenerate, std::string::npos);
    std::string const record = text.substr(degenerate, text.find('\n', degenerate + 1) - degenerate);
    EXPECT_NE(record.find("\tNM:i:3\t"), std::string::npos) << record;
    EXPECT_NE(record.find("\tYD:i:0\t"), std::string::npos) << record;
    // The read group on every record and in the header.
    EXPECT_NE(text.find("@RG\tID:run1\tSM:s1\n"), std::string::npos);
    EXPECT_EQ(run("samtools view -c " + sam).out, run("samtools view -c -r run1 " + sam).out);
    // Given with real tabs, the read group is the same, and the @PG line keeps its fields.
    std::string const tabbed = dir.file("tabbed.sam");
    ASSERT_EQ(find("-R \"$(printf '@RG\\tID:run1\\tSM:s1')\" -o " + tabbed).status, 0);
    std::string const tabbedHeader = run("samtools view -H " + tabbed).out;
    EXPECT_NE(tabbedHeader.find("@RG\tID:run1\tSM:s1\n"), std::string::npos) << tabbedHeader;
    size_t const programLine = tabbedHeader.find("@PG\t");
    ASSERT_NE(programLine, std::string::npos);
    std::string const pg = tabbedHeader.substr(programLine, tabbedHeader.find('\n', programLine) - programLine);
    EXPECT_EQ(std::count(pg.begin(), pg.end(), '\t'), 4) << pg;

    std::string const bed = dir.file("hits.bed");
    ASSERT_EQ(find("-o " + bed).status, 0);
    RunResult const fasta = run("bedtools getfasta -fi " + dir.file("g.fa") + " -bed " + bed);
    EXPECT_EQ(fasta.status, 0);
    EXPECT_EQ(fasta.err, "");  // it warns of every line past a record's end
    EXPECT_NE(readFile(bed).find("circle\t1480\t1500\tacross\t0\t+\ncircle\t0\t22\tacross\t0\t+\n"), std::string::npos)
        << readFile(bed);
    // TSV keeps one line, its end past the length.
    EXPECT_NE(find("").out.find("across\tcircle\t1480\t1522\t+\t0\t"), std::string::npos);
}

TEST_F(DownstreamGenome, CountsOfEachPatternByDistancePlacesAndRecords)
{
    std::string const counts = dir.file("counts.tsv");
    writeFile(dir.file("p.fa"), ">twice\n" + line.substr(500, 24) + "\n>none\nGGGGGGGGGGCCCCCCCCCCAAAAAA\n");
    writeFile(dir.file("g2.fa"), ">a\n" + line + "\n>b\n" + line.substr(0, 600) + "ACGT" + line.substr(600) + "\n");
    ASSERT_EQ(run(vantuIndex() + " -f " + dir.file("g2.fa") + " -i " + dir.file("g2")).status, 0);
    RunResult const found = run(vantuFind() + " -q -k 2 -i " + dir.file("g2") + " -f " + dir.file("p.fa") +
                                " --counts " + counts);
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(readFile(counts), "#pattern\thits_0\thits_1\thits_2\tplaces\trecords\n"
                                "twice\t2\t0\t0\t2\t2\n"
                                "none\t0\t0\t0\t0\t0\n");
    // A share of a run cannot count a pattern's hits.
    EXPECT_EQ(run(vantuFind() + " -i " + dir.file("g2") + " -f " + dir.file("p.fa") + " --chunk 1/2 --counts " + counts).status, 1);
}

}  // namespace
