// vantu-find as users run it: primers on both strands of a genome of several
// records, its output formats, threads, and its errors.
#include <gtest/gtest.h>

#include "output/HitWriter.h"
#include "search/Hit.h"
#include "TestSupport.h"
#include "Version.h"

using namespace testsupport;

namespace {

// HEAD, then a time in seconds ("0.3"), then " s" and the line's end.
bool isSummaryLine(std::string const & text, std::string const & head)
{
    // The text must be longer than head and tail together, which leaves at least one character for
    // the time and keeps the length computed below from wrapping. For a line ending in "written in
    // 0.3 s", the part checked is "0.3".
    std::string const tail = " s\n";
    if (text.size() <= head.size() + tail.size() || text.compare(0, head.size(), head) != 0 ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    std::string const time = text.substr(head.size(), text.size() - head.size() - tail.size());
    return time.find_first_not_of("0123456789.") == std::string::npos;
}

struct Primer
{
    std::string name;
    std::string letters;
};

// Three records: a chromosome with a run of N and a lone N, two plasmids,
// the second holding a copy of a stretch of the chromosome.
class PrimerGenome : public ::testing::Test
{
protected:
    // Builds the genome once for the suite. The tests rely on these places in chrA, which has 400
    // letters: the N at 250, the run of N from 300 to 311, and the stretch from 100 to 121 that is
    // copied to offset 10 of plasmidC.
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        std::mt19937 rng(7);
        chrA = randomDna(rng, 400);
        chrA.replace(300, 12, std::string(12, 'N'));
        chrA[250] = 'N';
        plasmidB = randomDna(rng, 150);
        plasmidC = randomDna(rng, 90);
        plasmidC.replace(10, 22, chrA.substr(100, 22));
        fasta = dir->file("genome.fa");
        // The words after the names are descriptions. Expected outputs hold the bare names, so the
        // header has to be cut at its first space.
        writeFile(fasta, ">chrA the chromosome\n" + chrA + "\n>plasmidB\n" + plasmidB + "\n>plasmidC circular\n" +
                             plasmidC + "\n");
        base = dir->file("genome");
        RunResult const built = run(vantuIndex() + " -f " + fasta + " -i " + base);
        ASSERT_EQ(built.status, 0) << built.err;
    }
    static void TearDownTestSuite() { delete dir; }

    // Writes the primers as FASTA in the order given, which is also the order the outputs are
    // expected in, and returns the path for use with -f.
    static std::string primerFile(std::vector<Primer> const & primers, std::string const & name)
    {
        std::string content;
        for (Primer const & p : primers)
            content += ">" + p.name + " designed\n" + p.letters + "\n";
        writeFile(dir->file(name), content);
        return dir->file(name);
    }
    static RunResult find(std::string const & arguments) { return run(vantuFind() + " -i " + base + " " + arguments); }

    static TempDir * dir;
    static std::string chrA, plasmidB, plasmidC, fasta, base;
};

TempDir * PrimerGenome::dir = nullptr;
std::string PrimerGenome::chrA, PrimerGenome::plasmidB, PrimerGenome::plasmidC, PrimerGenome::fasta,
    PrimerGenome::base;

std::string withSubstitution(std::string s, size_t at)
{
    // Always changes the letter: an A becomes C and anything else becomes A.
    s[at] = s[at] == 'A' ? 'C' : 'A';
    return s;
}

std::string nAsBase(std::string s, char base)
{
    // Cuts from the genome may hold N, which in a pattern would be a degenerate letter that
    // matches any base. A plain base in its place has to count as a difference instead.
    for (char & c : s)
        if (c == 'N')
            c = base;
    return s;
}

}  // namespace

