// What new users hand the programs: protein and other non-nucleotide input
// refused with its cause, circular records named in their headers, and the
// messages of empty input, full disks, unknown output names and FASTA given
// where primer pairs belong.
#include <gtest/gtest.h>

#include "DegenerateLetters.h"
#include "index/RecordTable.h"
#include "search/Hit.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// A random genome of one record, chr, indexed under DIR/g; its letters.
std::string indexedGenome(TempDir const & dir, unsigned seed, size_t letters, std::string const & options = "")
{
    // The same seed gives the same genome on each run, so a failure can be repeated. Tests sharing
    // a seed and length, such as 3 and 2000, work on the same letters.
    std::mt19937 rng(seed);
    std::string const genome = randomDna(rng, letters);
    writeFile(dir.file("g.fa"), ">chr\n" + genome + "\n");
    // The options go in right behind the program's path, so a caller must begin them with a space,
    // as in " -t 0".
    RunResult const built = run(vantuIndex() + options + " -f " + dir.file("g.fa") + " -i " + dir.file("g"));
    // ASSERT_EQ returns without a value and so cannot stand in a function that returns a string. A
    // failed build is therefore reported here, but the calling test runs on with no usable index.
    EXPECT_EQ(built.status, 0) << built.err;
    return genome;
}

TEST(InputChecks, NonNucleotideLettersAreNamedAndProteinIsCalledSo)
{
    struct Case
    {
        std::string letters;
        // Whether '-' is let through; the same ACGT-ACGT is accepted with true and refused with
        // false.
        bool gaps;
        std::string cause;  // empty: accepted
    };
    // Letters count from 1 and the first offender is the one named: ten good letters before @@@
    // give letter 11. A lone X is a stray letter, while letters such as E, I, L, P and Q make the
    // input protein; these are listed once each, sorted and in capitals, even for lower-case
    // input.
    for (Case const & c : std::vector<Case>{
             {"ACGTURYSWKMBDHVNacgturyswkmbdhvn", false, ""},
             {"ACGT-ACGT", true, ""},
             {"ACGT-ACGT", false, "has '-' at letter 5, which is no nucleotide code"},
             {"ACGTACGTAC@@@", false, "has '@' at letter 11, which is no nucleotide code"},
             {"ACGT1ACGT", false, "has '1' at letter 5, which is no nucleotide code"},
             {"ACGTXACGT", false, "has 'X' at letter 5, which is no nucleotide code"},
             {"MKVLAAGIVALLLAAGCSSSKEEPQTL", false, "looks like protein (it has E, I, L, P, Q), not DNA"},
             {"mkvlaagivalllaag", true, "looks like protein (it has I, L), not DNA"}})
    {
        std::string const cause = nonNucleotideCause(c.letters.data(), c.letters.size(), c.gaps);
        // An accepted sequence must give exactly the empty string. Otherwise rfind(text, 0) can
        // match only at position 0, so a result of 0 means that the cause starts with the expected
        // text and may go on after it.
        if (c.cause.empty())
            EXPECT_EQ(cause, "") << c.letters;
        else
            EXPECT_EQ(cause.rfind(c.cause, 0), 0u) << c.letters << ": " << cause;
    }
}

