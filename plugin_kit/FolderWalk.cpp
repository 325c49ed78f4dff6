#include "plugin_kit/FolderWalk.h"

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
    return path[tree.size()] == separator || (! tree.empty() && tree.back() == separator); // "/" itself
}
} // namespace

FolderWalk::FolderWalk (int maxDepthIn, int maxEntries)
    : maxDepth (maxDepthIn), entriesLeft (maxEntries)
{
}

void FolderWalk::skipLinksInto (const juce::File& folder)
{
    const auto real = realPath (folder);
    if (! real.empty())
        skippedTrees.push_back (real);
}

bool FolderWalk::start (const juce::File& folder)
{
    const auto real = realPath (folder);
    if (real.empty())
        return false;
    entered.insert (real);
    skippedTrees.push_back (real);
    return true;
}

bool FolderWalk::enterOnce (const juce::File& folder)
{
    const auto real = realPath (folder);
    if (real.empty())
        return false;
    if (folder.isSymbolicLink())
        for (const auto& tree : skippedTrees)
            if (isInsideTree (real, tree))
                return false;
    return entered.insert (real).second;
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
    if (! start (folder))
        return result;

    juce::Array<juce::File> files, folders;
    readEntries (folder, files, folders);
    for (const auto& sub : folders)
        if (enterOnce (sub))
            result.add (sub);
    return result;
}

juce::Array<juce::File> FolderWalk::files (const juce::File& folder, bool recursive, const juce::String& wildcard, bool ignoreCase)
{
    juce::Array<juce::File> found;
    if (start (folder))
        collect (folder, 0, recursive, wildcard, ignoreCase, found);
    return found;
}

void FolderWalk::collect (const juce::File& folder, int depth, bool recursive, const juce::String& wildcard,
                          bool ignoreCase, juce::Array<juce::File>& found)
{
    juce::Array<juce::File> files, folders;
    readEntries (folder, files, folders);
    for (const auto& file : files)
        if (file.getFileName().matchesWildcard (wildcard, ignoreCase))
            found.add (file);

    if (! recursive || folders.isEmpty())
        return;
    if (depth >= maxDepth)
    {
        cutShort = true;
        return;
    }
    for (const auto& sub : folders)
        if (enterOnce (sub))
            collect (sub, depth + 1, recursive, wildcard, ignoreCase, found);
}
