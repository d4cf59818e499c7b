/*
 * Checks how pattern text and pattern files become records, and what happens when they cannot be
 * read. The first tests call the pattern loaders directly, or run the program to see its output,
 * and compare identifiers, converted bases, messages and exit status. The later ones write
 * generated FASTA and FASTQ files and read them twice, with readSequenceFile and with SeqAn's
 * reader. Both readings are flattened to the same "id|letters" strings, with a lone "error" for a
 * failed one, so that a plain vector comparison decides.
 */
#include <gtest/gtest.h>

#include "front/interfaceMainFonction.h"
#include "TestSupport.h"

#include <seqan/seq_io.h>

using namespace testsupport;

namespace {

// Flattens the loaded set to "id:bases" strings, so one comparison covers the count, order,
// identifiers and converted letters.
std::vector<std::string> readPatterns(std::string const & path)
{
    TPatternSet patterns;
    getPatternsFromfasta(path.c_str(), patterns, false);
    std::vector<std::string> out;
    for (mySequence_s const & p : patterns)
        out.push_back(std::string(seqan::toCString(p.id)) + ":" + letters(p.seq));
    return out;
}

}  // namespace

TEST(PatternFromText, OneRecordWithEveryByteConverted)
{
    struct Case
    {
        char const * text;
        char const * bases;
    };
    // Lower case is folded and U becomes T, while N and even a blank become A: "AC GT" gives
    // ACAGT, five bases, so no byte is dropped. Empty text still makes one pattern, with no bases.
    for (Case c : {Case{"acgtN", "ACGTA"}, Case{"AC GT", "ACAGT"}, Case{"", ""}, Case{"uU", "TT"}})
    {
        TPatternSet patterns;
        getPatternsFromCStr(c.text, patterns, true);
        // An ASSERT, because the next lines read patterns[0].
        ASSERT_EQ(seqan::length(patterns), 1u);
        EXPECT_EQ(std::string(seqan::toCString(patterns[0].id)), "input_Seq");
        EXPECT_EQ(letters(patterns[0].seq), c.bases) << c.text;
    }
}

TEST(PatternFile, FastaFastqAndGzipReadAlike)
{
    TempDir dir;
    // The first sequence spans two lines that must be joined, ACGU and nnTT giving ACGTAATT. The
    // third record has no letters and must still be kept.
    writeFile(dir.file("p.fa"), ">first one\nACGU\nnnTT\n>second\nGGCC\n>third\n\n");
    writeFile(dir.file("p.fq"), "@first one\nACGUnnTT\n+\nIIIIIIII\n@second\nGGCC\n+\nIIII\n@third\n\n+\n\n");
    run("(gzip -c " + dir.file("p.fa") + " > " + dir.file("p.fa.gz") + ")");
    // Without a .gz suffix, only the content can show that this file is compressed.
    run("(gzip -c " + dir.file("p.fa") + " > " + dir.file("compressed-without-suffix") + ")");
    writeFile(dir.file("patterns.txt"), ">first one\nACGUnnTT\n>second\nGGCC\n>third\n");
    std::vector<std::string> const expected = {"first one:ACGTAATT", "second:GGCC", "third:"};
    for (char const * name : {"p.fa", "p.fq", "p.fa.gz", "compressed-without-suffix", "patterns.txt"})
        EXPECT_EQ(readPatterns(dir.file(name)), expected) << name;

    // A file of no bytes is an empty set, not a failure: the process must survive this call.
    writeFile(dir.file("empty.fa"), "");
    EXPECT_TRUE(readPatterns(dir.file("empty.fa")).empty());
}

// The loader ends the process itself, so EXPECT_EXIT runs each call in a child process and matches
// its exit code and stderr. The patterns anchored with ^ and $ also demand that nothing else is
// written to stderr.
TEST(PatternFile, FailuresEndTheProcess)
{
    TempDir dir;
    // The record has no '+' line between letters and qualities, so the file opens but its reading
    // fails.
    writeFile(dir.file("bad.fq"), "@q1\nACGT\nIIII\n");
    auto read = [](std::string const & path, bool verbose) {
        TPatternSet patterns;
        getPatternsFromfasta(path.c_str(), patterns, verbose);
    };
    std::string const missing = dir.file("missing.fa");
    EXPECT_EXIT(read(missing, true), ::testing::ExitedWithCode(1),
                "^Error while opening the fasta file " + missing + "\n$");
    EXPECT_EXIT(read(missing, false), ::testing::ExitedWithCode(1),
                "^Error while opening the fasta file " + missing + "\n$");
    // A directory exists but is no readable file; it must fail at opening, as a missing path does.
    EXPECT_EXIT(read(dir.path(), true), ::testing::ExitedWithCode(1), "Error while opening the fasta file");
    EXPECT_EXIT(read(dir.file("bad.fq"), true), ::testing::ExitedWithCode(1),
                "^Error while reading sequence in fasta file " + dir.file("bad.fq") + "\n$");
}