TEST_F(PrimerGenome, EveryPrimerOnItsStrandWithNamesAndRecordPositions)
{
    // Two of these must find nothing. "junction" joins the last 12 letters of chrA to the first 10
    // of plasmidB, which are neighbours only across a record border, and "overN" covers all twelve
    // N of the run. "nearN" covers just the lone N and is found at distance 1.
    std::vector<Primer> const primers = {
        {"fwd1", chrA.substr(40, 22)},
        {"rev1", reverseComplementLetters(withSubstitution(chrA.substr(150, 23), 11))},
        {"revB", reverseComplementLetters(plasmidB.substr(30, 22))},
        {"junction", chrA.substr(388) + plasmidB.substr(0, 10)},
        {"overN", nAsBase(chrA.substr(295, 22), 'A')},
        {"nearN", nAsBase(chrA.substr(240, 22), 'C')},
        {"twice", chrA.substr(100, 22)},
        {"fwdC", plasmidC.substr(60, 24)},
    };
    std::string const file = primerFile(primers, "primers.fa");
    // Builds one TSV line. The caller gives the stretch as it stands in the genome, and for a
    // minus hit it is turned round, because the output shows the stretch in the direction of the
    // pattern.
    auto line = [](std::string const & name, std::string const & record, size_t start, size_t end, char strand,
                   int distance, std::string const & forward) {
        std::string const stretch = strand == '+' ? forward : reverseComplementLetters(forward);
        return name + "\t" + record + "\t" + std::to_string(start) + "\t" + std::to_string(end) + "\t" + strand +
               "\t" + std::to_string(distance) + "\t" + stretch + "\n";
    };
    // Lines follow the order of the patterns, and within a pattern the order of the records.
    // "twice" has two lines, which is why six patterns with hits make seven hits.
    std::string const expected = "#pattern\trecord\tstart\tend\tstrand\tdistance\tstretch\n" +
                                 line("fwd1", "chrA", 40, 62, '+', 0, chrA.substr(40, 22)) +
                                 line("rev1", "chrA", 150, 173, '-', 1, chrA.substr(150, 23)) +
                                 line("revB", "plasmidB", 30, 52, '-', 0, plasmidB.substr(30, 22)) +
                                 line("nearN", "chrA", 240, 262, '+', 1, chrA.substr(240, 22)) +
                                 line("twice", "chrA", 100, 122, '+', 0, chrA.substr(100, 22)) +
                                 line("twice", "plasmidC", 10, 32, '+', 0, plasmidC.substr(10, 22)) +
                                 line("fwdC", "plasmidC", 60, 84, '+', 0, plasmidC.substr(60, 24));
    RunResult const tsv = find("-f " + file);
    EXPECT_EQ(tsv.status, 0) << tsv.err;
    EXPECT_EQ(tsv.out, expected);
    // No progress line when standard error is not a terminal; the summary.
    EXPECT_TRUE(isSummaryLine(tsv.err, "vantu-find: 8 patterns searched, 6 with hits, 2 without; 7 hits written in "))
        << tsv.err;

    // BED holds the same hits in the same order with the same 0-based, half-open positions, but no
    // header line and no stretch.
    RunResult const bed = find("--format bed -f " + file);
    EXPECT_EQ(bed.out, "chrA\t40\t62\tfwd1\t0\t+\nchrA\t150\t173\trev1\t1\t-\nplasmidB\t30\t52\trevB\t0\t-\n"
                       "chrA\t240\t262\tnearN\t1\t+\nchrA\t100\t122\ttwice\t0\t+\nplasmidC\t10\t32\ttwice\t0\t+\n"
                       "plasmidC\t60\t84\tfwdC\t0\t+\n");

    // One strand only, and the command-line pattern with its fixed name.
    EXPECT_EQ(find("--strand plus -p " + primers[2].letters).out, "#pattern\trecord\tstart\tend\tstrand\tdistance\tstretch\n");
    // With -k 0 the exact minus hit still appears, while the search of the plus strand alone above
    // leaves only the header.
    EXPECT_EQ(find("--strand minus -k 0 -p " + primers[2].letters).out,
              "#pattern\trecord\tstart\tend\tstrand\tdistance\tstretch\n" +
                  line("pattern", "plasmidB", 30, 52, '-', 0, plasmidB.substr(30, 22)));
    // vantu's score form, the same as -k.
    EXPECT_EQ(find("-s -1 -f " + file).out, find("-k 1 -f " + file).out);
}

