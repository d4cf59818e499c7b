// A sharded index: the records of one sequence file cut, in file order, into
// shards of whole records, each an ordinary index under BASE.shardN (from 1),
// listed in BASE.shards with their record ranges and the sums of their files.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "index/RecordTable.h"

struct IndexShard_s
{
    uint64_t firstRecord = 0;  // in the whole sequence file, from 0
    uint64_t records = 0;
    uint64_t letters = 0;
    std::string sums;  // identity of the shard's BASE.shardN.sums (see fileIdentity)
};

struct ShardManifest_s
{
    std::vector<IndexShard_s> shards;
    std::string identity;  // of the manifest file itself
};

std::string const SHARD_MANIFEST_SUFFIX = ".shards";

// The base path of shard number `shard` (from 1) of the sharded index under base.
std::string shardBase(std::string const & base, size_t shard);

// The XXH3 sum of a whole file as 16 hexadecimal digits; empty when it cannot be read.
std::string fileIdentity(std::string const & path);

// The XXH3 sum of bytes given piece by piece, as fileIdentity writes it.
class IdentityHash
{
public:
    IdentityHash();
    ~IdentityHash();
    IdentityHash(IdentityHash const &) = delete;
    IdentityHash & operator=(IdentityHash const &) = delete;

    void restart();
    void add(char const * bytes, size_t size);
    void add(std::string const & bytes) { add(bytes.data(), bytes.size()); }
    std::string text() const;

private:
    struct State;
    State * state_;
};

// Writes the manifest; the last line holds the sum of the lines before it.
bool writeShardManifest(ShardManifest_s const & manifest, std::string const & path);

// Reads BASE.shards and checks it: its own sum, shards that follow one another
// from record 0, and each shard's sums file as the manifest recorded it.
// False with the cause when anything is off.
bool loadShardManifest(ShardManifest_s & manifest, std::string const & base, std::string & cause);

// The record tables of every shard as one table of the whole sequence file:
// records numbered and placed as one index of the whole file would (the
// masked runs are left out: each shard's index reads its own).
bool loadShardRecords(RecordTable_s & all, ShardManifest_s const & manifest, std::string const & base,
                      std::string & cause);

// An index as the shards it is searched in: those of its shard list, or one
// shard for an ordinary index.
struct IndexShards_s
{
    bool sharded = false;
    ShardManifest_s manifest;
    std::string identity;   // of the shard list, or of an ordinary index's sums file (empty without one)
    RecordTable_s records;  // of the whole sequence file
    std::vector<std::pair<uint64_t, uint64_t> > shardRecords;  // first record and count of each shard

    // The base path of shard number `shard` (from 1).
    std::string base(std::string const & indexBase, uint64_t shard) const
    {
        return sharded ? shardBase(indexBase, shard) : indexBase;
    }
};

// Describes the index under base from its shard list or its record table,
// without opening any index; false with the cause when it is missing or does
// not hold together.
bool describeIndexShards(IndexShards_s & shards, std::string const & base, std::string & cause);