// Each program refuses such input in one line, exit 1, and writes nothing.
TEST(InputChecks, EveryProgramRefusesNonNucleotideInput)
{
    TempDir dir;
    std::string const genome = indexedGenome(dir, 3, 2000);
    writeFile(dir.file("protein.fa"), ">p1 a protein\nMKVLAAGIVALLLAAGCSSSKEEPQTLAAGIVALL\n");
    // The stray letters stand on a line of their own, yet the count runs over the whole record: 30
    // good letters, then '@' as letter 31, which the messages below expect.
    writeFile(dir.file("stray.fa"), ">a\n" + genome.substr(100, 30) + "\n@@@\n");
    struct Case
    {
        std::string command;
        // Compared as the start of stderr; where it ends in a line end it covers the whole
        // message, as just one line is allowed.
        std::string message;
        std::string output;  // must not appear
    };
    // The sharded build has a row of its own because it leaves a different file, sharded.shards.
    // The guide rows expect a narrower alphabet in their messages than the pattern rows do: A, C,
    // G, T or U alone.
    for (Case const & c : std::vector<Case>{
             {vantuIndex() + " -f " + dir.file("protein.fa") + " -i " + dir.file("prot"),
              "vantu-index: record p1 of the sequence file " + dir.file("protein.fa") + " looks like protein",
              dir.file("prot.txt")},
             {vantuIndex() + " -f " + dir.file("protein.fa") + " -i " + dir.file("sharded") + " --shard-size 10",
              "vantu-index: record p1 of the sequence file", dir.file("sharded.shards")},
             {vantuFind() + " -i " + dir.file("g") + " -f " + dir.file("protein.fa") + " -o " + dir.file("p.tsv"),
              "vantu-find: pattern p1 looks like protein", dir.file("p.tsv")},
             {vantuFind() + " -i " + dir.file("g") + " -f " + dir.file("stray.fa") + " -o " + dir.file("s.tsv"),
              "vantu-find: pattern a has '@' at letter 31, which is no nucleotide code", dir.file("s.tsv")},
             {vantuPcr() + " -i " + dir.file("g") + " -F MKVLAAGIVALLLAAGEE -R " + genome.substr(500, 20) + " -o " +
                  dir.file("pcr.tsv"),
              "vantu-pcr: the forward primer of pair looks like protein", dir.file("pcr.tsv")},
             {vantuGuides() + " -i " + dir.file("g") + " -g " + dir.file("protein.fa") + " -o " + dir.file("gp.tsv"),
              "vantu-guides: guide p1 looks like protein (it has E, I, L, P, Q), not DNA: a guide is A, C, G, T or U\n",
              dir.file("gp.tsv")},
             {vantuGuides() + " -i " + dir.file("g") + " -g " + dir.file("stray.fa") + " -o " + dir.file("gs.tsv"),
              "vantu-guides: guide a: letter 31, '@', is not A, C, G, T or U\n", dir.file("gs.tsv")}})
    {
        RunResult const refused = run(c.command);
        EXPECT_EQ(refused.status, 1) << c.command;
        EXPECT_EQ(refused.err.rfind(c.message, 0), 0u) << refused.err;
        // One line end in all of stderr means that no second message or usage text follows the
        // refusal.
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
        // A stream opened for reading on a path that does not exist is not good(), so this fails
        // as soon as the program has created the file, even an empty one.
        EXPECT_FALSE(std::ifstream(c.output).good()) << c.output;
    }
}

// FASTA files joined without a final line end (cat a.fa b.fa): a '>' inside
// a sequence line starts a record, read as one of its own, as the user
// meant, with a warning naming the line and the record; a '>' at a line's
// start is no warning, nor one inside a header.
TEST(InputChecks, RecordsStartedInsideASequenceLineAreNamedInAWarning)
{
    TempDir dir;
    std::string const genome = indexedGenome(dir, 3, 2000);
    std::string const a = genome.substr(100, 24), b = genome.substr(700, 24), c = genome.substr(1300, 20);
    writeFile(dir.file("joined.fa"), ">a\n" + a + ">b x>y\n" + b.substr(0, 12) + "\n" + b.substr(12) + ">c\n" + c + "\n");
    // The same three records with each header on its own line: the reference the joined file must
    // agree with.
    writeFile(dir.file("apart.fa"), ">a\n" + a + "\n>b x>y\n" + b + "\n>c\n" + c + "\n");
    struct Case
    {
        std::string command;  // the file's name follows
        std::string warning;  // with the file's name, then the rest
    };
    // Each command ends in the option that takes the file, so that the name can be appended. The
    // index rows build "again" twice, the second run over the files of the first.
    for (Case const & k : std::vector<Case>{
             {vantuFind() + " -q -k 0 -i " + dir.file("g") + " -f ", "vantu-find: warning: line 2 of the pattern file "},
             {vantuGuides() + " -q --pam N --mismatches 0 -i " + dir.file("g") + " -g ",
              "vantu-guides: warning: line 2 of the guide file "},
             {vantuIndex() + " -i " + dir.file("again") + " -f ", "vantu-index: warning: line 2 of the sequence file "}})
    {
        RunResult const joined = run(k.command + dir.file("joined.fa"));
        RunResult const apart = run(k.command + dir.file("apart.fa"));
        ASSERT_EQ(joined.status, 0) << joined.err;
        ASSERT_EQ(apart.status, 0) << apart.err;
        // Equal output shows that the joined records were split at the right letters; the warning
        // alone would not prove that.
        EXPECT_EQ(joined.out, apart.out);
        EXPECT_NE(joined.err.find(k.warning + dir.file("joined.fa") +
                                  ": a '>' inside a sequence line starts record 2 (and 1 more), read as a record of "
                                  "its own: were files without a final line end joined?\n"),
                  std::string::npos)
            << joined.err;
        // Only the word "warning" is ruled out, as vantu-index runs without -q here and may print
        // other things to stderr.
        EXPECT_EQ(apart.err.find("warning"), std::string::npos) << apart.err;
    }
}