TEST_F(PrimerGenome, SamPassesSamtoolsAndItsDistancesHold)
{
    std::mt19937 rng(11);
    std::vector<Primer> primers = {{"junction", chrA.substr(388) + plasmidB.substr(0, 10)},
                                   {"twice", chrA.substr(100, 22)}};
    // The records are joined without a gap, so some pieces run across a border and some may have
    // no hit, which puts unmapped lines among the mapped ones.
    std::string const genome = chrA + plasmidB + plasmidC;
    for (int i = 0; i < 200; ++i)
    {
        // The joined text has 640 letters and the start is at most 609, so even the longest piece
        // of 29 letters fits.
        std::string piece = nAsBase(genome.substr(rng() % (genome.size() - 30), 20 + rng() % 10), 'G');
        if (rng() % 2)
            piece = reverseComplementLetters(piece);
        primers.push_back({"p" + std::to_string(i), mutate(rng, piece, rng() % 4)});
    }
    std::string const file = primerFile(primers, "many.fa");
    std::string const sam = dir->file("hits.sam");
    RunResult const written = find("--format sam -o " + sam + " -f " + file);
    ASSERT_EQ(written.status, 0) << written.err;
    // The results are handed to samtools as an independent judge: quickcheck looks at the form of
    // the file, and calmd works out NM and MD anew from the genome.
    EXPECT_EQ(run("samtools quickcheck -v " + sam).status, 0);
    RunResult const calmd = run("samtools calmd " + sam + " " + fasta);
    EXPECT_EQ(calmd.status, 0);
    EXPECT_EQ(calmd.err, "");  // calmd says "different NM" for every distance it disagrees with
    // Header lines start with '@' and are dropped, which leaves text that can be compared with
    // what samtools prints for the BAM file.
    std::string const records = run("grep -v '^@' " + sam).out;
    EXPECT_NE(records.find("junction\t4\t*\t0\t0\t*\t"), std::string::npos);
    // Two exact hits: the first is primary, neither is sure of its place.
    EXPECT_NE(records.find("twice\t0\tchrA\t101\t0\t22M\t"), std::string::npos);
    // The copy at offset 10 of plasmidC stands at position 11 in SAM. It is as good as the hit in
    // chrA, so it is secondary only by its order and both have mapping quality 0.
    EXPECT_NE(records.find("twice\t256\tplasmidC\t11\t0\t22M\t"), std::string::npos);
    EXPECT_NE(run("grep -c '\t16\t' " + sam).out, "0\n");  // minus-strand hits
    // Without the secondary records there is exactly one line for each pattern, since a pattern
    // without a hit is written as an unmapped record: 200 random primers and 2 fixed ones make
    // 202.
    EXPECT_EQ(run("samtools view -c -F 256 " + sam).out, std::to_string(primers.size()) + "\n");

    // BAM from the same writer holds the same records.
    std::string const bam = dir->file("hits.bam");
    // samtools turns the BAM back into text, which must equal the SAM records letter for letter.
    ASSERT_EQ(find("--format bam -o " + bam + " -f " + file).status, 0);
    EXPECT_EQ(run("samtools view " + bam).out, records);
}

TEST_F(PrimerGenome, SameOutputForAnyThreadCountAndBatchSize)
{
    std::mt19937 rng(13);
    std::vector<Primer> primers;
    std::string const genome = chrA + plasmidB + plasmidC;
    for (int i = 0; i < 400; ++i)
    {
        // Lengths run from 12 to 39, so short patterns with many hits stand beside long ones with
        // few and the work per pattern is uneven across threads.
        std::string piece = nAsBase(genome.substr(rng() % (genome.size() - 40), 12 + rng() % 28), 'T');
        primers.push_back({"p" + std::to_string(i), mutate(rng, piece, rng() % 3)});
    }
    std::string const file = primerFile(primers, "threads.fa");
    for (std::string const format : {"tsv", "sam --all"})
    {
        SCOPED_TRACE(format);
        // The @PG line is removed because it holds the command line, and with it the thread and
        // batch settings that differ here. The format string may carry a further option, as "sam
        // --all" does.
        auto output = [&](std::string const & settings) {
            return run("(" + vantuFind() + " " + settings + " --format " + format + " -i " + base + " -f " + file +
                       " | grep -v '^@PG')")
                .out;
        };
        std::string const reference = output("-t 1");
        // Guards against a comparison of empty outputs, which would agree whatever the settings.
        EXPECT_GT(std::count(reference.begin(), reference.end(), '\n'), 300);
        // 400 patterns do not divide evenly by 7 or 64, so the last batch is a short one: 57
        // batches of 7 leave 1, and 6 batches of 64 leave 16.
        for (std::string const settings : {"-t 2", "-t 2 --batch 7", "-t 1 --batch 1", "-t 3 --batch 64"})
            EXPECT_EQ(output(settings), reference) << settings;
    }
}

