#pragma once

#include <juce_graphics/juce_graphics.h>

// Pictures from the library's "art" folder. They come from the user's disk, so a file is
// bounded before it is decoded: a regular file of at most maxArtFileBytes, PNG or JPEG, whose
// header (read before any pixel) gives at most maxArtSide pixels a side and maxArtPixels in
// all. A 4096 x 4096 picture decodes to 64 MiB; the largest window is 1600 x 1000, so more
// detail would never be seen. A damaged or cut-short file reads as no picture. The decoders'
// errors are caught here (JUCE's own loaders let a damaged file run on past a library error).

constexpr juce::int64 maxArtFileBytes = 64 * 1024 * 1024;
constexpr int maxArtSide = 8192;
constexpr juce::int64 maxArtPixels = 4096 * 4096;

/** PNG or JPEG bytes as an image: ARGB when the PNG has alpha or a transparent colour, else
    RGB (as JUCE's loaders give them). A null image for anything else, for pictures beyond the
    limits above and for damaged or cut-short data. */
juce::Image decodeArtPicture (const void* data, size_t size);

/** The decoded picture file; a null image when it is missing, not a regular file, larger than
    maxArtFileBytes or not decodable by decodeArtPicture. */
juce::Image loadArtPictureFile (const juce::File& file);

/** The first of name + ".png", ".jpg", ".jpeg" in the library's "art" folder that exists as a
    file and loads; a null image when none does. Reads the disk on every call. */
juce::Image loadLibraryArt (const juce::String& name);
