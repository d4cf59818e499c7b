/*
 * Writes and checks the list that ties the shards of an index together, and joins their record
 * tables into one. describeIndexShards is where the loading paths meet: with a shard list it loads
 * the list and then each shard's records, and without one it describes the base as a single shard.
 * The checks form a chain of XXH3 sums: the list's last line covers the lines before it, each
 * shard line holds the sum of that shard's sums file, and the sum of the whole list becomes the
 * identity. Loading resets its result first, so after a failure the result may be partly filled
 * and only the cause is of use.
 */
#include "index/ShardManifest.h"

#include <xxhash.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>

namespace {

std::string const MANIFEST_FIRST_LINE = "#vantu-shards\t1";
std::string const SUM_FIELD = "#sum\t";

std::string hexOf(uint64_t value)
{
    // Sixteen digits and the closing null. The zero padding gives every sum the 16 characters
    // parseShardLine demands: 255 becomes 00000000000000ff.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

bool readWholeFile(std::string const & path, std::string & bytes)
{
    // Binary mode keeps newlines untranslated, so sums are taken over the bytes as stored.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream whole;
    // An empty file sets the fail bit of `whole`, not of `in`, so it still counts as read, with no
    // bytes.
    whole << in.rdbuf();
    bytes = whole.str();
    return !in.bad();
}

std::vector<std::string> tabFields(std::string const & line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    // An empty field between two tabs is kept, but a tab at the very end of the line adds no
    // field.
    for (std::string field; std::getline(in, field, '\t');)
        fields.push_back(field);
    return fields;
}

// One "shard" line: number, first record, records, letters, sums identity.
bool parseShardLine(std::string const & line, size_t number, IndexShard_s & shard)
{
    std::vector<std::string> const fields = tabFields(line);
    uint64_t given = 0;
    // The field count is tested first because the rest indexes the fields. The comma expression
    // stores the sum only once every check has passed; the numbers before it may already be
    // written when this returns false.
    return fields.size() == 6 && fields[0] == "shard" && parseCount(fields[1], given) && given == number &&
           parseCount(fields[2], shard.firstRecord) && parseCount(fields[3], shard.records) &&
           parseCount(fields[4], shard.letters) && fields[5].size() == 16 &&
           fields[5].find_first_not_of("0123456789abcdef") == std::string::npos && (shard.sums = fields[5], true);
}

}  // namespace

// Defined here so that the header does not need xxhash.h.
struct IdentityHash::State
{
    XXH3_state_t * xxh3 = XXH3_createState();
};

IdentityHash::IdentityHash() : state_(new State)
{
    // The destructor does not run when a constructor throws, so the state must be deleted here.
    if (state_->xxh3 == nullptr)
    {
        delete state_;
        throw std::bad_alloc();
    }
    restart();
}

IdentityHash::~IdentityHash()
{
    XXH3_freeState(state_->xxh3);
    delete state_;
}

void IdentityHash::restart()
{
    // This is the unseeded reset, so the digest of the pieces equals the one-call XXH3_64bits that
    // fileIdentity uses.
    XXH3_64bits_reset(state_->xxh3);
}

void IdentityHash::add(char const * bytes, size_t size)
{
    XXH3_64bits_update(state_->xxh3, bytes, size);
}

std::string IdentityHash::text() const
{
    // Taking the digest leaves the state unchanged, so more bytes may be added afterwards.
    return hexOf(XXH3_64bits_digest(state_->xxh3));
}

std::string shardBase(std::string const & base, size_t shard)
{
    return base + ".shard" + std::to_string(shard);
}

// An empty file still has a sum of 16 digits, so an empty result means only that reading failed.
std::string fileIdentity(std::string const & path)
{
    std::string bytes;
    if (!readWholeFile(path, bytes))
        return "";
    return hexOf(XXH3_64bits(bytes.data(), bytes.size()));
}

bool writeShardManifest(ShardManifest_s const & manifest, std::string const & path)
{
    std::string body = MANIFEST_FIRST_LINE + "\n";
    for (size_t i = 0; i < manifest.shards.size(); ++i)
    {
        IndexShard_s const & shard = manifest.shards[i];
        body += "shard\t" + std::to_string(i + 1) + '\t' + std::to_string(shard.firstRecord) + '\t' +
                std::to_string(shard.records) + '\t' + std::to_string(shard.letters) + '\t' + shard.sums + '\n';
    }
    // The sum is computed before its own line is appended, and covers the newline that ends the
    // last shard line.
    body += SUM_FIELD + hexOf(XXH3_64bits(body.data(), body.size())) + '\n';
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << body;
    // Closing flushes what is still buffered, so the state returned below also reports a write
    // that fails only then, as on a full disk.
    out.close();
    return static_cast<bool>(out);
}

bool loadShardManifest(ShardManifest_s & manifest, std::string const & base, std::string & cause)
{
    manifest = ShardManifest_s();
    std::string const path = base + SHARD_MANIFEST_SUFFIX;
    std::string bytes;
    if (!readWholeFile(path, bytes))
    {
        cause = "cannot read " + path;
        return false;
    }
    size_t const sumAt = bytes.rfind(SUM_FIELD);
    // The order matters: substr would throw if no sum line had been found. The sum must start a
    // line and be followed by one newline and nothing else, so bytes appended to the list are
    // refused too.
    if (bytes.compare(0, MANIFEST_FIRST_LINE.size() + 1, MANIFEST_FIRST_LINE + "\n") != 0 ||
        sumAt == std::string::npos || (sumAt > 0 && bytes[sumAt - 1] != '\n') ||
        bytes.substr(sumAt + SUM_FIELD.size()) != hexOf(XXH3_64bits(bytes.data(), sumAt)) + "\n")
    {
        cause = path + " is damaged or not a shard list of vantu-index";
        return false;
    }
    std::istringstream lines(bytes.substr(MANIFEST_FIRST_LINE.size() + 1, sumAt - MANIFEST_FIRST_LINE.size() - 1));
    uint64_t nextRecord = 0;
    for (std::string line; std::getline(lines, line);)
    {
        IndexShard_s shard;
        // Shards must join without gap or overlap: if the first holds 10 records, the second must
        // start at record 10. The last test keeps the total within 32 bits, which also keeps its
        // own subtraction from wrapping in later rounds.
        if (!parseShardLine(line, manifest.shards.size() + 1, shard) || shard.firstRecord != nextRecord ||
            shard.records == 0 || shard.letters == 0 || shard.records > UINT32_MAX - nextRecord)
        {
            cause = path + " is damaged: its shard " + std::to_string(manifest.shards.size() + 1) + " line is wrong";
            return false;
        }
        nextRecord += shard.records;
        manifest.shards.push_back(shard);
    }
    // A first line and a matching sum line alone pass every check so far.
    if (manifest.shards.empty())
    {
        cause = path + " lists no shards";
        return false;
    }
    // A sums file that cannot be read yields an empty identity, which never equals the 16 digits
    // parseShardLine required, so a missing shard fails here as well.
    for (size_t i = 0; i < manifest.shards.size(); ++i)
        if (fileIdentity(shardBase(base, i + 1) + ".sums") != manifest.shards[i].sums)
        {
            cause = "shard " + std::to_string(i + 1) + " under " + shardBase(base, i + 1) +
                    " is missing or is not the one " + path + " lists; build the index again with vantu-index";
            return false;
        }
    manifest.identity = hexOf(XXH3_64bits(bytes.data(), bytes.size()));
    return true;
}

bool loadShardRecords(RecordTable_s & all, ShardManifest_s const & manifest, std::string const & base,
                      std::string & cause)
{
    all = RecordTable_s();
    // Letters in the shards before the current one. With shards of 100 and 50 letters, a record at
    // 20 in the second is placed at 120.
    uint64_t joinedStart = 0;
    for (size_t i = 0; i < manifest.shards.size(); ++i)
    {
        IndexShard_s const & shard = manifest.shards[i];
        RecordTable_s table;
        std::string const shardAt = shardBase(base, i + 1);
        if (!loadRecordTable(table, shardAt, shard.letters) || table.records.size() != shard.records)
        {
            cause = "the record table " + shardAt + RECORD_TABLE_SUFFIX + " does not fit the shard list " + base +
                    SHARD_MANIFEST_SUFFIX;
            return false;
        }
        for (SequenceRecord_s & record : table.records)
        {
            record.start += joinedStart;
            all.records.push_back(std::move(record));
        }
        joinedStart += shard.letters;
    }
    return true;
}

bool describeIndexShards(IndexShards_s & shards, std::string const & base, std::string & cause)
{
    shards = IndexShards_s();
    // The shard list decides: where it exists, BASE.txt is not looked at.
    shards.sharded = std::filesystem::exists(base + SHARD_MANIFEST_SUFFIX);
    if (shards.sharded)
    {
        if (!loadShardManifest(shards.manifest, base, cause) || !loadShardRecords(shards.records, shards.manifest, base, cause))
            return false;
        shards.identity = shards.manifest.identity;
        for (IndexShard_s const & shard : shards.manifest.shards)
            shards.shardRecords.emplace_back(shard.firstRecord, shard.records);
        return true;
    }
    std::error_code ec;
    // The error_code overload reports a missing file through ec instead of throwing. The file's
    // size in bytes serves as the letter count.
    uint64_t const letters = std::filesystem::file_size(base + ".txt", ec);
    if (ec)
    {
        cause = "no index under " + base + " (" + base + ".txt is missing); build one with vantu-index";
        return false;
    }
    if (!loadRecordTable(shards.records, base, letters))
    {
        cause = "the record table " + base + RECORD_TABLE_SUFFIX + " does not fit the index under " + base;
        return false;
    }
    shards.identity = fileIdentity(base + ".sums");
    shards.shardRecords.emplace_back(0, shards.records.records.size());
    return true;
}
