// The command line that repeats one rule, as the user types it.
#include "ChildProcess.h"
#include "RuleRunner.h"

namespace {

// One argument as a POSIX shell reads it back.
std::string shellQuoted(const std::string& argument)
{
    if (!argument.empty() && argument.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                        "0123456789_-+=./:,@%") == std::string::npos)
        return argument;
    std::string out = "'";
    for (char c : argument)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A path with forward slashes, which Windows and Wine read as backslashes
// and a POSIX shell leaves alone ("pool\X.dll" of a folder run included);
// a \\?\ path, which takes no forward slash, stays as it is.
std::wstring forwardSlashed(std::wstring path)
{
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return path;
    for (wchar_t& c : path)
        if (c == L'\\')
            c = L'/';
    return path;
}

}  // namespace

std::string repeatCommand(const std::wstring& dllAsTyped, const Rule& rule, const RunSettings& settings)
{
    // Through run.sh the line goes to a POSIX shell; plughost's own words
    // are quoted as its command line reads them.
    const bool shell = settings.command != "plughost";
    auto quoted = [shell](const std::wstring& path) {
        const std::wstring word = forwardSlashed(path);
        return shell ? shellQuoted(utf8(word)) : utf8(quotedArgument(word));
    };
    std::string command = (shell ? shellQuoted(settings.command) : settings.command) + " check --only " + rule.id +
                          " --seed " + std::to_string(settings.seed);
    if (settings.level != DefaultDepthLevel)
        command += " --level " + std::to_string(settings.level);
    if (settings.timeoutSeconds != DefaultCallBudgetSeconds)
        command += " --timeout " + std::to_string(settings.timeoutSeconds);
    if (!settings.expectAsTyped.empty())
        command += " --expect " + quoted(settings.expectAsTyped);
    if (settings.inProcess)
        command += " --in-process";
    return command + " " + quoted(dllAsTyped);
}