// Two patterns in the middle of the input with more hits than --max-hits:
// the run fails on the first of them in input order, with the same output,
// whatever the threads, the batch size, and which thread meets which first.
TEST_F(PrimerGenome, FailureInTheMiddleIsTheFirstInInputOrderOnAnyThreads)
{
    std::mt19937 rng(29);
    std::vector<Primer> primers;
    std::string const genome = chrA + plasmidB + plasmidC;
    for (int i = 0; i < 400; ++i)
    {
        std::string piece = nAsBase(genome.substr(rng() % (genome.size() - 40), 20 + rng() % 20), 'G');
        primers.push_back({"p" + std::to_string(i), mutate(rng, piece, rng() % 3)});
    }
    // Six letters within two edits stand nearly everywhere.
    primers[150] = {"greedyA", "ACGTAC"};
    // The second failing pattern stands two places after the first. With --batch 1 they fall into
    // different batches, with --batch 7 both fall into the one from 147 to 153, so the choice of
    // the first failure is tested between batches and within one.
    primers[152] = {"greedyB", "TTGACA"};
    std::string const file = primerFile(primers, "middle.fa");
    for (std::string const batch : {"", "--batch 1", "--batch 7", "--batch 200"})
    {
        // The limit of 40 hits is what makes the run fail; the other patterns are long enough to
        // stay under it.
        auto const search = [&](std::string const & threads) {
            return find("-k 2 --max-hits 40 " + batch + " " + threads + " -f " + file);
        };
        RunResult const reference = search("-t 1");
        // One thread meets the patterns in input order, so its failure on greedyA sets what the
        // runs on more threads must repeat.
        EXPECT_EQ(reference.status, 1) << batch;
        EXPECT_NE(reference.err.find("pattern greedyA has more than 40 stretches"), std::string::npos)
            << batch << ": " << reference.err;
        for (std::string const threads : {"-t 2", "-t 3", "-t 5"})
        {
            SCOPED_TRACE(batch + " " + threads);
            RunResult const r = search(threads);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, reference.err);
            // The output written before the failure must agree too, so more threads may neither
            // add results of later patterns nor lose those of earlier ones.
            EXPECT_EQ(r.out, reference.out);
        }
    }
}

