// vantu-pcr's products against a scan of random genomes of linear and
// circular records with planted products, and the program's exact output on
// a small fixture.
#include <gtest/gtest.h>

#include <regex>

#include <set>

#include "DegenerateLetters.h"
#include "search/Amplicons.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

struct Genome
{
    std::vector<std::string> records;
    std::string joined;
    RecordTable_s table;
};

void addToGenome(Genome & genome, std::string const & letters, bool circular)
{
    // The name uses the count before the push below, so the first record is r0. The table entry
    // has to exist before its circular flag can be set through back().
    addRecord(genome.table, "r" + std::to_string(genome.records.size()), letters.c_str(), letters.size());
    genome.table.records.back().circular = circular;
    genome.records.push_back(letters);
    genome.joined += letters;
}

// The record's letters around the circle from start to end (end may pass its length).
std::string circleLetters(std::string const & letters, uint64_t start, uint64_t end)
{
    // Doubling the letters turns a range across the origin into a plain one, for a start inside
    // the record and an end at most one turn later. With ACGTAC, start 4 and end 8 give ACAC: the
    // last two letters, then the first two.
    return (letters + letters).substr(start, end - start);
}

struct Planted
{
    size_t record;
    // On a circular record end may pass the record's length, so that end - start stays the
    // product's length.
    uint64_t start, end;  // outer ends, around the circle
    bool leftForward, rightForward;
};

// Writes a primer pair's sites facing each other, with edits, into a record:
// forward..reverse, reverse..forward or forward..forward; on a circular
// record the product often runs across the origin.
Planted plant(std::mt19937 & rng, std::vector<std::string> & records, std::vector<bool> const & circular,
              std::string const & forward, std::string const & reverse, unsigned k)
{
    Planted planted;
    planted.record = rng() % records.size();
    // A reference into the caller's records, so the sites are written in place. A later plant may
    // overwrite an earlier one; checkProducts scans the final letters, so it does not depend on
    // what was planted.
    std::string & letters = records[planted.record];
    uint64_t const length = 150 + rng() % 250;
    // The first choice makes the product cross the origin: the start is one of the last length - 1
    // positions. With 500 letters and length 200 it is 301 to 499, and the end 501 to 699. The
    // second keeps the end inside the record, and needs the record to be longer than the product;
    // lengths here stay below 400 and the tests' records have at least 450 letters.
    planted.start = circular[planted.record] && rng() % 2 ? letters.size() - 1 - rng() % (length - 1)
                                                          : rng() % (letters.size() - length);
    planted.end = planted.start + length;
    // 0 gives forward..reverse, 1 reverse..forward and 2 forward..forward.
    int const orientation = rng() % 3;
    planted.leftForward = orientation != 1;
    planted.rightForward = orientation != 0;
    std::string const left = mutate(rng, planted.leftForward ? forward : reverse, rng() % (k + 1));
    // The right primer reads the minus strand, so its edited letters are reverse complemented
    // before they go into the plus strand.
    std::string const right = reverseComplementLetters(mutate(rng, planted.rightForward ? forward : reverse, rng() % (k + 1)));
    uint64_t const n = letters.size();
    // The index wraps around the record's length, which carries a site over the origin of a
    // circular record. On a linear one the product's end is below n.
    for (size_t i = 0; i < left.size(); ++i)
        letters[(planted.start + i) % n] = left[i];
    // Counted back from the product's end, so an insertion or deletion in the right site moves its
    // inner edge and leaves the outer end where it was.
    for (size_t i = 0; i < right.size(); ++i)
        letters[(planted.end - right.size() + i) % n] = right[i];
    return planted;
}

struct Site
{
    bool forward;
    uint64_t start, end;  // on the plus strand, in the record's doubled text when circular
};

