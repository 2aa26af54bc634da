/*
 * Takes a path through a fixed series of tests and turns the first obstacle into one line of text.
 * loadPlugin asks in turn whether the file exists, whether its headers describe an x64 DLL,
 * whether the loader accepts it, and whether the names in FerolindeExportTable sit at their
 * ordinals. The headers read before the load are needed again after a failed one, because their
 * import list is how the missing dependency is found. The module handle stays in LoadedPlugin
 * until unloadPlugin, which loadPlugin calls itself when the exports do not match.
 */
#include "PluginBinding.h"

#include <cwchar>
#include <vector>

#include "CommandLine.h"
#include "Console.h"
#include "PeImage.h"

namespace {

// Each byte becomes one wide character, with no code page applied, so the result is right for
// ASCII text only.
std::wstring widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// Why the file cannot be a DLL that plughost loads, from its headers alone;
// empty when it may be one.
std::wstring whyNoDll(const PeImage& image)
{
    if (!image.isPe)
        return widen(image.problem);
    if (!image.isDll)
        return L"a Windows program, not a DLL";
    // Comes before the processor test: a 32-bit ARM DLL is reported here through its optional
    // header, while an ARM64 one (0xAA64) passes and is named by its machine number below.
    if (image.machine == IMAGE_FILE_MACHINE_I386 || !image.pe32Plus)
        return L"a 32-bit DLL; plughost and the host load only 64-bit DLLs";
    if (image.machine != IMAGE_FILE_MACHINE_AMD64) {
        wchar_t machine[8];
        std::swprintf(machine, 8, L"%04X", image.machine);
        return L"a DLL for another processor (machine 0x" + std::wstring(machine) +
               L"); plughost and the host load only x64 DLLs";
    }
    return L"";
}

// Names the DLL it imports that does not load here. Each is loaded as the
// loader would find it: Wine's built-in DLLs have no file to look for.
std::wstring whyDependencyMissing(const PeImage& image)
{
    for (const std::string& name : image.imports) {
        const std::wstring dependency = widen(name);
        HMODULE loaded = LoadLibraryExW(dependency.c_str(), nullptr, 0);
        if (loaded != nullptr) {
            FreeLibrary(loaded);
            continue;
        }
        // Found, but missing one of its own.
        loaded = LoadLibraryExW(dependency.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
        // This second load skips the imports and the start-up code, so it can succeed where the
        // full load above failed, as long as the file itself is found.
        if (loaded != nullptr) {
            FreeLibrary(loaded);
            return L"cannot be loaded: it needs " + dependency + L", which is there but lacks a DLL of its own";
        }
        return L"cannot be loaded: it needs " + dependency + L", which is not found";
    }
    // Reached when each import loads on its own, so there is no name to give.
    return L"cannot be loaded: a DLL it depends on is missing";
}

std::wstring whyNotLoaded(DWORD error, const PeImage& image)
{
    switch (error) {
    case ERROR_MOD_NOT_FOUND:  // the file exists (checked before), so a DLL it imports does not
        return whyDependencyMissing(image);
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_INVALID_EXE_SIGNATURE:
    case ERROR_EXE_MARKED_INVALID:
    case ERROR_BAD_FORMAT:
        return L"not a loadable 64-bit Windows DLL";
    case ERROR_DLL_INIT_FAILED:
        return L"cannot be loaded: its start-up code failed";
    default:
        return L"cannot be loaded: " + systemMessage(error);
    }
}

}  // namespace

std::wstring whyNoFile(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return L"no such file";
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return L"is a folder, not a DLL";
    return L"";
}

HMODULE loadExactFile(const std::wstring& path, DWORD& error)
{
    // LoadLibraryW appends ".dll" to a name without extension; a trailing
    // dot makes it load exactly this file.
    std::wstring loadName = path;
    // The search for a dot starts at the last separator, so one in a folder name does not count:
    // "C:\v1.2\plug" becomes "C:\v1.2\plug.", while "C:\v1.2\plug.dll" stays as it is.
    const size_t lastSeparator = loadName.find_last_of(L"\\/");
    if (loadName.find(L'.', lastSeparator == std::wstring::npos ? 0 : lastSeparator) == std::wstring::npos)
        loadName += L'.';
    const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryW(loadName.c_str());
    // Read before the error mode is put back, since a further system call may overwrite the last
    // error.
    error = module == nullptr ? GetLastError() : 0;
    SetErrorMode(previousMode);
    return module;
}

LoadResult loadPlugin(const std::wstring& path, LoadedPlugin& plugin, std::wstring& problem)
{
    // A module still held in `plugin` would be forgotten here without being freed, so the caller
    // unloads it first.
    plugin = LoadedPlugin{};
    plugin.path = fullPath(path);

    problem = whyNoFile(plugin.path);
    if (!problem.empty())
        return LoadResult::CannotLoad;

    const PeImage image = readPeImage(plugin.path);
    problem = whyNoDll(image);
    if (!problem.empty())
        return LoadResult::CannotLoad;

    DWORD loadError = 0;
    plugin.module = loadExactFile(plugin.path, loadError);
    if (plugin.module == nullptr) {
        problem = whyNotLoaded(loadError, image);
        return LoadResult::CannotLoad;
    }

    const HMODULE m = plugin.module;
    bindFerolindeExports(m, plugin.exports);

    // A host may bind by ordinal instead, so each name must sit at its ordinal.
    std::vector<std::wstring> missing, misplaced;
    for (const TFerolindeExportEntry& entry : FerolindeExportTable) {
        FARPROC byName = GetProcAddress(m, entry.name);
        FARPROC byOrdinal = GetProcAddress(m, MAKEINTRESOURCEA(entry.ordinal));
        // A missing name is listed once, as missing, whatever its ordinal leads to. An ordinal
        // that leads nowhere counts as misplaced.
        if (byName == nullptr)
            missing.push_back(widen(entry.name));
        else if (byOrdinal != byName)
            misplaced.push_back(widen(entry.name) + L" (expected at ordinal " + std::to_wstring(entry.ordinal) + L")");
    }
    if (missing.empty() && misplaced.empty())
        return LoadResult::Loaded;

    problem = L"not a component plug-in:";
    auto list = [&problem](const std::vector<std::wstring>& names, const wchar_t* what) {
        if (names.empty())
            return;
        // With two names missing and one misplaced, the text continues " 2 of N exports missing
        // (a, b); 1 of N exports at the wrong ordinal (c ...)".
        problem += L" " + std::to_wstring(names.size()) + L" of " + std::to_wstring(FerolindeExportCount) +
                   L" exports " + what + L" (";
        for (size_t i = 0; i < names.size(); ++i)
            problem += (i == 0 ? L"" : L", ") + names[i];
        problem += L")";
    };
    list(missing, L"missing");
    if (!missing.empty() && !misplaced.empty())
        problem += L";";
    list(misplaced, L"at the wrong ordinal");
    unloadPlugin(plugin);
    return LoadResult::NotAPlugin;
}

void unloadPlugin(LoadedPlugin& plugin)
{
    if (plugin.module != nullptr)
        FreeLibrary(plugin.module);
    // Cleared together with the export pointers, which would otherwise point into unmapped code. A
    // second call then does nothing.
    plugin.module = nullptr;
    plugin.exports = TFerolindeExports{};
}