TEST_F(PrimerGenome, EveryFailureSaysWhatAndWhere)
{
    // A pattern that does occur in the genome, so that a case fails for the reason it names and
    // not for want of a hit.
    std::string const piece = chrA.substr(40, 22);
    writeFile(dir->file("text.txt"), "just some words\n");
    writeFile(dir->file("bzip.fa.bz2"), "BZh91AY&SY\x01\x02");
    writeFile(dir->file("plain.fa"), ">p\n" + piece + "\n>q\n" + piece + "\n");
    // The first 30 bytes keep the start of the gzip header, so the file is still known as gzip and
    // only its data ends too early.
    run("gzip -c " + dir->file("plain.fa") + " > " + dir->file("cut.fa.gz") + " && truncate -s 30 " +
        dir->file("cut.fa.gz"));
    // The first record is complete. The second has 22 letters but only two qualities, so the
    // message must name record 2.
    writeFile(dir->file("bad.fq"), "@q1\n" + piece + "\n+\n" + std::string(22, 'I') + "\n@q2\n" + piece + "\n+\nII\n");
    std::string const damaged = dir->file("damaged");
    // Copies each file of the index under a new base name: the shell takes the old base off the
    // front of the path and keeps the rest, such as ".records". One added line then makes the
    // record table disagree with the rest of the index.
    run("(for f in " + base + ".*; do cp \"$f\" \"" + damaged + "${f#" + base + "}\"; done && echo x >> " + damaged +
        ".records)");
    // Arguments that work by themselves. The cases built on them add a single mistake, so the
    // message can be traced to it.
    std::string const good = "-i " + base + " -p " + piece;

    struct Case
    {
        std::string arguments;
        std::string message;
    };
    // Numbers are tried just past their range, as 1025 for a limit of 1024, and in forms a lenient
    // parser would take in part: "3x" must not be read as 3, nor "0x10" as 0 or 16.
    std::vector<Case> const cases = {
        {"-i " + base + " -f " + dir->file("missing.fa"),
         "cannot open the pattern file " + dir->file("missing.fa") + ": No such file or directory"},
        {"-i " + base + " -f " + dir->path(), "cannot open the pattern file " + dir->path() + ": it is a folder"},
        {"-i " + base + " -f " + dir->file("text.txt"), "the pattern file " + dir->file("text.txt") + " is not FASTA or FASTQ"},
        {"-i " + base + " -f " + dir->file("bzip.fa.bz2"), "the pattern file " + dir->file("bzip.fa.bz2") + " is not FASTA or FASTQ"},
        {"-i " + base + " -f " + dir->file("cut.fa.gz"), "the pattern file " + dir->file("cut.fa.gz") + " is a gzip file cut short"},
        {"-i " + base + " -f " + dir->file("bad.fq"), "record 2 of the pattern file " + dir->file("bad.fq") + " cannot be read"},
        {"-i " + dir->file("none") + " -p " + piece, "no index under " + dir->file("none")},
        {"-i " + damaged + " -p " + piece, "the index under " + damaged + " is damaged"},
        {good + " -o " + dir->file("no/such/folder/out.tsv"),
         "cannot write the output file " + dir->file("no/such/folder/out.tsv") + ": No such file or directory"},
        {good + " > /dev/full", "cannot write the results to standard output"},
        {good + " -k 3x", "-k takes a whole number from 0 to 65533, not '3x'"},
        {good + " -s 2", "-s takes a whole number from -65533 to 0, not '2'"},
        {good + " -t 1025", "-t takes a whole number from 0 to 1024, not '1025'"},
        {good + " -k 0x10", "-k takes a whole number from 0 to 65533, not '0x10'"},
        {good + " --format vcf", "--format takes tsv, bed, sam or bam, not 'vcf'"},
        {good + " --strand up", "--strand takes both, plus or minus, not 'up'"},
        {good + " --frobnicate", "unknown option --frobnicate"},
        {good + " -k", "option -k needs a value"},
        {good + " extra", "unexpected argument 'extra'"},
        {"-p " + piece, "the index is missing"},
        {"-i " + base, "no patterns"},
    };
    // Each case runs with and without -q, because silencing the summary must not silence an error.
    for (Case const & c : cases)
        for (std::string const quiet : {"", " -q"})
        {
            SCOPED_TRACE(c.arguments + quiet);
            // The parentheses keep a redirection that belongs to a case, such as the one to
            // /dev/full, inside the command.
            RunResult const r = run("(" + vantuFind() + quiet + " " + c.arguments + ")");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.rfind("vantu-find: ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            // A single line also means that no summary follows the error.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.out, "");  // not even a header
        }

    // A run that fails part-way leaves no output file behind, partial or whole.
    std::string const out = dir->file("out.tsv");
    // With batches of one pattern the good first record can be finished before the second is found
    // to be broken, so output may already exist when the run fails.
    EXPECT_EQ(run(vantuFind() + " --batch 1 -i " + base + " -f " + dir->file("bad.fq") + " -o " + out).status, 1);
    // Lists hidden files as well and matches part of the name, so a temporary file named after the
    // output would be counted too.
    EXPECT_EQ(run("ls -a " + dir->path() + " | grep -c out.tsv").out, "0\n");
    EXPECT_EQ(run(vantuFind() + " -i " + base + " -f " + dir->file("plain.fa") + " -o " + out).status, 0);
    EXPECT_EQ(readFile(out), find("-f " + dir->file("plain.fa")).out);
}

// Every -f and -p is searched, in command-line order; -p NAME=TEXT names a
// pattern, -f - reads standard input, and -o's extension picks the format.
TEST_F(PrimerGenome, EveryPatternSourceInOrderAndTheFormatFromTheOutputName)
{
    // The two pieces come from different records, so that the order of the output lines shows
    // which source was read when.
    std::string const one = chrA.substr(40, 22), two = plasmidB.substr(30, 22);
    std::string const fileOne = primerFile({{"fromFile", one}}, "one.fa");
    std::string const fileTwo = primerFile({{"second", two}}, "two.fa");
    // The sources are mixed on purpose: a named text, a file, an unnamed text and standard input.
    // Reading all files before all texts, or the other way round, would change the order of the
    // lines.
    RunResult const all = run("(cat " + fileTwo + " | " + vantuFind() + " -i " + base + " --format bed -p named=" + two +
                              " -f " + fileOne + " -p " + one + " -f -)");
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "plasmidB\t30\t52\tnamed\t0\t+\n"
                       "chrA\t40\t62\tfromFile\t0\t+\n"
                       "chrA\t40\t62\tpattern\t0\t+\n"
                       "plasmidB\t30\t52\tsecond\t0\t+\n");

    // BED and TSV as --format writes them; SAM's program line holds the command line.
    for (std::string const format : {"bed", "tsv"})
    {
        std::string const out = dir->file("hits." + format);
        ASSERT_EQ(find("-p " + one + " -o " + out).status, 0);
        EXPECT_EQ(readFile(out), find("-p " + one + " --format " + format).out) << format;
    }
    // No --format is given, so the SAM header can only come from the ".sam" ending. The start at
    // offset 40 is position 41 there.
    ASSERT_EQ(find("-p " + one + " -o " + dir->file("hits.sam")).status, 0);
    std::string const sam = readFile(dir->file("hits.sam"));
    EXPECT_EQ(sam.rfind("@HD", 0), 0u) << sam;
    EXPECT_NE(sam.find("\tchrA\t41\t"), std::string::npos) << sam;
    // An ending that names no known format gives the default, which is TSV.
    ASSERT_EQ(find("-p " + one + " -o " + dir->file("hits.txt")).status, 0);
    EXPECT_EQ(readFile(dir->file("hits.txt")), find("-p " + one).out);
    // A name that is empty before the '=' is an error and does not fall back to the fixed name.
    EXPECT_EQ(run(vantuFind() + " -i " + base + " -p =" + one).status, 1);
}

