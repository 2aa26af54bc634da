/*
 * Works out which of the named DLLs belong to this run. A ShardPart is filled from the K/N text or
 * from a pair of environment variables, checked against its total and kept zero-based. holds()
 * then compares the path's hash, modulo the total, with the index, so each run decides alone,
 * without a list shared between them.
 */
#include "Shards.h"

#include <windows.h>

#include "CommandLine.h"
#include "Console.h"

namespace {

// The variable's value; false when it is not set.
bool environmentValue(const wchar_t* name, std::wstring& value)
{
    // The first call returns the size with the terminating zero, so a variable set to nothing
    // gives 1 and still counts as set. The second returns the length without it, and resize drops
    // the terminator.
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return false;
    value.assign(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, &value[0], size));
    return true;
}

// One pair of variables; `set` tells whether either is there.
std::string shardFromPair(const wchar_t* indexName, const wchar_t* totalName, ShardPart& shard, bool& set)
{
    std::wstring index, total;
    const bool hasIndex = environmentValue(indexName, index), hasTotal = environmentValue(totalName, total);
    set = hasIndex || hasTotal;
    if (!set)
        return "";
    const std::string pair = utf8(std::wstring(indexName) + L"=" + index + L" and " + totalName + L"=" + total);
    if (!hasIndex || !hasTotal)
        return utf8(std::wstring(hasIndex ? indexName : totalName) + L" is set without " +
                    (hasIndex ? totalName : indexName));
    unsigned long long indexNumber = 0, totalNumber = 0;
    // The total comes first because it limits the index: with a total of 0, totalNumber - 1 would
    // wrap to a huge limit.
    if (!parseDecimal(total, 10000, totalNumber) || totalNumber == 0)
        return pair + ": the total of shards must be a number from 1 to 10000";
    if (!parseDecimal(index, totalNumber - 1, indexNumber))
        return pair + ": the index counts from 0 to " + std::to_string(totalNumber - 1);
    shard.index = static_cast<unsigned>(indexNumber);
    shard.total = static_cast<unsigned>(totalNumber);
    return "";
}

}  // namespace

bool ShardPart::holds(const std::wstring& dllAsNamed) const
{
    // active() is asked first: with a total of 0 the modulo would divide by zero.
    return !active() || shardOfPath(dllAsNamed, total) == index;
}

std::string ShardPart::name() const
{
    return std::to_string(index + 1) + "/" + std::to_string(total);
}

uint64_t pathHash(const std::wstring& dllAsNamed)
{
    std::wstring path = dllAsNamed;
    // Only the separators are unified: another letter case or a leading "./" still gives another
    // hash.
    for (wchar_t& c : path)
        c = c == L'\\' ? L'/' : c;
    uint64_t hash = 0xcbf29ce484222325ull;
    // As unsigned char, a byte above 127 is not sign-extended into the upper bits of the hash.
    for (unsigned char byte : utf8(path)) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

unsigned shardOfPath(const std::wstring& dllAsNamed, unsigned total)
{
    return static_cast<unsigned>(pathHash(dllAsNamed) % total);
}

bool parseShard(const std::wstring& text, ShardPart& shard)
{
    const size_t slash = text.find(L'/');
    unsigned long long part = 0, total = 0;
    // N is parsed first, as the limit for K. "2/3" gives index 1 and total 3; on failure the
    // caller's shard is left as it was.
    if (slash == std::wstring::npos || !parseDecimal(text.substr(slash + 1), 10000, total) || total == 0 ||
        !parseDecimal(text.substr(0, slash), total, part) || part == 0)
        return false;
    shard.index = static_cast<unsigned>(part - 1);
    shard.total = static_cast<unsigned>(total);
    return true;
}

std::string shardFromEnvironment(ShardPart& shard)
{
    ShardPart gtest, bazel;
    bool gtestSet = false, bazelSet = false;
    std::string wrong = shardFromPair(L"GTEST_SHARD_INDEX", L"GTEST_TOTAL_SHARDS", gtest, gtestSet);
    if (wrong.empty())
        wrong = shardFromPair(L"TEST_SHARD_INDEX", L"TEST_TOTAL_SHARDS", bazel, bazelSet);
    if (!wrong.empty())
        return wrong;
    if (gtestSet && bazelSet && (gtest.index != bazel.index || gtest.total != bazel.total))
        return "GTEST_SHARD_INDEX and GTEST_TOTAL_SHARDS select part " + gtest.name() +
               ", TEST_SHARD_INDEX and TEST_TOTAL_SHARDS part " + bazel.name() + ": set one pair, or --shard";
    // With neither pair set, bazel is still a default ShardPart, which is inactive.
    shard = gtestSet ? gtest : bazel;
    return "";
}

std::string touchShardStatusFile()
{
    std::wstring path;
    if (!environmentValue(L"TEST_SHARD_STATUS_FILE", path) || path.empty())
        return "";
    // OPEN_ALWAYS creates a missing file and keeps the contents of an existing one, whose write
    // time is then set explicitly.
    const HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "cannot touch TEST_SHARD_STATUS_FILE " + utf8(path) + ": " + utf8(systemMessage(GetLastError()));
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    SetFileTime(file, nullptr, nullptr, &now);
    CloseHandle(file);
    return "";
}
