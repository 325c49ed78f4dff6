#include "plugin_kit/ArtPicture.h"

#include "ArtFolder.h"
#include "KitDrawing.h"

#include <png.h>
#include <sys/stat.h>

using namespace kittest;

namespace
{
/** A black 1-bit greyscale PNG: cheap to write however large it claims to be, and a valid
    picture that decodes to width x height pixels. */
void writeBlackPng (const juce::File& file, juce::uint32 width, juce::uint32 height)
{
    FILE* out = std::fopen (file.getFullPathName().toRawUTF8(), "wb");
    ASSERT_NE (out, nullptr);
    png_structp png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct (png);
    png_init_io (png, out);
    png_set_IHDR (png, info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                  PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info (png, info);
    std::vector<png_byte> row ((width + 7) / 8, 0);
    for (juce::uint32 y = 0; y < height; ++y)
        png_write_row (png, row.data());
    png_write_end (png, nullptr);
    png_destroy_write_struct (&png, &info);
    std::fclose (out);
}

/** What a candidate file in the "art" folder holds. */
enum class Kind
{
    none,
    good,          // a valid picture; its width tells which file was used
    text,          // a text file under a picture's name
    empty,         // zero bytes
    huge,          // a PNG header claiming 20000 x 20000 pixels, then nothing
    truncated,     // the first two thirds of a valid picture
    tooWide,       // a valid PNG 8193 pixels wide
    tooManyPixels, // a valid PNG of 5000 x 3400 pixels (17 million)
    folder,        // a folder under a picture's name
    fifo           // a named pipe (opening it for reading would wait for a writer)
};

void makeCandidate (const juce::File& file, Kind kind, int goodWidth)
{
    switch (kind)
    {
        case Kind::none: break;
        case Kind::good: writePicture (file, goodWidth, 20, juce::Colours::orange); break;
        case Kind::text: file.replaceWithText ("this is not a picture\n"); break;
        case Kind::empty: file.replaceWithData ("", 0); break;
        case Kind::huge:
        {
            const juce::uint8 header[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                           0, 0, 0x4e, 0x20, 0, 0, 0x4e, 0x20, 8, 2, 0, 0, 0, 0x8d, 0x47, 0x2d, 0x25 };
            file.replaceWithData (header, sizeof (header));
            break;
        }
        case Kind::truncated:
        {
            // Noise, so that most of the file is pixel data; cut two thirds of the way in.
            juce::Image noise (juce::Image::RGB, 96, 96, false);
            juce::Random random (5);
            for (int y = 0; y < 96; ++y)
                for (int x = 0; x < 96; ++x)
                    noise.setPixelAt (x, y, juce::Colour ((juce::uint32) random.nextInt() | 0xff000000u));
            juce::MemoryOutputStream whole;
            if (file.hasFileExtension ("png"))
                juce::PNGImageFormat().writeImageToStream (noise, whole);
            else
                juce::JPEGImageFormat().writeImageToStream (noise, whole);
            file.replaceWithData (whole.getData(), whole.getDataSize() * 2 / 3);
            break;
        }
        case Kind::tooWide: writeBlackPng (file, 8193, 2); break;
        case Kind::tooManyPixels: writeBlackPng (file, 5000, 3400); break;
        case Kind::folder: file.createDirectory(); break;
        case Kind::fifo: ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0); break;
    }
}

constexpr int pngWidth = 30, jpgWidth = 40, jpegWidth = 50;
} // namespace

class ArtPictureTest : public GuiTest
{
protected:
    ScopedLibraryFolder library;
};

TEST_F (ArtPictureTest, LookupTriesPngThenJpgThenJpegAndSkipsWhatDoesNotLoad)
{
    struct Case
    {
        const char* name;
        Kind png, jpg, jpeg;
        int expectedWidth; // 0: no picture
    };
    const Case cases[] = {
        { "all three", Kind::good, Kind::good, Kind::good, pngWidth },
        { "jpg and jpeg", Kind::none, Kind::good, Kind::good, jpgWidth },
        { "only jpeg", Kind::none, Kind::none, Kind::good, jpegWidth },
        { "text named png", Kind::text, Kind::good, Kind::none, jpgWidth },
        { "empty png", Kind::empty, Kind::none, Kind::good, jpegWidth },
        { "20000 x 20000 png", Kind::huge, Kind::good, Kind::none, jpgWidth },
        { "truncated png", Kind::truncated, Kind::good, Kind::none, jpgWidth },
        { "truncated jpg", Kind::none, Kind::truncated, Kind::good, jpegWidth },
        { "png too wide", Kind::tooWide, Kind::good, Kind::none, jpgWidth },
        { "png of too many pixels", Kind::tooManyPixels, Kind::good, Kind::none, jpgWidth },
        { "folder named png", Kind::folder, Kind::good, Kind::none, jpgWidth },
        { "pipe named png", Kind::fifo, Kind::good, Kind::none, jpgWidth },
        { "text named jpg and jpeg", Kind::none, Kind::text, Kind::text, 0 },
        { "nothing", Kind::none, Kind::none, Kind::none, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto art = library.art();
        art.deleteRecursively();
        art.createDirectory();
        makeCandidate (art.getChildFile ("effect.png"), c.png, pngWidth);
        makeCandidate (art.getChildFile ("effect.jpg"), c.jpg, jpgWidth);
        makeCandidate (art.getChildFile ("effect.jpeg"), c.jpeg, jpegWidth);

        const auto picture = loadLibraryArt ("effect");
        EXPECT_EQ (picture.getWidth(), c.expectedWidth);
        if (c.expectedWidth > 0)
            EXPECT_TRUE (coloursNear (picture.getPixelAt (5, 5), juce::Colours::orange, 4));
    }
}

TEST_F (ArtPictureTest, PicturesDecodeInJuceFormats)
{
    const auto art = library.art();
    const struct
    {
        const char* file;
        juce::Image::PixelFormat written, expected;
    } cases[] = {
        { "a.png", juce::Image::RGB, juce::Image::RGB },
        { "b.png", juce::Image::ARGB, juce::Image::ARGB },
        { "c.jpg", juce::Image::RGB, juce::Image::RGB },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto file = art.getChildFile (c.file);
        writePicture (file, 12, 7, juce::Colour (0xff3366cc), c.written);
        const auto picture = loadArtPictureFile (file);
        EXPECT_EQ (picture.getFormat(), c.expected);
        EXPECT_EQ (picture.getBounds(), juce::Rectangle<int> (0, 0, 12, 7));
        EXPECT_TRUE (coloursNear (picture.getPixelAt (3, 3), juce::Colour (0xff3366cc), 4));
    }
    // The largest allowed picture by side (8192 x 2) still loads.
    const auto wide = art.getChildFile ("wide.png");
    writeBlackPng (wide, 8192, 2);
    EXPECT_EQ (loadArtPictureFile (wide).getWidth(), 8192);
}