TEST_F(PrimerGenome, IndexWithoutRecordTableIsOneRecordNamedAfterIt)
{
    // Copies the index and then takes away its record table, together with the sums that go with
    // the index files.
    std::string const bare = dir->file("bare");
    run("for f in " + base + ".*; do cp \"$f\" \"" + bare + "${f#" + base + "}\"; done && rm " + bare + ".records " +
        bare + ".sums");
    RunResult const r = run(vantuFind() + " --format bed -i " + bare + " -p " + plasmidB.substr(30, 22));
    EXPECT_EQ(r.status, 0) << r.err;
    // Without the table the genome is one text named after the base, and positions count from its
    // start: plasmidB begins after the 400 letters of chrA, so offset 30 becomes 430 and the end
    // 52 becomes 452.
    EXPECT_EQ(r.out, "bare\t430\t452\tpattern\t0\t+\n");
    EXPECT_EQ(run(vantuFind() + " --version").out, std::string("vantu-find ") + VANTU_VERSION + "\n");
    RunResult const help = run(vantuFind() + " -h");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("vantu-find [options] -i BASE (-f PATTERNS | -p TEXT)"), std::string::npos);
}

namespace {

// Two records: the first holds the pattern with two substitutions, the second
// holds it exactly, so the best hit comes second in output order.
struct BestHitLater
{
    // Each object builds a genome and an index in a folder of its own, so tests that use it share
    // nothing.
    BestHitLater()
    {
        std::mt19937 rng(29);
        pattern = randomDna(rng, 30);
        nearCopy = pattern;
        // Both changes always yield another base, so the near copy is exactly two substitutions
        // away, at offsets 5 and 20.
        nearCopy[5] = nearCopy[5] == 'A' ? 'C' : 'A';
        nearCopy[20] = nearCopy[20] == 'G' ? 'T' : 'G';
        // The near copy starts at offset 100 of the first record and the exact one at offset 70 of
        // the second, which are positions 101 and 71 in SAM.
        first = randomDna(rng, 100) + nearCopy + randomDna(rng, 100);
        second = randomDna(rng, 70) + pattern + randomDna(rng, 50);
        fasta = dir.file("genome.fa");
        writeFile(fasta, ">first\n" + first + "\n>second\n" + second + "\n");
        base = dir.file("genome");
        RunResult const built = run(vantuIndex() + " -f " + fasta + " -i " + base);
        // EXPECT_ and not ASSERT_, because the latter returns from the function and cannot be used
        // in a constructor.
        EXPECT_EQ(built.status, 0) << built.err;
    }
    RunResult find(std::string const & arguments) const { return run(vantuFind() + " -i " + base + " " + arguments); }
    // Takes the path of a SAM file, not its text, and returns the lines that are not header lines
    // in the order of the file.
    std::vector<std::string> samRecords(std::string const & sam) const
    {
        std::vector<std::string> lines;
        std::istringstream in(readFile(sam));
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '@')
                lines.push_back(line);
        return lines;
    }

    // The folder belongs to the object, so the paths in the strings below are good only while the
    // object lives.
    TempDir dir;
    std::string pattern, nearCopy, first, second, fasta, base;
};

}  // namespace

