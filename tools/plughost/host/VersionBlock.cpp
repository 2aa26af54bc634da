/*
 * Reads a DLL's version resource as a tree of nodes that each begin with their own length.
 * readVersionBlock maps the file and passes the resource bytes to readBlock, which descends from
 * the root through BlockReader: one step decodes a node's header and bounds, another walks its
 * children. A child must end within its parent, and the root within the resource, so a wrong
 * length cannot lead a read outside the data. Reading goes on past a bad node where it can, and
 * the first problem found is the one kept.
 */
#include "VersionBlock.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace {

// Rounds up to a multiple of four: 38 becomes 40, and 40 stays. Offsets count from the start of
// the block, so the padding does too.
size_t aligned(size_t offset)
{
    return (offset + 3) & ~size_t(3);
}

// One node of the block: its length, the length of its value, its type,
// its key (zero-terminated UTF-16), padding, the value, padding, children.
struct Node {
    std::wstring key;
    size_t value = 0, valueBytes = 0;
    size_t children = 0, end = 0;
};

class BlockReader {
public:
    BlockReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t size() const { return size_; }

    uint16_t word(size_t at) const
    {
        uint16_t value;
        copy(at, &value, sizeof value);
        return value;
    }
    void copy(size_t at, void* to, size_t bytes) const { std::memcpy(to, data_ + at, bytes); }

    // The node at `offset`, which must end by `limit`.
    bool node(size_t offset, size_t limit, Node& node) const
    {
        if (offset + 6 > limit)
            return false;
        const size_t length = word(offset), valueLength = word(offset + 2), type = word(offset + 4);
        // Refusing a length below the six header bytes also guarantees that eachChild moves
        // forward with every node it accepts.
        if (length < 6 || offset + length > limit)
            return false;
        node.end = offset + length;
        node.key.clear();
        size_t at = offset + 6;
        for (;; at += 2) {
            if (at + 2 > node.end)
                return false;
            const wchar_t unit = static_cast<wchar_t>(word(at));
            if (unit == 0)
                break;
            node.key += unit;
        }
        // For the root, the 15-character key starts at 6 and its zero is at 36, so the value
        // starts at 38 rounded up to 40; 52 binary bytes then put the children at 92. Both offsets
        // are capped at the node's end, because a last node may stop without its padding.
        node.value = std::min(aligned(at + 2), node.end);
        // A text value counts UTF-16 code units, a binary one bytes.
        node.valueBytes = std::min(type == 1 ? valueLength * 2 : valueLength, node.end - node.value);
        node.children = std::min(aligned(node.value + node.valueBytes), node.end);
        return true;
    }

    // Calls visit(child) for each child of `parent`; false where one cannot be read.
    template <typename Visit> bool eachChild(const Node& parent, const Visit& visit) const
    {
        // A zero where the next length should be is taken as padding and ends the list without an
        // error.
        for (size_t at = parent.children; at + 6 <= parent.end && word(at) != 0;) {
            Node child;
            if (!node(at, parent.end, child))
                return false;
            visit(child);
            at = aligned(child.end);
        }
        return true;
    }

    // A string's value: up to its zero, within its node (resource compilers
    // count its length differently).
    std::wstring text(const Node& node) const
    {
        std::wstring value;
        for (size_t at = node.value; at + 2 <= node.end && word(at) != 0; at += 2)
            value += static_cast<wchar_t>(word(at));
        return value;
    }

private:
    const uint8_t* data_;
    size_t size_;
};

void readBlock(const BlockReader& reader, VersionBlock& version)
{
    Node root;
    if (!reader.node(0, reader.size(), root) || root.key != L"VS_VERSION_INFO") {
        version.problem = "the resource is no VS_VERSION_INFO block";
        return;
    }
    static_assert(sizeof(FixedFileInfo) == sizeof(VS_FIXEDFILEINFO), "the fixed part, field by field");
    // A longer value is accepted and its surplus ignored. A shorter one is not copied at all, so
    // `fixed` keeps its zeros, and an absent one is no problem.
    if (root.valueBytes >= sizeof(FixedFileInfo)) {
        reader.copy(root.value, &version.fixed, sizeof version.fixed);
        version.hasFixed = true;
    } else if (root.valueBytes > 0) {
        version.problem = "the fixed part holds " + std::to_string(root.valueBytes) + " bytes of " +
                          std::to_string(sizeof(VS_FIXEDFILEINFO));
    }
    // What cannot be read ends its own table; the others are still read.
    bool whole = true;
    // eachChild stands before `&& whole` on purpose: the other way round, one bad node would stop
    // all later tables from being read.
    auto children = [&](const Node& parent, const auto& visit) { whole = reader.eachChild(parent, visit) && whole; };
    children(root, [&](const Node& part) {
        if (part.key == L"StringFileInfo")
            children(part, [&](const Node& table) {
                StringTable read{table.key, {}};
                children(table, [&](const Node& string) { read.strings.push_back({string.key, reader.text(string)}); });
                // Added even when a string in it could not be read, with the strings that came
                // before.
                version.tables.push_back(std::move(read));
            });
        else if (part.key == L"VarFileInfo")
            children(part, [&](const Node& var) {
                // The value is a row of four-byte pairs, language first, so eight bytes give two
                // entries; a remainder under four bytes is dropped.
                if (var.key == L"Translation")
                    for (size_t at = var.value; at + 4 <= var.value + var.valueBytes; at += 4)
                        version.translations.push_back({reader.word(at), reader.word(at + 2)});
            });
    });
    if (!whole && version.problem.empty())
        version.problem = "a node's length runs past the node that holds it";
}

}  // namespace

VersionBlock readVersionBlock(const std::wstring& path)
{
    VersionBlock version;
    HMODULE image = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (image == nullptr)
        return version;
    HRSRC resource = FindResourceW(image, MAKEINTRESOURCEW(VS_VERSION_INFO), MAKEINTRESOURCEW(16));  // RT_VERSION
    HGLOBAL loaded = resource != nullptr ? LoadResource(image, resource) : nullptr;
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data != nullptr) {
        version.present = true;
        readBlock(BlockReader(static_cast<const uint8_t*>(data), SizeofResource(image, resource)), version);
    }
    // `data` points into the mapped file, so this has to wait until readBlock has copied
    // everything out.
    FreeLibrary(image);
    return version;
}

std::wstring dottedVersion(uint32_t high, uint32_t low)
{
    return std::to_wstring(HIWORD(high)) + L"." + std::to_wstring(LOWORD(high)) + L"." + std::to_wstring(HIWORD(low)) +
           L"." + std::to_wstring(LOWORD(low));
}

const char* fileTypeName(uint32_t type)
{
    // The type is the index. The empty entry keeps 7 in its place, as 6 has no name.
    static const char* const names[] = {"VFT_UNKNOWN", "VFT_APP", "VFT_DLL", "VFT_DRV",
                                        "VFT_FONT",    "VFT_VXD", "",        "VFT_STATIC_LIB"};
    return type < sizeof names / sizeof names[0] ? names[type] : "";
}