TEST(PatternFile, VerboseLinesThroughTheProgram)
{
    TempDir dir;
    std::string const index = buildIndex(dir, "ACGTACGTTTGCA");
    writeFile(dir.file("bad.fq"), "@q1\nACGT\nIIII\n");
    writeFile(dir.file("empty.fa"), "");
    std::string const missing = dir.file("missing.fa");

    // Progress goes to stdout and the error to stderr, so the two are compared apart.
    RunResult const absent = run(vantu() + " -v -f " + missing + " -i " + index);
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.out, "get pattern list from fasta file\nopening fasta file : FAILED\n");
    EXPECT_EQ(absent.err, "Error while opening the fasta file " + missing + "\n");
    // Without -v stdout stays empty, and a pattern given by -p does not keep the program from
    // stopping at the missing file.
    RunResult const quiet = run(vantu() + " -f " + missing + " -p ACGTA -i " + index);
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "Error while opening the fasta file " + missing + "\n");

    // Here opening succeeds, so OK is printed first and FAILED comes only after the reading line.
    RunResult const bad = run(vantu() + " -v -f " + dir.file("bad.fq") + " -i " + index);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "get pattern list from fasta file\nopening fasta file : OK\nreading sequences... \nFAILED\n");

    // No patterns is not an error: the program goes on to open the index and exits with 0.
    RunResult const empty = run(vantu() + " -v -f " + dir.file("empty.fa") + " -i " + index);
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "get pattern list from fasta file\nopening fasta file : OK\nreading sequences... \n"
                         "opening the index from file : " + index + "OK\n"
                         "getting the root index iterator : OK\nFiltering patterns...\n");
}

namespace {

// SeqAn's own record reader over a file: identifiers and letters, or "error".
std::vector<std::string> readBySeqAn(std::string const & path)
{
    // Declared before the SeqFileIn that reads from it, so it is destroyed after it.
    std::ifstream stream(path, std::ios::binary);
    seqan::SeqFileIn file;
    std::vector<std::string> records;
    if (!seqan::open(file, stream))  // by content, as the programs open pattern files
        return {"error"};
    seqan::CharString id, letters, qualities;
    try
    {
        while (!seqan::atEnd(file))
        {
            seqan::readRecord(id, letters, qualities, file);
            // Empty qualities pass, since FASTA records have none; otherwise a length unlike that
            // of the letters counts as a failed file.
            if (seqan::length(qualities) != 0 && seqan::length(qualities) != seqan::length(letters))
                return {"error"};
            records.push_back(std::string(seqan::toCString(id)) + "|" + seqan::toCString(letters));
        }
    }
    catch (std::exception const &)
    {
        return {"error"};
    }
    return records;
}

std::vector<std::string> readByOurs(std::string const & path)
{
    std::vector<std::string> records;
    SequenceFileStatus const status =
        readSequenceFile(path.c_str(), [&](seqan::String<char> & id, seqan::String<char> & letters) {
            records.push_back(std::string(seqan::toCString(id)) + "|" + seqan::toCString(letters));
        });
    // Records handed over before the failure are dropped. A true entry holds a '|', so "error"
    // cannot be mistaken for one.
    if (status != SequenceFileStatus::Ok)
        return {"error"};
    return records;
}

}  // namespace

