// A sharded index searched as one, shares of a run (shards x pattern chunks)
// merged into exactly what one run writes, and what the merge refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "search/Hit.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// Records of many sizes (one empty, one longer than the 5-shard size, one
// with a run of N, the last one circular), a stretch copied with an edit into records that end up
// in different shards, and FASTQ patterns cut from them with edits on both
// strands, a degenerate one and one found nowhere.
class ShardedGenome : public ::testing::Test
{
protected:
    // Runs once for the suite. The random text comes from one generator with a fixed seed, so
    // adding or removing a draw shifts the data drawn after it, and with it positions the tests
    // name, such as 2488 for pat7.
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        std::mt19937 rng(17);
        // The sizes decide the shard counts the first test expects. Whole records packed in order
        // under 6000 letters give 5000+0+800, 12000, 3000+50, 7000 and 2500, which is five shards;
        // under 20000 they give 17800 and 12550, which is two.
        std::vector<size_t> const sizes = {5000, 0, 800, 12000, 3000, 50, 7000, 2500};
        std::string const shared = randomDna(rng, 60);
        std::vector<std::string> records;
        std::string fasta;
        for (size_t i = 0; i < sizes.size(); ++i)
        {
            std::string text = randomDna(rng, sizes[i]);
            // Records 0, 3, 4, 6 and 7 get the shared stretch, the odd ones through an edit. The
            // cut to 60 letters stops an insertion from lengthening the record, but a deletion can
            // still leave it one letter shorter than its size in the table.
            if (sizes[i] >= 2500)
                text.replace(1000 + i, 60, mutate(rng, shared, i % 2).substr(0, 60));
            // The run of N covers 2000 to 2039, clear of the shared stretch that starts at 1004 in
            // this record.
            if (i == 4)
                text.replace(2000, 40, std::string(40, 'N'));
            records.push_back(text);
            fasta += ">rec" + std::to_string(i) + " record " + std::to_string(i) + "\n" + text + "\n";
        }
        writeFile(dir->file("genome.fa"), fasta);

        std::string patterns;
        for (int p = 0; p < 48; ++p)
        {
            // Record 1 is left out because it is empty and the unsigned size minus 40 below would
            // wrap round; the 50-letter record 5 is left out too. For the others the start is at
            // least 41 letters before the end, so the longest cut of 29 letters fits.
            std::string const & from = records[std::vector<size_t>{0, 2, 3, 4, 6, 7}[rng() % 6]];
            std::string letters = p % 8 == 0 ? shared.substr(10, 24)
                                             : mutate(rng, from.substr(rng() % (from.size() - 40), 18 + rng() % 12),
                                                      rng() % 3);
            // An N in a pattern is a degenerate letter with four readings, so a cut from the run
            // of N would soon pass the limit on readings; five of them already make 1024.
            std::replace(letters.begin(), letters.end(), 'N', 'C');
            if (rng() % 2)
                letters = reverseComplementLetters(letters);
            // The special patterns are set after the strand is drawn. That leaves pat6 and pat7 as
            // written here, never reversed, which the flags looked for in the SAM output rely on.
            if (p == 5)
                letters[3] = 'R';
            if (p == 6)
                letters = randomDna(rng, 30);
            if (p == 7)  // across the origin of the circular last record
                letters = records[7].substr(records[7].size() - 12) + records[7].substr(0, 12);
            // One quality for each letter, from '!' to 'H', which is 0 to 39 in the usual FASTQ
            // encoding.
            std::string qualities;
            for (size_t q = 0; q < letters.size(); ++q)
                qualities += static_cast<char>('!' + rng() % 40);
            patterns += "@pat" + std::to_string(p) + " cut\n" + letters + "\n+\n" + qualities + "\n";
        }
        writeFile(dir->file("patterns.fq"), patterns);

