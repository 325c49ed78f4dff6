#include "amp_plugin/Library.h"

#include "plugin_kit/FolderWalk.h"
#include "plugin_kit/LibrarySettings.h"
#include "plugin_kit/RegularFile.h"

#include <algorithm>

namespace
{
const char* const looseFilesName = "(loose files)";
constexpr int examinedBytes = 8192;
constexpr int windowCharacters = 40;

/** Direct sub-folders (hidden ones included) sorted by path (as the walk gives them), then the
    folder itself. */
juce::Array<juce::File> packFolders (FolderWalk& walk, const juce::File& kindFolder)
{
    auto folders = walk.subFolders (kindFolder);
    folders.add (kindFolder);
    return folders;
}

/** Files whose names match the extension without regard to case (JUCE's own wildcard search is
    case-sensitive on Linux), recursive below a pack folder, direct in the kind folder. */
juce::StringArray filesWithExtension (FolderWalk& walk, const juce::File& folder, bool recursive, const juce::String& wildcard)
{
    juce::Array<juce::File> found;
    for (const auto& file : walk.files (folder, recursive, wildcard, true))
        if (isRegularFile (file))
            found.add (file); // a FIFO or device is no capture or cabinet

    if (found.size() >= 2)
        sortByPathIgnoringCase (found);

    juce::StringArray paths;
    for (const auto& f : found)
        paths.add (f.getFullPathName());
    return paths;
}

juce::String packName (const juce::File& folder, const juce::File& kindFolder)
{
    if (folder.getFullPathName().equalsIgnoreCase (kindFolder.getFullPathName()))
        return looseFilesName;
    return folder.getFileName();
}

/** Number of bytes taken by up to `characters` UTF-8 characters starting at text[begin]. */
size_t utf8Span (const char* text, size_t begin, size_t size, int characters)
{
    size_t end = begin;
    while (end < size && characters > 0)
    {
        ++end;
        while (end < size && (static_cast<unsigned char> (text[end]) & 0xc0) == 0x80)
            ++end; // continuation bytes belong to the same character
        --characters;
    }
    return end - begin;
}
} // namespace

void appendPack (std::vector<Library::Pack>& packs, const juce::String& name, const juce::StringArray& files)
{
    if (! files.isEmpty())
        packs.push_back (Library::Pack { name, files });
}

bool Library::isPedalCapture (const juce::File& file)
{
    if (! isRegularFile (file)) // opening a FIFO would block the scan
        return false;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;

    // The first 8192 bytes, then (for a longer file) up to 8192 bytes from
    // max(8192, length - 8192): a model's metadata sits at its head or its tail, while the
    // weights in between can be megabytes long.
    juce::HeapBlock<char> text (2 * examinedBytes);
    auto size = static_cast<size_t> (juce::jmax (0, in.read (text.get(), examinedBytes)));
    const auto length = in.getTotalLength();
    if (length > examinedBytes && in.setPosition (juce::jmax<juce::int64> (examinedBytes, length - examinedBytes)))
        size += static_cast<size_t> (juce::jmax (0, in.read (text.get() + size, examinedBytes)));

    // Searched as bytes: the key and "pedal" are ASCII, and the window is counted in UTF-8
    // characters. A NUL or a damaged sequence is simply skipped over as one character.
    static const char key[] = "\"gear_type\"";
    const auto keyLength = sizeof (key) - 1;
    const char* begin = text.get();
    const char* found = std::search (begin, begin + size, key, key + keyLength);
    if (found == begin + size)
        return false;

    const auto at = static_cast<size_t> (found - begin);
    const auto span = utf8Span (begin, at, size, windowCharacters);
    static const char word[] = "pedal";
    return std::search (found, found + span, word, word + sizeof (word) - 1) != found + span;
}

void Library::scan (const juce::File& newRoot)
{
    root = newRoot;
    ampPacks.clear();
    pedalPacks.clear();
    cabPacks.clear();

    // One walk for the whole scan: each real folder is listed once, under its own path. Whatever
    // lies inside "amps" or "cabs" is listed only from there, so a link into them from a pack
    // (or from a folder a pack links to) never lists another pack's files.
    const auto captureFolder = root.getChildFile ("amps");
    const auto cabinetFolder = root.getChildFile ("cabs");
    FolderWalk walk;
    walk.enterOnlyFromInside (captureFolder);
    walk.enterOnlyFromInside (cabinetFolder);

    if (captureFolder.isDirectory())
    {
        for (const auto& folder : packFolders (walk, captureFolder))
        {
            const bool isKindFolder = folder == captureFolder;
            juce::StringArray amps, pedals;
            for (const auto& path : filesWithExtension (walk, folder, ! isKindFolder, "*.nam"))
                (isPedalCapture (juce::File (path)) ? pedals : amps).add (path);

            const auto name = packName (folder, captureFolder);
            appendPack (ampPacks, name, amps);
            appendPack (pedalPacks, name, pedals);
        }
    }

    if (cabinetFolder.isDirectory())
    {
        for (const auto& folder : packFolders (walk, cabinetFolder))
        {
            const bool isKindFolder = folder == cabinetFolder;
            appendPack (cabPacks, packName (folder, cabinetFolder),
                        filesWithExtension (walk, folder, ! isKindFolder, "*.wav"));
        }
    }
}

juce::File Library::resolve (const juce::String& rel) const
{
    if (rel.isEmpty() || root == juce::File())
        return {};

    // A relative path from a preset or a host state stays inside the library: "../" that climbs
    // out of it, or an absolute path in its place, finds nothing.
    const bool absolute = rel.startsWithChar ('/') || rel.startsWithChar ('\\') || rel[1] == ':';
    const auto candidate = root.getChildFile (rel);
    if (absolute || ! candidate.isAChildOf (root))
        return {};
    if (isRegularFile (candidate))
        return candidate;

    const auto name = candidate.getFileName();
    auto folderWord = candidate.getParentDirectory().getFileName();
    if (folderWord.contains (" ("))
        folderWord = folderWord.upToFirstOccurrenceOf (" (", false, false);

    juce::String remembered;
    for (const auto* packs : { &ampPacks, &pedalPacks, &cabPacks })
    {
        for (const auto& pack : *packs)
        {
            for (const auto& path : pack.files)
            {
                if (! path.fromLastOccurrenceOf (juce::File::getSeparatorString(), false, false).equalsIgnoreCase (name))
                    continue;

                if (folderWord.isNotEmpty() && pack.name.startsWithIgnoreCase (folderWord))
                    return juce::File (path);

                if (remembered.isEmpty())
                    remembered = path;
            }
        }
    }

    return remembered.isNotEmpty() ? juce::File (remembered) : candidate;
}
