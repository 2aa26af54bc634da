// --shard K/N and the sharding variables of GoogleTest and Bazel: which part
// of the DLLs named this run checks. A DLL's part follows from its path as
// named, so every machine of a sharded CI job puts it in the same part.
#pragma once

#include <cstdint>
#include <string>

struct ShardPart {
    unsigned index = 0;  // from 0
    unsigned total = 0;  // 0: no sharding, every DLL
    bool active() const { return total > 0; }
    bool holds(const std::wstring& dllAsNamed) const;
    std::string name() const;  // "2/3", as --shard takes it
};

// FNV-1a (64 bits) of the path's UTF-8 bytes, with \ read as /.
uint64_t pathHash(const std::wstring& dllAsNamed);
// The part of `total` that a path falls in: its pathHash modulo `total`.
unsigned shardOfPath(const std::wstring& dllAsNamed, unsigned total);

// "K/N", K from 1 to N.
bool parseShard(const std::wstring& text, ShardPart& shard);

// GTEST_SHARD_INDEX and GTEST_TOTAL_SHARDS, or TEST_SHARD_INDEX and
// TEST_TOTAL_SHARDS (both count from 0): the part they select, left
// inactive when neither is set. Returns what is wrong with them, or "".
std::string shardFromEnvironment(ShardPart& shard);

// Bazel's TEST_SHARD_STATUS_FILE, touched to say that the sharding
// variables are read. Returns what went wrong, or "" (also when unset).
std::string touchShardStatusFile();