        // The same genome goes into one folder per index: "one" is unsharded, "s1" is sharded but
        // holds everything in a single shard, "s2" and "s5" are named for their number of shards.
        for (auto const & built : {std::make_pair("one", ""), std::make_pair("s1", " --shard-size 1G"),
                                   std::make_pair("s2", " --shard-size 20000"), std::make_pair("s5", " --shard-size 6000")})
        {
            RunResult const made = run(vantuIndex() + " -f " + dir->file("genome.fa") + " -i " + dir->file(built.first) +
                                       "/genome --circular rec7" + built.second);
            ASSERT_EQ(made.status, 0) << made.err;
            // The table vantu-index prints is kept so that the first test can compare it between
            // the sharded and the unsharded builds.
            indexTables[built.first] = made.out;
        }
    }
    static void TearDownTestSuite() { delete dir; }

    // vantu-find run from the folder of an index, so that its command line
    // (in SAM's @PG line) is the same for every index.
    static RunResult findIn(std::string const & folder, std::string const & arguments)
    {
        // The caller's arguments come last, so they can override what is set here: a share made
        // with "-k 1" is searched with 1 although "-k 2" stands before it.
        return run("cd " + dir->file(folder) + " && " + vantuFind() + " -q -i genome -f ../patterns.fq -k 2 " + arguments);
    }
    static RunResult mergeIn(std::string const & folder, std::string const & arguments)
    {
        // Neither patterns nor k are given, since a merge takes both from the shares themselves.
        return run("cd " + dir->file(folder) + " && " + vantuFind() + " -q -i genome --merge " + arguments);
    }
    static size_t shardCount(std::string const & folder)
    {
        // The list has one line for each shard and two lines besides, so five shards make seven
        // lines. With fewer than two lines the unsigned result wraps to a huge number, which fails
        // the comparison instead of passing as zero.
        std::string const list = readFile(dir->file(folder) + "/genome.shards");
        return static_cast<size_t>(std::count(list.begin(), list.end(), '\n')) - 2;
    }

    // Static because googletest makes a new fixture object for each test, while the folder and its
    // indexes are built once and shared.
    static TempDir * dir;
    static std::map<std::string, std::string> indexTables;
};

TempDir * ShardedGenome::dir = nullptr;
std::map<std::string, std::string> ShardedGenome::indexTables;

// Each set of options is run on the unsharded and the sharded indexes alike. Together they cover
// best hits and all hits, both strands and each strand alone.
std::vector<std::string> const OUTPUTS = {"--format tsv", "--format bed", "--format sam", "--format sam --all",
                                          "--format tsv --all --strand minus", "--format bed --strand plus"};

}  // namespace

TEST_F(ShardedGenome, ShardedIndexesAreSearchedAsOneIndexInEveryFormat)
{
    EXPECT_EQ(shardCount("s1"), 1u);
    EXPECT_EQ(shardCount("s2"), 2u);
    EXPECT_EQ(shardCount("s5"), 5u);
    for (std::string const sharded : {"s1", "s2", "s5"})
    {
        // The printed table must not show how the index was split, so even the five-shard build
        // prints what the plain one does.
        EXPECT_EQ(indexTables[sharded], indexTables["one"]) << sharded;
        EXPECT_FALSE(std::ifstream(dir->file(sharded) + "/genome.txt")) << sharded << ": the shards are the index";
        for (std::string const & output : OUTPUTS)
        {
            RunResult const whole = findIn("one", output);
            RunResult const shards = findIn(sharded, output);
            ASSERT_EQ(whole.status, 0) << whole.err;
            ASSERT_EQ(shards.status, 0) << sharded << " " << output << ": " << shards.err;
            EXPECT_EQ(shards.out, whole.out) << sharded << " " << output;
        }
    }
    // The fixture means what it says: hits in several shards, secondary
    // records among them, a pattern without any.
    std::string const sam = findIn("s5", "--format sam").out;
    // Flag 256 marks a secondary record and flag 4 a pattern without a hit. The tabs around the
    // flag make sure that the whole field is matched.
    EXPECT_NE(sam.find("\t256\trec3\t"), std::string::npos);
    EXPECT_NE(sam.find("\trec6\t"), std::string::npos);
    EXPECT_NE(sam.find("pat6\t4\t*\t0\t0"), std::string::npos);
    // SAM counts from 1, so 2488 is offset 2487, twelve letters before the end of a record of
    // 2499. The record is one letter short of its 2500 because its edited copy of the shared
    // stretch is 59 letters long.
    EXPECT_NE(sam.find("pat7\t0\trec7\t2488\t"), std::string::npos) << "across the origin";
    // The shards' results wait beside the output file for their merge, and are gone after it.
    ASSERT_EQ(findIn("s5", "-o hits.sam").status, 0);
    ASSERT_EQ(findIn("one", "-o hits.sam").status, 0);
    EXPECT_EQ(readFile(dir->file("s5") + "/hits.sam"), readFile(dir->file("one") + "/hits.sam"));
    // The grep counts names left in the folder, hidden ones included. It fails when it counts
    // none, so the printed 0 is compared and not the status.
    EXPECT_EQ(run("ls -A " + dir->file("s5") + " | grep -c vantu-find").out, "0\n");
}