TEST(SamOutput, TheBestHitIsPrimaryWithItsMappingQualityTagsAndQualities)
{
    BestHitLater genome;
    // Thirty different characters, one for each letter of the pattern, so a reversal that is
    // missing or done twice shows.
    std::string const qualities = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    std::string const reads = genome.dir.file("reads.fq");
    // The second read is the reverse complement of the first, so both hit the same places on
    // opposite strands. The names lose their "/1" and "/2" in the output, along with the
    // description.
    writeFile(reads, "@plus/1 first mate\n" + genome.pattern + "\n+\n" + qualities + "\n@minus/2\n" +
                         reverseComplementLetters(genome.pattern) + "\n+\n" + qualities + "\n");
    std::string const sam = genome.dir.file("hits.sam");
    RunResult const found = genome.find("-q -k 2 -o " + sam + " -f " + reads);
    ASSERT_EQ(found.status, 0) << found.err;
    // MD lists lengths of matches with the genome's letter at each mismatch: 5 matches, offset 5,
    // 14 matches, offset 20, 9 matches, which add up to 30.
    std::string const md = "5" + std::string(1, genome.first[105]) + "14" + std::string(1, genome.first[120]) + "9";
    std::string const reversed(qualities.rbegin(), qualities.rend());
    std::string const rc = reverseComplementLetters(genome.pattern);
    // SAM shows the letters as they stand on the forward strand, so both reads have the same
    // sequence and the minus read has its qualities reversed. Its flags add 16, which makes 272 of
    // 256. AS is the negative distance of the hit and XS that of the best other one, so the two
    // hits swap 0 and -2.
    std::vector<std::string> const expected = {
        "plus\t256\tfirst\t101\t0\t30M\t*\t0\t0\t" + genome.pattern + "\t" + qualities +
            "\tNM:i:2\tMD:Z:" + md + "\tAS:i:-2\tXS:i:0\tX0:i:1\tX1:i:1\tYD:i:2",
        "plus\t0\tsecond\t71\t40\t30M\t*\t0\t0\t" + genome.pattern + "\t" + qualities +
            "\tNM:i:0\tMD:Z:30\tAS:i:0\tXS:i:-2\tX0:i:1\tX1:i:1\tYD:i:0",
        "minus\t272\tfirst\t101\t0\t30M\t*\t0\t0\t" + genome.pattern + "\t" + reversed +
            "\tNM:i:2\tMD:Z:" + md + "\tAS:i:-2\tXS:i:0\tX0:i:1\tX1:i:1\tYD:i:2",
        "minus\t16\tsecond\t71\t40\t30M\t*\t0\t0\t" + genome.pattern + "\t" + reversed +
            "\tNM:i:0\tMD:Z:30\tAS:i:0\tXS:i:-2\tX0:i:1\tX1:i:1\tYD:i:0"};
    EXPECT_EQ(genome.samRecords(sam), expected);
    (void)rc;
    // samtools agrees with NM and MD, and sees the primary hits in the second record.
    RunResult const calmd = run("samtools calmd " + sam + " " + genome.fasta);
    EXPECT_EQ(calmd.status, 0);
    EXPECT_EQ(calmd.err, "");
    // Position 80 lies within 71 to 100 of the second record. samtools depth passes over secondary
    // records, so the count of 2 is one primary hit for each read.
    EXPECT_EQ(run("(samtools sort -O bam " + sam + " | samtools depth - | awk '$1 == \"second\" && $2 == 80')").out,
              "second\t80\t2\n");
}