// Every place a primer ends within k on one strand of a record, as sites of
// its length (start approximate), the text doubled around a circular record.
void scanSites(std::vector<Site> & sites, std::string const & primer, bool forward, std::string const & text,
               char strand, unsigned k)
{
    // A match with deletions can end before a whole primer length has passed, for example at 19
    // for a primer of 20 letters; its start is then held at 0 instead of wrapping below it.
    if (strand == '+')
        for (size_t end : matchingEnds(primer, text, k))
            sites.push_back(Site{forward, end >= primer.size() ? end - primer.size() : 0, end});
    else
        for (size_t end : matchingEnds(primer, reverseComplementLetters(text), k))
        {
            // An end in the reverse complement is a start on the plus strand, counted from the
            // other side: in a text of 1000 letters, end 300 becomes start 700, and a primer of 20
            // letters gives the site 700 to 720.
            uint64_t const start = text.size() - end;
            sites.push_back(Site{forward, start, start + primer.size()});
        }
}

// Compares the products with the genome in both directions. The first loop recomputes letters and
// distances for each reported product, so nothing false gets in; the second scans the records by
// brute force and looks for each clear product among those reported, so nothing is missed.
void checkProducts(Genome const & genome, std::vector<Product_s> const & products, PrimerPair_s const & pair,
                   unsigned k)
{
    // Nothing else: every product is two true sites facing each other at a length in bounds.
    for (Product_s const & product : products)
    {
        SequenceRecord_s const & record = genome.table.records[product.record];
        std::string const & letters = genome.records[product.record];
        SCOPED_TRACE("product " + std::to_string(product.start) + "-" + std::to_string(product.end));
        EXPECT_GE(product.length(), pair.minLength);
        EXPECT_LE(product.length(), pair.maxLength);
        EXPECT_LT(product.start, record.length);
        // A product on a circular record may run past the origin but covers at most one turn.
        EXPECT_LE(product.end, record.circular ? product.start + record.length : record.length);
        EXPECT_EQ(product.left.hit.strand, '+');
        EXPECT_EQ(product.right.hit.strand, '-');
        EXPECT_EQ(product.start, product.left.hit.start);
        // Compared modulo the record's length, because the same place on a circle can be written
        // in two ways: on 800 letters, ends 880 and 80 are one point. The max keeps the divisor
        // from being zero.
        EXPECT_EQ(product.end % std::max<uint64_t>(record.length, 1),
                  product.right.hit.end % std::max<uint64_t>(record.length, 1));
        for (PrimerSite_s const & site : {product.left, product.right})
        {
            std::string const text = circleLetters(letters, site.hit.start, site.hit.end);
            // The stretch is given as the primer reads it, so a minus strand site is turned round
            // before it is compared.
            std::string const asPrimer = site.hit.strand == '+' ? text : reverseComplementLetters(text);
            EXPECT_EQ(site.hit.stretch, asPrimer);
            EXPECT_EQ(site.hit.distance, editDistance(site.forward ? pair.forward : pair.reverse, asPrimer));
            EXPECT_LE(site.hit.distance, k);
        }
        // Taken from the hit's own coordinates and then measured back from product.end, since the
        // hit's end may be numbered a turn apart from the product's. The two checks below let the
        // sites overlap, but neither may reach beyond the other's outer end.
        uint64_t const rightLength = product.right.hit.end - product.right.hit.start;
        EXPECT_LE(product.left.hit.end, product.end);
        EXPECT_LE(product.start, product.end - rightLength) << "the primers face each other";
    }
    // Every product a scan finds, with room to spare around the bounds, is there, its ends
    // near the scan's: a place where a primer binds is one site however many stretches it
    // holds, and overlapping ones count as one place.
    int64_t const near = static_cast<int64_t>(std::max(pair.forward.size(), pair.reverse.size()) + 2 * k);
    // Scanned starts are approximate, so only products well inside the bounds are demanded. With a
    // longest primer of 24 letters and k = 2, near is 28 and margin is 2 * 26 + 28 = 80; bounds of
    // 100 to 500 then demand lengths of 180 to 420.
    uint64_t const margin = 2 * (std::max(pair.forward.size(), pair.reverse.size()) + k) + near;
    for (size_t r = 0; r < genome.records.size(); ++r)
    {
        SequenceRecord_s const & record = genome.table.records[r];
        std::string const text = record.circular ? genome.records[r] + genome.records[r] : genome.records[r];
        std::vector<Site> left, right;
        // Both primers are scanned on both strands, so one primer may supply both ends of a
        // product.
        for (bool const forward : {true, false})
        {
            scanSites(left, forward ? pair.forward : pair.reverse, forward, text, '+', k);
            scanSites(right, forward ? pair.forward : pair.reverse, forward, text, '-', k);
        }
        for (Site const & l : left)
            for (Site const & rs : right)
            {
                // The min turns the length into 0 when the right site ends before the left one
                // starts, where the unsigned subtraction would otherwise wrap to a huge number.
                uint64_t const length = rs.end - std::min(rs.end, l.start);
                // Left sites in the second copy of a circular record repeat those of the first and
                // are skipped. So are overlapping sites, lengths close to either bound, and
                // products close to a full turn.
                if (l.start >= record.length || rs.start < l.end || length < pair.minLength + margin ||
                    length + margin > pair.maxLength || (record.circular && length + margin > record.length))
                    continue;
                EXPECT_TRUE(std::any_of(products.begin(), products.end(), [&](Product_s const & p) {
                    // Seen from either side of a circular record's origin.
                    int64_t const turn = record.circular ? static_cast<int64_t>(record.length) : 0;
                    // Near the origin the scan may start at 2 where the product starts at 798 of
                    // 800 letters; shifted back a turn, that is -2 and within reach. On a linear
                    // record turn is 0 and the three shifts are the same.
                    for (int64_t shift : {-turn, int64_t(0), turn})
                    {
                        int64_t const start = static_cast<int64_t>(p.start) + shift;
                        int64_t const end = static_cast<int64_t>(p.end) + shift;
                        // The primers must agree as well as the places: a product at the same ends
                        // made by the other primer does not count.
                        if (p.record == r && p.left.forward == l.forward && p.right.forward == rs.forward &&
                            std::abs(start - static_cast<int64_t>(l.start)) <= near &&
                            std::abs(end - static_cast<int64_t>(rs.end)) <= near)
                            return true;
                    }
                    return false;
                })) << "a product from " << l.start << " to " << rs.end << " of record " << r << " missed";
            }
    }
}

}  // namespace