TEST_F(ShardedGenome, SharesMergeInAnyOrderIntoTheWholeRun)
{
    // The merged output must equal this text whole, @PG line included. The merge therefore has to
    // write the command line of a plain run, without the --shard, --chunk and -o of the shares.
    std::string const expected = findIn("one", "--format sam").out;
    std::vector<std::string> shares;
    // Three groups of shards times three chunks make nine shares, which cover the fifteen pairs of
    // shard and chunk once each.
    for (int shard = 1; shard <= 5; shard += 2)
        for (int chunk = 1; chunk <= 3; ++chunk)
        {
            // Shards 1-2 together, then 3-4, then 5: a share may hold several.
            std::string const share = "share." + std::to_string(shard) + "." + std::to_string(chunk);
            std::string const list = shard == 5 ? "5" : std::to_string(shard) + "," + std::to_string(shard + 1);
            RunResult const searched =
                findIn("s5", "--format sam --shard " + list + " --chunk " + std::to_string(chunk) + "/3 -o " + share);
            ASSERT_EQ(searched.status, 0) << searched.err;
            shares.push_back(share);
        }
    std::mt19937 rng(3);
    for (int order = 0; order < 3; ++order)
    {
        std::shuffle(shares.begin(), shares.end(), rng);
        std::string list;
        for (std::string const & share : shares)
            list += " " + share;
        // The unmatched patterns are asked of the merge, because a search of some shards refuses
        // --unmatched: it cannot know whether another shard has a hit.
        RunResult const merged = mergeIn("s5", "--format sam --unmatched unmatched.fa" + list);
        ASSERT_EQ(merged.status, 0) << merged.err;
        EXPECT_EQ(merged.out, expected);
        // The six characters are the whole first line, so pat6 is the first pattern without a hit
        // and pat0 to pat5 all have one.
        EXPECT_EQ(readFile(dir->file("s5") + "/unmatched.fa").substr(0, 6), ">pat6\n");
    }
    // Pattern chunks over an ordinary index merge too, and shares may be concatenated.
    RunResult const chunked = run("(cd " + dir->file("one") + " && for c in 1 2; do " + vantuFind() +
                                  " -q -i genome -f ../patterns.fq -k 2 --format sam --chunk $c/2; done > both)");
    ASSERT_EQ(chunked.status, 0) << chunked.err;
    // The file "both" holds the two chunks one after the other, as the loop printed them, and the
    // merge has to find both in its one argument.
    EXPECT_EQ(mergeIn("one", "--format sam both").out, expected);
}