TEST(InputChecks, CircularRecordsFromTheirHeaders)
{
    // The word must come as a key with a value that says yes: true, yes, Y or circular after
    // topology, with capitals making no difference.
    for (std::string const header : {"c1 length=5000 depth=1.0x circular=true", "c2 [topology=circular]",
                                      "c3 suggestCircular=yes len=100", "c4 Circular=True", "c5 [circular=Y]"})
        EXPECT_TRUE(headerSaysCircular(header)) << header;
    // A bare "circular" without a key, as in l4, is not enough, nor is a longer word such as
    // circularity.
    for (std::string const header : {"l1 circular=false", "l2 [topology=linear]", "l3 circularity unknown", "l4 circular"})
        EXPECT_FALSE(headerSaysCircular(header)) << header;

    TempDir dir;
    std::mt19937 rng(8);
    std::string const plasmid = randomDna(rng, 900), chromosome = randomDna(rng, 1500);
    // One record declares itself circular; the other is only called complete, which must bring a
    // note and leave it linear.
    writeFile(dir.file("g.fa"), ">pX plasmid pX circular=true\n" + plasmid + "\n>chr1 E. coli chr1, complete genome\n" +
                                    chromosome + "\n");
    RunResult const built = run(vantuIndex() + " -f " + dir.file("g.fa") + " -i " + dir.file("g"));
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_NE(built.out.find("circular records: pX (its header says so)\n"), std::string::npos) << built.out;
    EXPECT_NE(built.err.find("vantu-index: note: chr1 called complete in the header but indexed as linear"),
              std::string::npos) << built.err;
    // A probe across the plasmid's origin is found as on any circular record.
    std::string const across = plasmid.substr(880) + plasmid.substr(0, 20);
    RunResult const found = run(vantuFind() + " -k 0 --strand plus -i " + dir.file("g") + " -p o=" + across);
    // The probe is the plasmid's last 20 letters and its first 20. The hit starts at 880 and ends
    // at 880 + 40 = 920, past the record's 900 letters: an end across the origin is not wrapped
    // back to 20.
    EXPECT_NE(found.out.find("o\tpX\t880\t920\t+\t0\t"), std::string::npos) << found.out;
    // The searching program repeats the note from the index alone, as it is given no FASTA of the
    // genome.
    EXPECT_NE(found.err.find("vantu-find: note: chr1 called complete in the header but indexed as linear, so "
                             "nothing across the origin is found; if circular, index with vantu-index --circular chr1"),
              std::string::npos) << found.err;
    // With -q the note goes away and stderr is empty. Warnings are different: other tests here
    // expect them in spite of -q.
    EXPECT_EQ(run(vantuFind() + " -q -k 0 -i " + dir.file("g") + " -p o=" + across).err, "");
}