// Our reader checks every byte and every length, and splits records as
// SeqAn's does: the same identifiers and letters for every file of text,
// with any line ends, blanks, '>' or '@' inside lines, FASTQ '+' lines and
// qualities holding '@'.
TEST(PatternFile, RecordsSplitAsSeqAnsReaderSplitsThem)
{
    TempDir dir;
    std::mt19937 rng(41);
    std::string const pieces[] = {"ACGT", "acgtn", "NNRY", " ", "\t", "\n", "\r\n", "\r", ">", "@", "+", "II@I", "x y"};
    size_t compared = 0;
    for (int round = 0; round < 3000; ++round)
    {
        // Odd rounds write well-formed FASTQ, even ones FASTA put together from random pieces.
        bool const fastq = round % 2;
        std::string content;
        if (fastq)
            for (unsigned r = 0, records = 1 + rng() % 3; r < records; ++r)
            {
                std::string const letters = randomDna(rng, rng() % 12);
                std::string qualities;
                // A quality line may thus start with '@' or '+', which must not be taken for a new
                // record or a separator; only its length tells where it ends.
                for (size_t i = 0; i < letters.size(); ++i)
                    qualities += "I@+#"[rng() % 4];
                content += "@q" + std::to_string(r) + (rng() % 2 ? " x\r\n" : "\n") + letters +
                           (rng() % 3 ? "\n+\n" : "\n+q\n") + qualities + (rng() % 4 ? "\n" : "\n\n");
            }
        else
        {
            // The leading '>' makes the file start as FASTA; with a count of 0 it is the whole
            // file.
            content = ">";
            for (unsigned p = 0, count = rng() % 14; p < count; ++p)
                content += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
        }
        std::string const path = dir.file("f" + std::to_string(round));
        writeFile(path, content);
        std::vector<std::string> const ours = readByOurs(path);
        // Only a refusal by our reader skips the round. If ours takes a file that SeqAn's refuses,
        // the comparison below still fails.
        if (ours.size() == 1 && ours[0] == "error")
            continue;  // a file SeqAn's reader may take, as it takes any bytes
        EXPECT_EQ(ours, readBySeqAn(path)) << content;
        ++compared;
    }
    // Keeps the skips from emptying the test: 1500 of the 3000 rounds are FASTQ, so passing 2000
    // needs more than 500 FASTA files compared too.
    EXPECT_GT(compared, 2000u);
}

// Files of many buffers' worth, plain and gzip: records whose lines, line
// ends and qualities straddle the reader's chunks split as SeqAn's reader
// splits them, and a byte refused deep inside is placed on its own line.
TEST(PatternFile, LargeFilesReadAcrossChunksAsSeqAnReadsThem)
{
    TempDir dir;
    std::mt19937 rng(97);
    for (int round = 0; round < 4; ++round)
    {
        // With the gzip step for rounds 2 and 3, the four rounds are plain FASTA, plain FASTQ,
        // gzip FASTA and gzip FASTQ.
        bool const fastq = round % 2;
        std::string content;
        for (unsigned r = 0; r < 4000; ++r)
        {
            std::string const letters = randomDna(rng, rng() % 300);
            // Drawn for each record, so both line ends occur within one file.
            char const * const lineEnd = rng() % 4 ? "\n" : "\r\n";
            if (fastq)
            {
                content += "@read" + std::to_string(r) + lineEnd + letters + lineEnd + "+" + lineEnd +
                           std::string(letters.size(), "I@+#"[r % 4]) + lineEnd;
                continue;
            }
            content += ">seq" + std::to_string(r) + " some description" + lineEnd;
            // Lines of 1 to 80 letters: 200 letters at width 80 make lines of 80, 80 and 40. A
            // record without letters is a header alone.
            size_t const width = 1 + rng() % 80;
            for (size_t at = 0; at < letters.size(); at += width)
                content += letters.substr(at, width) + lineEnd;
        }
        std::string const path = dir.file("large" + std::to_string(round));
        writeFile(path, content);
        // The compressed file takes over the plain one's name, so the path is the same in every
        // round and has no .gz suffix.
        if (round >= 2)
            run("gzip -c " + path + " > " + path + ".gz && mv " + path + ".gz " + path);
        std::vector<std::string> const ours = readByOurs(path);
        // Needed beside the comparison below, which would also hold if both readers gave just
        // "error".
        EXPECT_EQ(ours.size(), 4000u);
        EXPECT_EQ(ours, readBySeqAn(path)) << "round " << round;

        // A control byte in place of a letter, anywhere in the file.
        for (int trial = 0; trial < 20; ++trial)
        {
            size_t at = content.size() / 2 + rng() % (content.size() / 2);
            // Headers and quality lines hold no capital A, C, G or T, so the byte found is in a
            // sequence line.
            while (content[at] != 'A' && content[at] != 'C' && content[at] != 'G' && content[at] != 'T')
                ++at;
            // Damages a fresh copy, so each trial has one bad byte and earlier ones do not add up.
            std::string damaged = content;
            damaged[at] = '\x01';
            writeFile(path, damaged);
            if (round >= 2)
                run("gzip -c " + path + " > " + path + ".gz && mv " + path + ".gz " + path);
            SequenceFileReport_s report;
            SequenceFileStatus const status =
                readSequenceFile(path.c_str(), [](seqan::String<char> &, seqan::String<char> &) {}, 1000, &report);
            EXPECT_EQ(status, SequenceFileStatus::UnreadableByte);
            EXPECT_EQ(report.byte, 1);
            EXPECT_EQ(report.line, 1 + std::count(damaged.begin(), damaged.begin() + at, '\n')) << "byte " << at;
        }
    }
}