TEST_F(ShardedGenome, MismatchedOrDamagedSharesAreRefused)
{
    // A failed assertion leaves only this lambda, not the test; the lambda returns nothing because
    // ASSERT_ macros need that.
    auto share = [](std::string const & name, std::string const & arguments) {
        RunResult const searched = findIn("s2", arguments + " -o " + name);
        ASSERT_EQ(searched.status, 0) << searched.err;
    };
    share("a1", "--shard 1 --chunk 1/2");
    share("a2", "--shard 2 --chunk 1/2");
    share("b1", "--shard 1 --chunk 2/2");
    share("b2", "--shard 2 --chunk 2/2");
    share("k1", "--shard 2 --chunk 2/2 -k 1");
    share("all", "--shard 2 --chunk 2/2 --all");
    // "cut" ends in the middle of the data. "edited" changes letters to capitals and so keeps its
    // length, which leaves the checksum to give it away.
    run("(cd " + dir->file("s2") + " && head -c 400 b2 > cut && sed '2s/\tpat/\tPAT/' b2 > edited)");
    RunResult const otherPatterns = run("cd " + dir->file("s2") + " && " + vantuFind() +
                                        " -q -i genome -p ACGTACGTACGTAGGT -k 2 --shard 2 --chunk 2/2 -o other");
    ASSERT_EQ(otherPatterns.status, 0) << otherPatterns.err;
    // The complete set merges, so each refusal below comes from the one share or the index that
    // differs from this call.
    ASSERT_EQ(mergeIn("s2", "a1 a2 b1 b2").status, 0);

    struct Refused
    {
        std::string shares;
        std::string index;  // folder of the index given to the merge
        std::string says;
    };
    std::vector<Refused> const cases = {
        {"a1 a2 b1", "s2", "shard 2 of chunk 2 of 2 is missing"},
        {"a1 a2 b1 b2 b2", "s2", "shard 2 of chunk 2 is given twice"},
        {"a1 a2 b1 k1", "s2", "k 1, not 2"},
        {"a1 a2 b1 all", "s2", "--all"},
        {"a1 a2 b1 other", "s2", "other patterns"},
        {"a1 a2 b1 b2", "s5", "another index"},
        {"a1 a2 b1 b2", "one", "another index"},
        {"a1 a2 b1 cut", "s2", "cut short"},
        {"a1 a2 b1 edited", "s2", "sum does not match"},
        {"a1 a2 b1 nothere", "s2", "cannot read the partial output nothere"},
        {"a1 a2 b1 ../patterns.fq", "s2", "not the start of a section"},
        {"a1 a2 b1 /dev/null", "s2", "holds no section"},
    };
    for (Refused const & refused : cases)
    {
        // The merge runs where the shares lie and reaches the index through "..", so shares made
        // with s2 can be offered to the index of another folder.
        RunResult const merged = run("cd " + dir->file("s2") + " && " + vantuFind() + " -q -i ../" + refused.index +
                                     "/genome --merge -o merged.tsv " + refused.shares);
        EXPECT_EQ(merged.status, 1) << refused.shares;
        EXPECT_NE(merged.err.find(refused.says), std::string::npos) << refused.shares << ": " << merged.err;
        // One line of error and no output file: a refusal must come before anything is left under
        // the name given with -o.
        EXPECT_EQ(std::count(merged.err.begin(), merged.err.end(), '\n'), 1) << merged.err;
        EXPECT_FALSE(std::ifstream(dir->file("s2") + "/merged.tsv")) << refused.shares;
    }
    // Numbers past the end, zero, a list out of order, a chunk without its total, and options that
    // do not go together. "--merge a1" names a real share, but findIn also passes patterns and -k.
    for (std::string const wrong : {"--shard 3", "--shard 0", "--shard 2,1", "--chunk 3/2", "--chunk 1",
                                      "--unmatched u.fa --shard 1", "--merge a1"})
    {
        RunResult const searched = findIn("s2", wrong);
        EXPECT_EQ(searched.status, 1) << wrong;
        EXPECT_NE(searched.err.find("vantu-find: "), std::string::npos) << wrong;
    }
}