TEST(InputChecks, MessagesForEmptyInputFullDisksOddNamesAndPairs)
{
    TempDir dir;
    std::string const genome = indexedGenome(dir, 4, 2000);
    // Ends in a space so that each check can append its own options.
    std::string const find = vantuFind() + " -q -i " + dir.file("g") + " ";

    writeFile(dir.file("empty.fa"), "");
    RunResult const empty = run(find + "-f " + dir.file("empty.fa"));
    // An input without patterns is a warning and not an error, so the exit status stays 0.
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.err, "vantu-find: warning: the pattern input holds no pattern\n");

    // On Linux each write to /dev/full fails with "No space left on device", which stands in for a
    // full disk.
    RunResult const full = run(find + "-p " + genome.substr(10, 30) + " -o /dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "vantu-find: cannot write the results to the output file /dev/full: No space left on device\n");

    RunResult const odd = run(find + "-p " + genome.substr(10, 30) + " -o " + dir.file("hits.xyz"));
    EXPECT_EQ(odd.status, 0);
    EXPECT_NE(odd.err.find("warning: " + dir.file("hits.xyz") + " has no extension of a format (.tsv, .bed, .sam, .bam)"),
              std::string::npos) << odd.err;
    // An unknown extension does not stop the run: the file is written as the tab-separated table,
    // known by its "#pattern" header line.
    EXPECT_EQ(readFile(dir.file("hits.xyz")).rfind("#pattern\t", 0), 0u);
    // The same search with a known extension says nothing, so the warning above came from the name
    // alone.
    EXPECT_EQ(run(find + "-p " + genome.substr(10, 30) + " -o " + dir.file("hits.tsv")).err, "");

    writeFile(dir.file("probes.fa"), ">probe1\n" + genome.substr(100, 20) + "\n");
    RunResult const pairs = run(vantuPcr() + " -i " + dir.file("g") + " -P " + dir.file("probes.fa"));
    EXPECT_EQ(pairs.status, 1);
    EXPECT_EQ(pairs.err, "vantu-pcr: " + dir.file("probes.fa") + " looks like FASTA or FASTQ, not primer pairs: -P "
                         "takes a pair a line, name forward reverse [min max] (-F and -R give one pair)\n");
}

// The programs read their options alike: numbers in decimal (010 is ten),
// -t 0 for every processor, one line naming an unknown option or a missing one.
TEST(InputChecks, EveryProgramReadsItsOptionsAlike)
{
    TempDir dir;
    std::string const genome = indexedGenome(dir, 6, 3000, " -t 0");
    std::mt19937 rng(7);
    // The 9 lies between 8 and 10 on purpose for the next checks: read as octal, 010 would mean k
    // = 8, and a probe 9 edits away could be lost.
    std::string const probe = mutate(rng, genome.substr(500, 40), 9);
    std::string const find = vantuFind() + " -q -i " + dir.file("g") + " -p " + probe;
    RunResult const ten = run(find + " -k 10");
    ASSERT_EQ(ten.status, 0) << ten.err;
    EXPECT_EQ(run(find + " -k 010 -t 0").out, ten.out);
    // Guards the comparison above, which two empty outputs would pass as well. A pattern given
    // without a name is reported as "pattern".
    EXPECT_NE(ten.out.find("pattern\tchr\t"), std::string::npos) << ten.out;
    // The reverse primer is the reverse complement of letters 900 to 919, so the two primers face
    // each other and enclose the stretch from 100 to 920.
    std::string const pcr = vantuPcr() + " -q -i " + dir.file("g") + " -F " + genome.substr(100, 20) + " -R " +
                            reverseComplementLetters(genome.substr(900, 20));
    // 01 is one in octal too, so this checks that a leading zero is taken and that the number of
    // threads does not change the output.
    EXPECT_EQ(run(pcr + " -k 01 -t 0").out, run(pcr + " -k 1 -t 1").out);
    for (std::string const & program : {vantuIndex(), vantuFind(), vantuPcr()})
    {
        // Messages begin with the bare program name. Without a '/' in the path, rfind gives npos,
        // and npos + 1 wraps to 0, which keeps the whole string.
        std::string const name = program.substr(program.rfind('/') + 1);
        RunResult const unknown = run(program + " --frobnicate");
        EXPECT_EQ(unknown.status, 1);
        EXPECT_EQ(unknown.err, name + ": unknown option --frobnicate (see " + name + " --help)\n");
        RunResult const help = run(program + " --help");
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find("  -t, --threads N      threads"), std::string::npos) << help.out;
    }
}