TEST(SamOutput, MappingQualityFollowsTheBestAndTheNextDistances)
{
    struct Case
    {
        std::vector<uint16_t> distances;
        size_t primary;
        int mapq;
    };
    // A lone hit gets 60 and a tie for the best gets 0, with the first of the equals as primary.
    // The other values fit 20 for each edit between best and next, less ten times the decimal
    // logarithm of the number of next hits, rounded down: {0, 3, 3} gives 60 - 3.01, so 56.
    for (Case const & c : {Case{{0}, 0, 60}, Case{{2, 0}, 1, 40}, Case{{1, 0, 1}, 1, 16}, Case{{0, 0}, 0, 0},
                           Case{{3, 1, 2, 1}, 1, 0}, Case{{0, 3, 3}, 0, 56}, Case{{1, 2}, 0, 20},
                           Case{{0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0, 10}})
    {
        std::vector<Hit_s> hits;
        for (uint16_t d : c.distances)
        {
            // Only the distance is set, as the quality is expected to depend on nothing else in
            // the hit.
            hits.emplace_back();
            hits.back().distance = d;
        }
        MappingQuality_s const quality = mappingQualityOf(hits);
        EXPECT_EQ(quality.primary, c.primary);
        EXPECT_EQ(quality.mapq, c.mapq) << c.distances.size() << " hits, primary " << c.primary;
    }
    // MD: substitutions, a deletion, an insertion, a degenerate letter and N in the reference.
    EXPECT_EQ(mismatchString({{'M', 10}}, "ACGTACGTAC", "ACGAACGTAC"), "3T6");
    EXPECT_EQ(mismatchString({{'M', 3}, {'D', 2}, {'M', 3}}, "ACGTTACG", "ACGACG"), "3^TT3");
    // The 0 after the deleted T is needed: without it the G of the mismatch that follows would
    // read as a second deleted letter.
    EXPECT_EQ(mismatchString({{'M', 3}, {'D', 1}, {'M', 2}}, "ACGTGG", "ACGCG"), "3^T0G1");
    // Inserted letters have no counterpart in the genome and leave no trace, so the matches on
    // both sides join into one number, 2 + 2 = 4.
    EXPECT_EQ(mismatchString({{'M', 2}, {'I', 2}, {'M', 2}}, "ACGT", "ACTTGT"), "4");
    // An R over A counts as a difference, and so does N over N, although the letters are equal.
    EXPECT_EQ(mismatchString({{'M', 4}}, "ACNT", "RCNT"), "0A1N1");
}

// Degenerate letters match the bases they stand for at no cost; SAM keeps them.
TEST(SamOutput, DegeneratePrimersAndPatternsWithoutHits)
{
    BestHitLater genome;
    std::string degenerate = genome.pattern;
    char const original = degenerate[12];
    // R stands for A or G and Y for C or T, so the code put here always includes the base it
    // replaces and costs nothing.
    degenerate[12] = original == 'A' || original == 'G' ? 'R' : 'Y';
    std::string missing = degenerate;
    // K stands for G or T and M for A or C, so this code always leaves out the base it replaces
    // and costs one edit. The free code at offset 12 stays in place.
    missing[3] = missing[3] == 'A' || missing[3] == 'C' ? 'K' : 'M';  // a code without the text's base
    std::string const primers = genome.dir.file("primers.fa");
    writeFile(primers, ">exact\n" + degenerate + "\n>oneOff\n" + missing + "\n>nohit\nACGTACGTTTTTGGGGACGTCCCAGT\n");
    std::string const unmatched = genome.dir.file("unmatched.fa");
    // With one edit allowed, the near copy in the first record is out of reach, as it is two edits
    // away, so only the second record is hit.
    RunResult const tsv = genome.find("-k 1 --strand plus --unmatched " + unmatched + " -f " + primers);
    ASSERT_EQ(tsv.status, 0) << tsv.err;
    // The last column shows the letters of the genome, so both lines end in the original pattern
    // and not in the degenerate one.
    EXPECT_EQ(tsv.out, "#pattern\trecord\tstart\tend\tstrand\tdistance\tstretch\n"
                       "exact\tsecond\t70\t100\t+\t0\t" + genome.pattern + "\n"
                       "oneOff\tsecond\t70\t100\t+\t1\t" + genome.pattern + "\n");
    EXPECT_EQ(readFile(unmatched), ">nohit\nACGTACGTTTTTGGGGACGTCCCAGT\n");
    EXPECT_TRUE(isSummaryLine(tsv.err, "vantu-find: 3 patterns searched, 2 with hits, 1 without; 2 hits written in "))
        << tsv.err;
    // The code at offset 12 leaves 12 matches before it and 17 after it. The hit is the only one,
    // so its mapping quality is 60 and there is no XS tag, and a pattern without qualities has '*'
    // in their place.
    RunResult const sam = genome.find("-q -k 0 --strand plus --format sam -p exact=" + degenerate);
    // NM and MD count the degenerate letter as a difference, as samtools does; YD keeps the distance.
    EXPECT_NE(sam.out.find("exact\t0\tsecond\t71\t60\t30M\t*\t0\t0\t" + degenerate + "\t*\tNM:i:1\tMD:Z:12" +
                           original + "17\tAS:i:0\tX0:i:1\tX1:i:0\tYD:i:0\n"),
              std::string::npos) << sam.out;
    EXPECT_EQ(sam.err, "");

    // A pattern with too many readings is refused, naming the limit.
    RunResult const many = genome.find("-p NNNNN" + genome.pattern);
    // Five N have 4 x 4 x 4 x 4 x 4 = 1024 readings, four times the limit of 256. The first
    // "pattern" in the message is the word, the second the name of an unnamed -p text.
    EXPECT_EQ(many.status, 1);
    EXPECT_NE(many.err.find("pattern pattern has more than 256 readings of its degenerate letters (--max-readings)"),
              std::string::npos) << many.err;
    // A limit equal to the number of readings is enough. The five N match the five letters before
    // the exact copy, so the hit starts at 65 instead of 70 and is 35 letters long.
    EXPECT_EQ(genome.find("-q --max-readings 1024 --strand plus -k 0 -p NNNNN" + genome.pattern).out,
              "#pattern\trecord\tstart\tend\tstrand\tdistance\tstretch\n"
              "pattern\tsecond\t65\t100\t+\t0\t" + genome.second.substr(65, 35) + "\n");
}
