#pragma once

// A library folder of the test's own, named by $BRAKTARN_LIBRARY for the test's lifetime, and
// the picture files the art tests put into its "art" folder.

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace kittest
{
class ScopedLibraryFolder
{
public:
    ScopedLibraryFolder()
    {
        if (const char* previous = std::getenv ("BRAKTARN_LIBRARY"))
            saved = previous;
        root = juce::File::createTempFile ("kit_library");
        root.createDirectory();
        setenv ("BRAKTARN_LIBRARY", root.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedLibraryFolder()
    {
        if (saved.isNotEmpty())
            setenv ("BRAKTARN_LIBRARY", saved.toRawUTF8(), 1);
        else
            unsetenv ("BRAKTARN_LIBRARY");
        root.deleteRecursively();
    }

    juce::File art() const
    {
        const auto folder = root.getChildFile ("art");
        folder.createDirectory();
        return folder;
    }

    juce::File root;

private:
    juce::String saved;
};

/** A picture of one colour written with JUCE's encoders (".png" or ".jpg"/".jpeg" by name). */
inline void writePicture (const juce::File& file, int width, int height, juce::Colour colour,
                          juce::Image::PixelFormat format = juce::Image::RGB)
{
    juce::Image image (format, width, height, true);
    image.clear (image.getBounds(), colour);
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (file.hasFileExtension ("png"))
        juce::PNGImageFormat().writeImageToStream (image, out);
    else
        juce::JPEGImageFormat().writeImageToStream (image, out);
}
} // namespace kittest