// An empty pattern is one of at most k letters: refused in one line naming
// it, from the command line, a file or as a primer; the plain vantu keeps
// matching it to the empty stretch.
TEST(InputChecks, AnEmptyPatternIsRefusedAsOneOfAtMostKLetters)
{
    TempDir dir;
    std::string const genome = indexedGenome(dir, 5, 2000);
    // The second record has a header and an empty line, so it has a name but 0 letters; the good
    // record before it must not save the run.
    writeFile(dir.file("empty-record.fa"), ">full\n" + genome.substr(100, 30) + "\n>bare\n\n");
    std::string const find = vantuFind() + " -q -i " + dir.file("g") + " ";
    // The shell turns '' into an empty argument. Without -k the messages show the default k = 3;
    // with k = 0 the empty pattern is still refused, as 0 letters are no more than 0.
    for (auto const & c : std::vector<std::pair<std::string, std::string> >{
             {find + "-p ''", "vantu-find: pattern pattern has 0 letters, no more than k = 3: every place of the text "
                              "is within k edits of it\n"},
             {find + "-k 0 -p none=", "vantu-find: pattern none has 0 letters, no more than k = 0: every place of the "
                                      "text is within k edits of it\n"},
             {find + "-f " + dir.file("empty-record.fa"),
              "vantu-find: pattern bare has 0 letters, no more than k = 3: every place of the text is within k edits "
              "of it\n"},
             {vantuPcr() + " -q -i " + dir.file("g") + " -F '' -R " + genome.substr(300, 20),
              "vantu-pcr: -F is empty: a primer of 0 letters is within k edits of every place (see vantu-pcr --help)\n"}})
    {
        RunResult const refused = run(c.first);
        EXPECT_EQ(refused.status, 1) << c.first;
        EXPECT_EQ(refused.err, c.second) << c.first;
        // Nothing may reach stdout, not even hits of the good record "full" that comes before the
        // empty one.
        EXPECT_EQ(refused.out, "") << c.first;
    }
    // The plain search refuses it as well, as it refuses every pattern shorter than k + 2.
    RunResult const plain = run(vantu() + " -p '' -i " + dir.file("g"));
    EXPECT_EQ(plain.status, 1) << plain.err;
    EXPECT_EQ(plain.err.rfind("Error while reading pattern input_Seq: it has 0 letters", 0), 0u) << plain.err;
    EXPECT_EQ(plain.out, "");
}

}  // namespace