TEST_F(ShardedGenome, DamagedOrStaleShardListsAreRefused)
{
    // This test breaks and rebuilds its index, so it works in a folder of its own and leaves the
    // suite's indexes as they are.
    TempDir scratch;
    std::string const base = scratch.file("genome");
    auto index = [&](std::string const & options) {
        return run(vantuIndex() + " -f " + dir->file("genome.fa") + " -i " + base + options);
    };
    auto find = [&]() { return run(vantuFind() + " -q -i " + base + " -p GATTACAGATTACAGAT -k 1"); };
    ASSERT_EQ(index(" --shard-size 6000").status, 0);
    ASSERT_EQ(find().status, 0);

    std::string const list = readFile(base + ".shards");
    std::string edited = list;
    // The text looked for is 8 characters long, so the edit hits the first character of the field
    // after the shard's number and keeps the length of the list.
    edited[edited.find("shard\t2\t") + 8] = '9';
    writeFile(base + ".shards", edited);
    RunResult damaged = find();
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.err.find("genome.shards is damaged"), std::string::npos) << damaged.err;

    // The sound list is put back first, so that the next refusal can only come from the shard. An
    // added empty line is enough to make its sums file differ from the one the list was written
    // for.
    writeFile(base + ".shards", list);
    std::string const sums = readFile(base + ".shard3.sums");
    writeFile(base + ".shard3.sums", sums + "\n");
    RunResult const stale = find();
    EXPECT_EQ(stale.status, 1);
    EXPECT_NE(stale.err.find("shard 3 under " + base + ".shard3 is missing or is not the one"), std::string::npos)
        << stale.err;
    writeFile(base + ".shard3.sums", sums);

    // One index over shards, and shards over one index, replace each other.
    ASSERT_EQ(index("").status, 0);
    EXPECT_FALSE(std::ifstream(base + ".shards"));
    EXPECT_EQ(find().status, 0);
    ASSERT_EQ(index(" --shard-size 20000").status, 0);
    EXPECT_FALSE(std::ifstream(base + ".txt"));
    EXPECT_FALSE(std::ifstream(base + ".shard3.txt")) << "shards of the earlier build are gone";
    EXPECT_EQ(find().status, 0);
    EXPECT_EQ(index(" --shard-size 2x").status, 1);
}

// The workflow as users run it on one machine: index once, every shard x
// chunk as a job, the merge; then nothing to do, and a new output that
// reuses the index.
TEST_F(ShardedGenome, WorkflowWritesWhatOneRunWritesAndReusesTheIndex)
{
    std::string const bin = std::string(VANTU_FIND_BIN).substr(0, std::string(VANTU_FIND_BIN).rfind('/'));
    // The index, work and output paths are relative to the "flow" folder given with -d, so later
    // calls find what the first one built.
    auto snakemake = [&](std::string const & output) {
        return run("snakemake -s " VANTU_TESTS_DIR "/../workflow/Snakefile -d " + dir->file("flow") +
                   " --cores 2 --config genome=" + dir->file("genome.fa") + " patterns=" + dir->file("patterns.fq") +
                   " k=2 shard_size=6000 chunks=3 threads=1 index_memory_mb=512 circular=rec7 bin=" + bin +
                   " index=index/genome work=work output=" + output);
    };
    // The @PG line holds the command line, which differs between the workflow and a direct run, so
    // it is dropped before comparing and checked on its own below.
    auto withoutProgramLine = [](std::string const & sam) {
        std::string kept;
        std::istringstream lines(sam);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("@PG", 0) != 0)
                kept += line + '\n';
        return kept;
    };
    RunResult const first = snakemake("hits.sam");
    ASSERT_EQ(first.status, 0) << first.err;
    std::string const sam = readFile(dir->file("flow") + "/hits.sam");
    EXPECT_EQ(withoutProgramLine(sam), withoutProgramLine(findIn("one", "--format sam").out));
    EXPECT_NE(sam.find("CL:" + bin + "/vantu-find -q -i index/genome -f " + dir->file("patterns.fq") + " -k 2 -t 1\n"),
              std::string::npos)
        << sam.substr(0, 600);
    // Snakemake logs each job as a block that starts with its rule's name. Stepping one past each
    // match keeps the loop from finding the same one again.
    size_t searchJobs = 0;
    for (size_t at = 0; (at = first.err.find("\nrule search:", at)) != std::string::npos; ++at)
        ++searchJobs;
    EXPECT_EQ(searchJobs, 15u) << "5 shards x 3 chunks: " << first.err;
    EXPECT_EQ(run("ls " + dir->file("flow") + "/work | grep -c partial").out, "0\n") << "partial outputs are temporary";

    RunResult const again = snakemake("hits.sam");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("Nothing to be done"), std::string::npos) << again.err;

    RunResult const tsv = snakemake("hits.tsv");
    ASSERT_EQ(tsv.status, 0) << tsv.err;
    EXPECT_EQ(tsv.err.find("checkpoint index"), std::string::npos) << "the index is built once";
    // TSV has no program line, so here the two outputs are compared whole.
    EXPECT_EQ(readFile(dir->file("flow") + "/hits.tsv"), findIn("one", "").out);
}
