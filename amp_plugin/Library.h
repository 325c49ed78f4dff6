#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Index of the sound library folder: captures under "amps" (split into amp and pedal packs by
    a look at each file's "gear_type") and cabinet responses under "cabs". Scanned on the thread
    that owns the processor; the audio thread never reads it. */
struct Library
{
    /** One folder of files; never empty. */
    struct Pack
    {
        juce::String name;       // folder name, or "(loose files)" for files directly in amps/cabs
        juce::StringArray files; // full paths, ascending, compared without regard to case
    };

    std::vector<Pack> ampPacks;
    std::vector<Pack> pedalPacks;
    std::vector<Pack> cabPacks;
    juce::File root; // the folder given to the last scan; empty before the first

    /** Rebuilds the three lists from the disk below root and remembers root. Never fails. The
        folders are read by one FolderWalk: each real folder once and under its own path (what
        lies in "amps" or "cabs" is never reached through a link), within the walk's limits. */
    void scan (const juce::File& newRoot);

    /** The file a stored relative path ("amps/Pack/x.nam") stands for: the file below root when
        it exists, else a file of the same name in the packs (preferring a pack whose name starts
        with the original folder's name), else the non-existing candidate. Empty file when rel or
        root is empty, when rel is absolute and when it leads out of root ("../../etc/passwd"). */
    juce::File resolve (const juce::String& rel) const;

    /** True when the capture file's head or tail names a pedal in its "gear_type". */
    static bool isPedalCapture (const juce::File& file);
};

/** Appends a pack with these files, only when there are any. */
void appendPack (std::vector<Library::Pack>& packs, const juce::String& name, const juce::StringArray& files);