TEST(InputChecks, CircularNoteGivesACommandAShellRuns)
{
    // NCBI names hold '|', which a shell reads as a pipe; the command the note
    // suggests, pasted into a shell, must index exactly those records as circular.
    struct NoteCase
    {
        std::vector<std::string> complete, others;  // records called complete, and the rest
        // With its shell quotes, character for character.
        std::string suggested;                      // the --circular argument as written
    };
    // An apostrophe cannot stand inside single quotes, so it's becomes it'\''s: close the quote,
    // an escaped apostrophe, open it again. A plain name gets no quotes, and when each record of
    // the file is called complete the note says "all" and needs no names.
    std::vector<NoteCase> const cases = {
        {{"gi|227011820|ref|NC_012759.1|"}, {"p1"}, "'gi|227011820|ref|NC_012759.1|'"},
        {{"chr1", "it's"}, {"p1"}, "'chr1,it'\\''s'"},
        {{"chr1"}, {"p1"}, "chr1"},
        {{"gi|1|", "gi|2|"}, {}, "all"},
    };
    std::mt19937 rng(81);
    for (NoteCase const & c : cases)
    {
        TempDir dir;
        std::string fasta;
        for (std::string const & name : c.complete)
            fasta += ">" + name + " Escherichia coli, complete genome\n" + randomDna(rng, 300) + "\n";
        for (std::string const & name : c.others)
            fasta += ">" + name + " a contig\n" + randomDna(rng, 300) + "\n";
        writeFile(dir.file("g.fa"), fasta);
        RunResult const built = run(vantuIndex() + " -f " + dir.file("g.fa") + " -i " + dir.file("g"));
        ASSERT_EQ(built.status, 0) << built.err;
        std::string const lead = "if circular, index with vantu-index --circular ";
        size_t const at = built.err.find(lead);
        ASSERT_NE(at, std::string::npos) << built.err;
        // Takes what follows the lead up to the line end, so the argument must be the last thing
        // on the note's line.
        std::string const argument = built.err.substr(at + lead.size(), built.err.find('\n', at) - at - lead.size());
        EXPECT_EQ(argument, c.suggested);
        // The argument goes in as it is, without further quoting, since the shell that runs the
        // command has to undo the note's own quotes.
        RunResult const again =
            run(vantuIndex() + " -f " + dir.file("g.fa") + " -i " + dir.file("again") + " --circular " + argument);
        ASSERT_EQ(again.status, 0) << again.err;
        std::string listed;
        for (std::string const & name : c.complete)
            listed += (listed.empty() ? "" : ", ") + name;
        // The line end right after the last name rules out further records, so a contig indexed as
        // circular by mistake would fail here. The names keep the order of the file.
        EXPECT_NE(again.out.find("circular records: " + listed + "\n"), std::string::npos) << again.out;
        // Records now indexed as circular must not bring the note again.
        EXPECT_EQ(again.err.find("note:"), std::string::npos) << again.err;
    }
}

// A pattern the search scans over the whole text for billions of word steps
// is named at once, before the scan starts; one the index or a short scan
// finds is not. The run is stopped as soon as the warning could be there.
TEST(InputChecks, AScanOfBillionsOfStepsIsSaidBeforeItStarts)
{
    TempDir dir;
    std::string const genome = indexedGenome(dir, 8, 1200000);
    writeFile(dir.file("long.fa"), ">long\n" + genome.substr(1000, 30000) + "\n");
    writeFile(dir.file("short.fa"), ">short\n" + genome.substr(1000, 3000) + "\n");
    // The run is killed after 4 seconds. A killed process cannot flush its buffers, so the warning
    // is seen only if it was written out before the scan. The exit status is left unchecked for
    // that reason.
    std::string const find = "timeout -s KILL 4 " + vantuFind() + " -q -t 1 -i " + dir.file("g") + " -o /dev/null ";
    // The figure fits 30000 letters in 469 words of 64, times 1200000 letters of text, times two
    // strands: about 1.1e+09.
    RunResult const noted = run(find + "-k 9000 -f " + dir.file("long.fa"));
    EXPECT_NE(noted.err.find("vantu-find: warning: pattern long has 30000 letters and k = 9000: it is searched by a "
                             "scan of the whole text, 1.1e+09 word steps, which may take minutes or hours"),
              std::string::npos)
        << noted.err;
    // The first pattern is a tenth as long, so the same sum gives about 1.1e+08 steps. The second
    // is long, but 30 edits cut it into 31 pieces of some 967 letters, of which at least one must
    // match exactly, so an index can find it.
    for (std::string const & quiet : {"-k 900 -f " + dir.file("short.fa"), "-k 30 -f " + dir.file("long.fa")})
    {
        RunResult const said = run(find + quiet);
        EXPECT_EQ(said.err.find("scan of the whole text"), std::string::npos) << quiet << "\n" << said.err;
    }
}
