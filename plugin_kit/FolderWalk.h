#pragma once

#include <juce_core/juce_core.h>

#include <set>
#include <string>

/** Folder levels below its start folder that a walk enters at most. */
constexpr int maxFolderDepth = 32;
/** Folder entries (files and folders) that one walk reads at most: ten times a 20,000-file
    library. */
constexpr int maxFolderEntries = 200000;

/** One walk through folders on the user's disk (a library scan, a preset list), bounded so that
    no folder tree can keep it going: symbolic links are followed as the system follows them, but
    every real folder is entered at most once per walk, and the walk stops at maxDepth levels below
    its start folder and after maxEntries entries read. A start folder, and a folder given to
    enterOnlyFromInside, is a closed tree: what lies inside it is entered only from inside it,
    through its own paths, never through a link or from a folder outside it (so a link back into
    a pack never lists the pack a second time, nor one pack's folder under another). Folders are
    entered in path order (without regard to case), so the same disk gives the same walk.

    Files are what the system lists as not being folders: hidden ones, links to files (and
    broken links) included; the caller tests what it opens. Not thread-safe; one walk per thread. */
class FolderWalk
{
public:
    explicit FolderWalk (int maxDepth = maxFolderDepth, int maxEntries = maxFolderEntries);

    /** Makes the folder a closed tree from now on (see above). */
    void enterOnlyFromInside (const juce::File& folder);

    /** The folder's direct sub-folders (hidden ones and links to folders included) that this walk
        has not entered yet, in path order; they count as entered from now on. The folder is a
        start folder. */
    juce::Array<juce::File> subFolders (const juce::File& folder);

    /** Files directly in the folder whose names match the wildcard (compared with or without
        regard to case; without, only A-Z and a-z are each other's capitals, as under "C"), and
        with recursive also those in every folder below it the rules above let the walk enter.
        The folder is a start folder: it is listed even when entered before. */
    juce::Array<juce::File> files (const juce::File& folder, bool recursive, const juce::String& wildcard, bool ignoreCase);

    /** True once the walk has met a limit of depth or entries (something may be left out). */
    bool wasCutShort() const noexcept { return cutShort; }

private:
    /** Marks a start folder as entered and as a closed tree; its real path, or empty when it has
        none (missing or unreadable). */
    std::string start (const juce::File& folder);
    /** The folder's entries, counted against the limit: files as listed, folders in path order. */
    void readEntries (const juce::File& folder, juce::Array<juce::File>& files, juce::Array<juce::File>& folders);
    /** The real path of a folder met in the folder of real path parent, when the walk may enter
        it (it then counts as entered); else empty. */
    std::string enterOnce (const juce::File& folder, const std::string& parent);
    void collect (const juce::File& folder, const std::string& real, int depth, bool recursive,
                  const juce::String& wildcard, bool ignoreCase, juce::Array<juce::File>& found);

    const int maxDepth;
    int entriesLeft;
    bool cutShort = false;
    std::set<std::string> entered;     // real paths of the folders entered
    std::set<std::string> closedTrees; // real paths entered only from inside

    JUCE_DECLARE_NON_COPYABLE (FolderWalk)
};
