#include "plugin_kit/FolderWalk.h"

#include "plugin_kit/AsciiCase.h"
#include "plugin_kit/LibrarySettings.h"

#include <filesystem>
#include <system_error>

namespace
{
/** The folder's path with every link resolved, or empty when it has none (missing, unreadable). */
std::string realPath (const juce::File& folder)
{
    std::error_code ec;
    const auto path = std::filesystem::canonical (folder.getFullPathName().toStdString(), ec);
    return ec ? std::string() : path.string();
}

bool isInsideTree (const std::string& path, const std::string& tree)
{
    if (path.compare (0, tree.size(), tree) != 0)
        return false;
    if (path.size() == tree.size())
        return true;
    const auto separator = static_cast<char> (juce::File::getSeparatorChar());
    return path[tree.size()] == separator || tree.back() == separator; // the tree may be "/"
}

/** True when check (tree) holds for one of the trees that hold path: the path itself and each
    folder above it are looked up in the set. */
template <typename Check>
bool anyTreeHolding (const std::string& path, const std::set<std::string>& trees, Check check)
{
    const auto separator = static_cast<char> (juce::File::getSeparatorChar());
    auto folder = path;
    for (;;)
    {
        if (trees.count (folder) != 0 && check (folder))
            return true;
        const auto cut = folder.rfind (separator);
        if (cut == std::string::npos || folder.size() <= 1)
            return false;
        folder = cut == 0 ? std::string (1, separator) : folder.substr (0, cut);
    }
}
} // namespace

FolderWalk::FolderWalk (int maxDepthIn, int maxEntries)
    : maxDepth (maxDepthIn), entriesLeft (maxEntries)
{
}

void FolderWalk::enterOnlyFromInside (const juce::File& folder)
{
    const auto real = realPath (folder);
    if (! real.empty())
        closedTrees.insert (real);
}

std::string FolderWalk::start (const juce::File& folder)
{
    const auto real = realPath (folder);
    if (! real.empty())
    {
        entered.insert (real);
        closedTrees.insert (real);
    }
    return real;
}

std::string FolderWalk::enterOnce (const juce::File& folder, const std::string& parent)
{
    const auto real = realPath (folder);
    if (real.empty())
        return {};

    // Into a closed tree only as a plain sub-folder of a folder already inside it.
    const bool isLink = folder.isSymbolicLink();
    if (anyTreeHolding (real, closedTrees, [&] (const std::string& tree) { return isLink || ! isInsideTree (parent, tree); }))
        return {};

    return entered.insert (real).second ? real : std::string();
}

void FolderWalk::readEntries (const juce::File& folder, juce::Array<juce::File>& files, juce::Array<juce::File>& folders)
{
    // Hidden entries are included (no ignoreHiddenFiles); "is a folder" follows links.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        if (entriesLeft <= 0)
        {
            cutShort = true;
            break;
        }
        --entriesLeft;
        (entry.isDirectory() ? folders : files).add (entry.getFile());
    }
    if (folders.size() >= 2)
        sortByPathIgnoringCase (folders);
}

juce::Array<juce::File> FolderWalk::subFolders (const juce::File& folder)
{
    juce::Array<juce::File> result;
    const auto real = start (folder);
    if (real.empty())
        return result;

    juce::Array<juce::File> files, folders;
    readEntries (folder, files, folders);
    for (const auto& sub : folders)
        if (! enterOnce (sub, real).empty())
            result.add (sub);
    return result;
}

juce::Array<juce::File> FolderWalk::files (const juce::File& folder, bool recursive, const juce::String& wildcard, bool ignoreCase)
{
    juce::Array<juce::File> found;
    const auto real = start (folder);
    if (! real.empty())
        collect (folder, real, 0, recursive, wildcard, ignoreCase, found);
    return found;
}

void FolderWalk::collect (const juce::File& folder, const std::string& real, int depth, bool recursive,
                          const juce::String& wildcard, bool ignoreCase, juce::Array<juce::File>& found)
{
    juce::Array<juce::File> files, folders;
    readEntries (folder, files, folders);
    // Case is folded here as under "C" (JUCE's own folding follows the C library's locale).
    const auto pattern = ignoreCase ? asciiLowerCase (wildcard) : wildcard;
    for (const auto& file : files)
        if ((ignoreCase ? asciiLowerCase (file.getFileName()) : file.getFileName()).matchesWildcard (pattern, false))
            found.add (file);

    if (! recursive || folders.isEmpty())
        return;
    if (depth >= maxDepth)
    {
        cutShort = true;
        return;
    }
    for (const auto& sub : folders)
    {
        const auto subReal = enterOnce (sub, real);
        if (! subReal.empty())
            collect (sub, subReal, depth + 1, recursive, wildcard, ignoreCase, found);
    }
}