TEST(Amplicons, EveryProductAScanFindsAndNothingElse)
{
    // The environment variable sets how many seeds are tried, for longer runs than the usual 100.
    // Each seed starts its own generator, so a failing seed gives the same genome again whatever
    // the count.
    unsigned const seeds = std::getenv("VANTU_BRUTE_FORCE_SEEDS") ? std::atoi(std::getenv("VANTU_BRUTE_FORCE_SEEDS")) : 100;
    for (unsigned seed = 0; seed < seeds; ++seed)
    {
        std::mt19937 rng(seed);
        unsigned const k = rng() % 3;
        PrimerPair_s pair;
        pair.forward = randomDna(rng, 18 + rng() % 7);
        pair.reverse = randomDna(rng, 18 + rng() % 7);
        pair.minLength = 100;
        pair.maxLength = 500;
        std::vector<std::string> records;
        std::vector<bool> circular;
        for (unsigned r = 2 + rng() % 3; r > 0; --r)
        {
            records.push_back(randomDna(rng, 450 + rng() % 1200));
            circular.push_back(rng() % 2 == 0);
            // About one record in three gets a run of ten N. The position is at most 399, so the
            // run fits in the shortest record of 450 letters.
            if (rng() % 3 == 0)
                records.back().replace(rng() % 400, 10, std::string(10, 'N'));
        }
        // Sites are planted after the runs of N, so a site may overwrite part of a run. The genome
        // is put together afterwards, because addToGenome copies the letters.
        for (unsigned p = 1 + rng() % 3; p > 0; --p)
            plant(rng, records, circular, pair.forward, pair.reverse, k);
        Genome genome;
        for (size_t r = 0; r < records.size(); ++r)
            addToGenome(genome, records[r], circular[r]);
        SmallIndex small(genome.joined);
        CircularJunctions junctions(small.index, genome.table);
        // Prepared for both primers' lengths before either search, as the searches use the
        // junctions to find sites across the origin of circular records.
        junctions.prepare(pair.forward.size(), k);
        junctions.prepare(pair.reverse.size(), k);
        SiteSettings_s settings;
        settings.k = static_cast<uint16_t>(k);
        std::vector<PrimerSite_s> sites;
        // Both searches share one vector, in which the true and false flags tell the primers'
        // sites apart; findProducts then pairs sites from either primer.
        findPrimerSites(sites, pair.forward, true, small.root, genome.table, junctions, settings);
        findPrimerSites(sites, pair.reverse, false, small.root, genome.table, junctions, settings);
        std::vector<Product_s> products;
        findProducts(products, sites, pair, genome.table);
        SCOPED_TRACE("seed " + std::to_string(seed) + " k " + std::to_string(k));
        checkProducts(genome, products, pair, k);
        // Ends at the first failing seed, so the output shows one case and not every later one.
        if (HasFailure())
            return;
    }
}

