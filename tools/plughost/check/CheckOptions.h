// `plughost check`'s options: its usage text, and the options read into
// CheckArguments.
#pragma once

#include <string>
#include <vector>

#include "RuleRunner.h"
#include "Shards.h"

extern const char CheckUsage[];

struct CheckArguments {
    std::vector<std::wstring> dlls;
    bool json = false;
    std::wstring junitPath;
    std::wstring baselinePath;
    std::wstring writeBaselinePath;
    bool strict = false;
    std::vector<std::string> only;
    bool list = false;
    bool clauses = false;     // --clauses
    std::string explain;      // --explain GLOB: a rule, a pattern of rules or a family
    bool explainAll = false;  // --explain-all: every rule's --explain text
    bool markdown = false;    // --markdown: that reference as Markdown (docs/check-rules.md)
    bool help = false;
    bool verbose = false;
    bool recursive = false;  // a folder's subfolders too
    unsigned repeat = 1;     // --repeat N: runs of each rule
    bool shuffle = false;    // --shuffle: the rules start in an order drawn from the seed
    bool quiet = false;      // no progress on standard error
    RunSettings settings;
    // Reading a folder's results.
    bool failuresOnly = false;  // --failures-only: the text shows only the rules that did not pass
    std::wstring htmlPath;      // --html FILE: one page, each DLL with its symbol
    ShardPart shard;            // --shard K/N, or the sharding variables
    std::wstring outputDir;     // --output-dir DIR: files per DLL
};

// Reads `words` (the arguments after "check"); returns what is wrong with
// them, or "".
std::wstring parseCheckArguments(const std::vector<std::wstring>& words, CheckArguments& arguments);