namespace {

// The edit distance of a degenerate primer to a whole stretch, each IUPAC
// letter matching its bases at no cost.
unsigned degenerateDistance(std::string const & primer, std::string const & text)
{
    // One column of the edit distance table, updated in place for each text letter: column[i] is
    // the distance from the primer's first i letters to the text read so far. Against no text that
    // is i deletions.
    std::vector<unsigned> column(primer.size() + 1);
    for (size_t i = 0; i <= primer.size(); ++i)
        column[i] = static_cast<unsigned>(i);
    for (size_t j = 0; j < text.size(); ++j)
    {
        unsigned diagonal = column[0];
        // Text letters before the primer cost one each, which makes this the distance to the whole
        // stretch and not to its best part.
        column[0] = static_cast<unsigned>(j + 1);
        for (size_t i = 1; i <= primer.size(); ++i)
        {
            unsigned const above = column[i];
            unsigned const substitution = standsFor(primer[i - 1], text[j]) ? 0 : 1;
            // In order: a text letter the primer lacks, a primer letter the text lacks, and a
            // pairing. column[i - 1] already belongs to the new column, while diagonal holds the
            // old value saved before it was overwritten. Primer RC against C gives 1, for the R
            // left out.
            column[i] = std::min({above + 1, column[i - 1] + 1, diagonal + substitution});
            diagonal = above;
        }
    }
    return column.back();
}

}  // namespace

// Primers with IUPAC letters and a 3' rule, whose sites are taken among
// every stretch each reading's search finds: each site holds its letters at
// the primer's own distance, its 3' letters standing for the site's.
TEST(Amplicons, DegeneratePrimerSitesWithAThreePrimeRuleAtThePrimersOwnDistance)
{
    std::string const codes = "RYSWKMBDHVN";
    for (unsigned seed = 0; seed < 300; ++seed)
    {
        std::mt19937 rng(4700 + seed);
        unsigned const k = 2 + seed % 2;
        std::vector<std::string> primers;
        for (int p = 0; p < 2; ++p)
        {
            std::string primer = randomDna(rng, 16 + rng() % 7);
            // Up to five letters become codes, fewer if a position is drawn twice. The last three
            // are left out of the draw, and threePrime below is at most 3, so the 3' rule falls on
            // plain letters.
            for (unsigned d = 3 + rng() % 3; d > 0; --d)
                primer[rng() % (primer.size() - 3)] = codes[rng() % codes.size()];
            primers.push_back(primer);
        }
        // Readings of the primers planted with edits.
        auto reading = [&](std::string const & primer) {
            std::string letters = primer;
            // Redraws each letter until the primer's letter stands for it, so each call can give
            // another reading of the same primer, with edits still to come from plant.
            for (size_t i = 0; i < letters.size(); ++i)
                while (!standsFor(primer[i], letters[i]))
                    letters[i] = "ACGT"[rng() % 4];
            return letters;
        };
        std::vector<std::string> records;
        std::vector<bool> circular;
        for (unsigned r = 2 + rng() % 2; r > 0; --r)
        {
            records.push_back(randomDna(rng, 450 + rng() % 600));
            circular.push_back(rng() % 2 == 0);
        }
        for (unsigned p = 4 + rng() % 3; p > 0; --p)
            plant(rng, records, circular, reading(primers[0]), reading(primers[1]), k);
        Genome genome;
        for (size_t r = 0; r < records.size(); ++r)
            addToGenome(genome, records[r], circular[r]);
        SmallIndex small(genome.joined);
        CircularJunctions junctions(small.index, genome.table);
        SiteSettings_s settings;
        settings.k = static_cast<uint16_t>(k);
        settings.threePrime = 1 + rng() % 3;
        for (size_t p = 0; p < primers.size(); ++p)
        {
            SCOPED_TRACE("seed " + std::to_string(seed) + " k " + std::to_string(k) + " primer " + primers[p]);
            // The junctions depend on the primer's length and k, so they are prepared for each
            // primer before its search.
            junctions.prepare(primers[p].size(), settings.k);
            std::vector<PrimerSite_s> sites;
            findPrimerSites(sites, primers[p], p == 0, small.root, genome.table, junctions, settings);
            for (PrimerSite_s const & site : sites)
            {
                std::string const text = circleLetters(genome.records[site.hit.record], site.hit.start, site.hit.end);
                std::string const asPrimer = site.hit.strand == '+' ? text : reverseComplementLetters(text);
                EXPECT_EQ(site.hit.stretch, asPrimer);
                // Measured against the primer with its codes, not against the reading that
                // happened to find the site, so a code costs nothing whichever of its bases is
                // there.
                EXPECT_EQ(site.hit.distance, degenerateDistance(primers[p], asPrimer))
                    << site.hit.record << " " << site.hit.start << ":" << site.hit.end << site.hit.strand;
                EXPECT_LE(site.hit.distance, k);
                // Both are counted from their last letter, so insertions or deletions further in
                // do not shift the letters compared.
                for (uint64_t i = 1; i <= settings.threePrime; ++i)
                    EXPECT_TRUE(standsFor(primers[p][primers[p].size() - i], asPrimer[asPrimer.size() - i]));
            }
        }
        if (HasFailure())
            return;
    }
}

// vantu-pcr as users run it: a pair on a linear chromosome, one across a
// plasmid's origin, one whose forward primer's 3' letter does not match; its
// exact TSV, BED and FASTA, the same from shards, and its errors.
TEST(VantuPcr, ProductsOfAFixtureInEveryFormat)
{
    TempDir dir;
    std::mt19937 rng(11);
    std::string const chromosome = randomDna(rng, 2000), plasmid = randomDna(rng, 800);
    writeFile(dir.file("genome.fa"), ">chrA chromosome\n" + chromosome + "\n>pB plasmid\n" + plasmid + "\n");
    // The same genome is indexed twice, whole and in shards, and each goes into a folder of its
    // own. The loop over both further down expects the same output from either.
    for (std::string const & options : {std::string(), std::string(" --shard-size 2000")})
    {
        std::string const base = dir.file(options.empty() ? "one/genome" : "shards/genome");
        RunResult const built = run(vantuIndex() + " -f " + dir.file("genome.fa") + " -i " + base + " --circular pB" + options);
        ASSERT_EQ(built.status, 0) << built.err;
    }
    // The 3' letter of the third pair's forward primer is none of the letters around its site's end.
    std::string lastMismatch = chromosome.substr(1000, 20);
    // Three letters are ruled out, so at least one of the four is left. They are the site's last
    // letter, at 1019, and its neighbours on both sides, so that shifting the end by one edit
    // cannot make the 3' letter match.
    lastMismatch.back() = "ACGT"[std::string("ACGT").find_first_not_of(
        std::string{chromosome[1018], chromosome[1019], chromosome[1020]})];
    struct Pair
    {
        std::string name, forward, reverse;
    };
    // The coordinates expected below follow from these: linear runs from 100 to 400 + 20 = 420,
    // and origin from 700 over the end of 800 letters to 80, written as 880, which is 180 long.
    std::vector<Pair> const pairs = {
        {"linear", chromosome.substr(100, 20), reverseComplementLetters(chromosome.substr(400, 20))},
        {"origin", plasmid.substr(700, 20), reverseComplementLetters(plasmid.substr(60, 20))},
        {"threePrime", lastMismatch, reverseComplementLetters(chromosome.substr(1300, 20))}};
    std::string content = "# name forward reverse\n";
    for (Pair const & pair : pairs)
        content += pair.name + "\t" + pair.forward + "\t" + pair.reverse + "\n";
    writeFile(dir.file("pairs.tsv"), content);

    // Puts a tab before each field but the first, which it knows by joined still being empty; the
    // first field therefore must not be empty.
    auto line = [](std::vector<std::string> const & fields) {
        std::string joined;
        for (std::string const & field : fields)
            joined += (joined.empty() ? "" : "\t") + field;
        return joined + "\n";
    };
    std::string const header = "#pair\trecord\tstart\tend\tstrand\tlength\tleft\tleft_distance\tleft_stretch\tright\t"
                               "right_distance\tright_stretch\n";
    std::string const linear = line({"linear", "chrA", "100", "420", "+", "320", "forward", "0", pairs[0].forward,
                                     "reverse", "0", pairs[0].reverse});
    std::string const origin = line({"origin", "pB", "700", "880", "+", "180", "forward", "0", pairs[1].forward,
                                     "reverse", "0", pairs[1].reverse});
    // Of the site's stretches one edit away, the first in output order: the primer's last letter deleted.
    std::string const threePrime = line({"threePrime", "chrA", "1000", "1320", "+", "320", "forward", "1",
                                         chromosome.substr(1000, 19), "reverse", "0", pairs[2].reverse});
    for (std::string const index : {"one", "shards"})
    {
        auto pcr = [&](std::string const & arguments) {
            return run(vantuPcr() + " -q -i " + dir.file(index) + "/genome -P " + dir.file("pairs.tsv") + " -k 1 " + arguments);
        };
        RunResult const tsv = pcr("");
        ASSERT_EQ(tsv.status, 0) << tsv.err;
        EXPECT_EQ(tsv.out, header + linear + origin + threePrime) << index;
        // threePrime drops out because its forward primer's last letter cannot match at the site,
        // even though one edit is allowed.
        EXPECT_EQ(pcr("--three-prime 2").out, header + linear + origin) << index;
        // origin drops out: its 180 letters are below the minimum of 200.
        EXPECT_EQ(pcr("--size 200-400").out, header + linear + threePrime) << index;
        // The product across the origin becomes two rows under one name, 700 to 800 and 0 to 80,
        // since a BED row cannot wrap around.
        EXPECT_EQ(pcr("--format bed").out,
                  "chrA\t100\t420\tlinear\t0\t+\npB\t700\t800\torigin\t0\t+\npB\t0\t80\torigin\t0\t+\n"
              "chrA\t1000\t1320\tthreePrime\t1\t+\n");
        // No format is named, and the output is expected as FASTA for a file ending in .fa. The
        // second round writes the same file again and must replace what the first one left.
        RunResult const fasta = pcr("-o " + dir.file("products.fa"));
        ASSERT_EQ(fasta.status, 0) << fasta.err;
        EXPECT_EQ(readFile(dir.file("products.fa")),
                  ">linear chrA:100-420(+) length=320\n" + chromosome.substr(100, 320) + "\n" +
                      ">origin pB:700-880(+) length=180\n" + plasmid.substr(700) + plasmid.substr(0, 80) + "\n" +
                      ">threePrime chrA:1000-1320(+) length=320\n" + chromosome.substr(1000, 320) + "\n");
    }
    // The reverse primer given as the forward one: the product runs on the minus strand.
    RunResult const swapped = run(vantuPcr() + " -q -i " + dir.file("one/genome") + " -F " + pairs[0].reverse + " -R " +
                                  pairs[0].forward + " -k 0");
    // The ends stay in plus strand order, so the left site now belongs to the reverse primer; only
    // the strand and the primer names change. Without a pairs file the pair is called pair.
    EXPECT_EQ(swapped.out, header + line({"pair", "chrA", "100", "420", "-", "320", "reverse", "0", pairs[0].forward,
                                          "forward", "0", pairs[0].reverse}));
    // Run without -q, as the counts checked here are in the summary on the error stream.
    RunResult const summary = run(vantuPcr() + " -i " + dir.file("one/genome") + " -P " + dir.file("pairs.tsv"));
    EXPECT_NE(summary.err.find("vantu-pcr: origin: 1 product; the forward primer binds 1 place, the reverse one 1\n"), std::string::npos)
        << summary.err;
    // One primer as both: its places are the reverse one's too, on one index and over shards.
    for (std::string const index : {"one", "shards"})
    {
        RunResult const same = run(vantuPcr() + " -i " + dir.file(index) + "/genome -F " + pairs[0].forward + " -R " +
                                   pairs[0].forward + " -k 1");
        ASSERT_EQ(same.status, 0) << same.err;
        std::smatch counts;
        // Has to match before the counts are read, since converting an empty capture to a number
        // would throw.
        ASSERT_TRUE(std::regex_search(same.err, counts, std::regex("the forward primer binds ([0-9]+) places?, the reverse one ([0-9]+)\n")))
            << same.err;
        unsigned long const forward = std::stoul(counts[1]), reverse = std::stoul(counts[2]);
        EXPECT_GE(forward, 1u) << same.err;
        EXPECT_EQ(reverse, forward) << same.err;
    }

    writeFile(dir.file("bad1.tsv"), "p1 ACGTACGTACGTACGTAC\n");
    writeFile(dir.file("bad2.tsv"), "p1 ACGTACGTACGTACGTAC ACGTACGTAXGTACGTAC\n");
    writeFile(dir.file("bad3.tsv"), "p1 ACGTACGTACGTACGTAC ACGTACGTACGTACGTAC 300 200\n");
    writeFile(dir.file("bad4.tsv"), "p1 ACGTACGTACGTACGTAC ACGTACGTACGTACGTAC\n# p1 again\np2 ACGTACGTACGTACGTAC "
                                    "ACGTACGTACGTACGTAC\np1\tCCGTACGTACGTACGTAC\tACGTACGTACGTACGTAC 50 900\n");
    struct Refused
    {
        std::string arguments, says;
    };
    // Each case needs exit status 1 and its text somewhere on the error stream. In the last, a
    // primer of 3 letters is short of the k + 2 = 4 needed at k = 2.
    for (Refused const & refused :
         {Refused{"-P " + dir.file("bad1.tsv"), "line 1 of " + dir.file("bad1.tsv") + ": a pair is name forward reverse"},
          Refused{"-P " + dir.file("bad2.tsv"), "the reverse primer of p1 is not a primer"},
          Refused{"-P " + dir.file("bad3.tsv"), "min at most max"},
          Refused{"-P " + dir.file("bad4.tsv") + " -o " + dir.file("dup.tsv"),
                  "vantu-pcr: pair p1 is given twice (lines 1 and 4 of " + dir.file("bad4.tsv") +
                      "); the rows and the summary tell pairs apart by name\n"},
          Refused{"-P " + dir.file("missing.tsv"), "cannot open the primer pairs"},
          Refused{"-F ACGTACGTACGT", "-F and -R go together"},
          Refused{"-F ACGTACGTACGT -R ACGTACGTAC --size 9", "--size takes MIN-MAX"},
          Refused{"-F ACG -R ACGTACGTAC -k 2", "has 3 letters, fewer than k + 2 = 4"}})
    {
        RunResult const r = run(vantuPcr() + " -i " + dir.file("one/genome") + " " + refused.arguments);
        EXPECT_EQ(r.status, 1) << refused.arguments;
        EXPECT_NE(r.err.find(refused.says), std::string::npos) << refused.arguments << ": " << r.err;
    }
    // The duplicate name must be found before the output file is opened, so a refused run leaves
    // no empty result behind.
    EXPECT_FALSE(std::ifstream(dir.file("dup.tsv")).good());
    RunResult const noIndex = run(vantuPcr() + " -i " + dir.file("none") + " -P " + dir.file("pairs.tsv"));
    EXPECT_EQ(noIndex.status, 1);
    EXPECT_NE(noIndex.err.find("no index under"), std::string::npos) << noIndex.err;
}
