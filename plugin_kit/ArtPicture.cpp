/*
 * Decodes PNG and JPEG bytes into JUCE images with libpng and libjpeg, picking the format from the
 * file signature. Each decoder struct owns its library state and releases it in its destructor.
 * The library calls that can fail run in small setjmp-guarded functions that return false when an
 * error jumps back. A header step checks the size limits before any pixel buffer is allocated,
 * then a row step fills a contiguous buffer that the caller converts into a juce::Image. File
 * loading caps the bytes read, and loadLibraryArt tries the extensions in order.
 */
#include "plugin_kit/ArtPicture.h"

#include "plugin_kit/LibrarySettings.h"
#include "plugin_kit/RegularFile.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

// The decoders report errors by longjmp. Each setjmp sits in a small function whose own
// locals are plain values, and everything with a destructor lives in the caller.

namespace
{
bool withinLimits (juce::int64 width, juce::int64 height)
{
    // The product is computed in 64 bits, so even 8192 × 8192 cannot overflow.
    return width > 0 && height > 0 && width <= maxArtSide && height <= maxArtSide
           && width * height <= maxArtPixels;
}

//==============================================================================
struct PngSource
{
    const juce::uint8* data;
    size_t size, position;
};

void readPngBytes (png_structp png, png_bytep out, png_size_t count)
{
    auto* source = static_cast<PngSource*> (png_get_io_ptr (png));
    // position never exceeds size, so the subtraction cannot wrap. A request past the end raises a
    // libpng error, which jumps back to the active setjmp.
    if (count > source->size - source->position)
        png_error (png, "cut short");
    std::memcpy (out, source->data + source->position, count);
    source->position += count;
}

// This handler must not return: it jumps to the jmpbuf set in readPngHeader or readPngRows.
// Warnings are ignored.
void pngError (png_structp png, png_const_charp) { png_longjmp (png, 1); }
void pngWarning (png_structp, png_const_charp) {}

struct PngDecoder
{
    png_structp png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    // info is created only when png was, and decodePng refuses the decoder if either is null.
    png_infop info = png != nullptr ? png_create_info_struct (png) : nullptr;
    ~PngDecoder() { png_destroy_read_struct (&png, info != nullptr ? &info : nullptr, nullptr); }
};

bool readPngHeader (PngDecoder& d, png_uint_32& width, png_uint_32& height, bool& alpha)
{
    // A nonzero return means a libpng error jumped back here; the caller then returns a null
    // image.
    if (setjmp (png_jmpbuf (d.png)) != 0)
        return false;
    png_read_info (d.png, d.info);
    int bitDepth = 0, colourType = 0;
    png_get_IHDR (d.png, d.info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
    // Alpha is decided from the original colour type or a transparent colour, before any transform
    // changes them.
    alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid (d.png, d.info, PNG_INFO_tRNS) != 0;
    if (bitDepth == 16)
        png_set_strip_16 (d.png);
    if (colourType == PNG_COLOR_TYPE_PALETTE || bitDepth < 8 || png_get_valid (d.png, d.info, PNG_INFO_tRNS) != 0)
        png_set_expand (d.png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb (d.png);
    // Together these transforms leave every row as 8-bit RGBA, 4 bytes per pixel, which is the
    // stride the row buffer assumes.
    png_set_add_alpha (d.png, 0xff, PNG_FILLER_AFTER);
    return true;
}

bool readPngRows (PngDecoder& d, png_bytepp rows)
{
    if (setjmp (png_jmpbuf (d.png)) != 0)
        return false;
    png_read_image (d.png, rows);
    png_read_end (d.png, nullptr);
    return true;
}

juce::Image decodePng (const juce::uint8* data, size_t size)
{
    PngDecoder d;
    if (d.png == nullptr || d.info == nullptr)
        return {};
    // With these limits, png_read_info itself rejects sides over maxArtSide.
    png_set_user_limits (d.png, maxArtSide, maxArtSide);
    PngSource source { data, size, 0 };
    png_set_read_fn (d.png, &source, readPngBytes);

    png_uint_32 width = 0, height = 0;
    bool alpha = false;
    if (! readPngHeader (d, width, height, alpha) || ! withinLimits (width, height))
        return {};

    // The size is cast before multiplying; at the 4096 × 4096 limit this is 64 MiB.
    std::vector<juce::uint8> pixels ((size_t) width * height * 4);
    std::vector<png_bytep> rows (height);
    for (size_t y = 0; y < height; ++y)
        rows[y] = pixels.data() + y * width * 4;
    if (! readPngRows (d, rows.data()))
        return {};

    juce::Image image (alpha ? juce::Image::ARGB : juce::Image::RGB, (int) width, (int) height, false);
    const juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < (int) height; ++y)
    {
        const auto* src = rows[(size_t) y];
        for (int x = 0; x < (int) width; ++x, src += 4)
        {
            auto* dest = out.getPixelPointer (x, y);
            if (alpha)
            {
                auto* p = reinterpret_cast<juce::PixelARGB*> (dest);
                p->setARGB (src[3], src[0], src[1], src[2]);
                // ARGB images hold premultiplied pixels, so the straight RGBA from libpng is
                // premultiplied here.
                p->premultiply();
            }
            else
            {
                reinterpret_cast<juce::PixelRGB*> (dest)->setARGB (255, src[0], src[1], src[2]);
            }
        }
    }
    return image;
}

//==============================================================================
struct JpegErrors
{
    // manager must be the first member, because info->err points at it and the handlers cast it
    // back to JpegErrors.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    bool cutShort = false;
};

// error_exit must not return: it jumps to whichever setjmp last filled jump.
[[noreturn]] void jpegErrorExit (j_common_ptr info) { std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->jump, 1); }

void jpegMessage (j_common_ptr info, int level)
{
    // A negative level is a warning. JWRN_JPEG_EOF means the data ended early and libjpeg padded
    // it, so the flag is checked after decoding.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
        reinterpret_cast<JpegErrors*> (info->err)->cutShort = true;
}

struct JpegDecoder
{
    jpeg_decompress_struct info {};
    JpegErrors errors;
    // This guard is set only after jpeg_create_decompress succeeds, so a failure inside it skips
    // destruction.
    bool created = false;
    ~JpegDecoder()
    {
        if (created)
            jpeg_destroy_decompress (&info);
    }
};

bool readJpegHeader (JpegDecoder& d, const juce::uint8* data, size_t size)
{
    // The handlers are installed before the decompressor is created, so errors during creation
    // also jump back.
    d.info.err = jpeg_std_error (&d.errors.manager);
    d.errors.manager.error_exit = jpegErrorExit;
    d.errors.manager.emit_message = jpegMessage;
    if (setjmp (d.errors.jump) != 0)
        return false;
    jpeg_create_decompress (&d.info);
    d.created = true;
    jpeg_mem_src (&d.info, data, (unsigned long) size);
    if (jpeg_read_header (&d.info, TRUE) != JPEG_HEADER_OK)
        return false;
    // RGB output is requested whatever the source colour space; readJpegRows checks that it really
    // got 3 components.
    d.info.out_color_space = JCS_RGB;
    return true;
}

bool readJpegRows (JpegDecoder& d, juce::uint8* pixels, JDIMENSION width, JDIMENSION height)
{
    if (setjmp (d.errors.jump) != 0)
        return false;
    jpeg_start_decompress (&d.info);
    // The buffer was sized from the header, so output of any other size or component count is
    // refused rather than written past it.
    if (d.info.output_width != width || d.info.output_height != height || d.info.output_components != 3)
        return false;
    while (d.info.output_scanline < height)
    {
        JSAMPROW row = pixels + (size_t) d.info.output_scanline * width * 3;
        if (jpeg_read_scanlines (&d.info, &row, 1) != 1)
            return false;
    }
    jpeg_finish_decompress (&d.info);
    // A file that was cut short decodes with padding but still counts as failure.
    return ! d.errors.cutShort;
}

juce::Image decodeJpeg (const juce::uint8* data, size_t size)
{
    JpegDecoder d;
    // The limits are checked from the header, before the pixel buffer exists.
    if (! readJpegHeader (d, data, size) || ! withinLimits (d.info.image_width, d.info.image_height))
        return {};
    const auto width = d.info.image_width, height = d.info.image_height;
    std::vector<juce::uint8> pixels ((size_t) width * height * 3);
    if (! readJpegRows (d, pixels.data(), width, height))
        return {};

    juce::Image image (juce::Image::RGB, (int) width, (int) height, false);
    const juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < (int) height; ++y)
    {
        const auto* src = pixels.data() + (size_t) y * width * 3;
        for (int x = 0; x < (int) width; ++x, src += 3)
            reinterpret_cast<juce::PixelRGB*> (out.getPixelPointer (x, y))->setARGB (255, src[0], src[1], src[2]);
    }
    return image;
}
} // namespace

juce::Image decodeArtPicture (const void* data, size_t size)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    // This is the PNG 8-byte signature; below, the JPEG start-of-image marker followed by another
    // marker byte.
    if (size >= 8 && png_sig_cmp (bytes, 0, 8) == 0)
        return decodePng (bytes, size);
    if (size >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
        return decodeJpeg (bytes, size);
    return {};
}

juce::Image loadArtPictureFile (const juce::File& file)
{
    // An oversized file is refused before it is opened; readIntoMemoryBlock below also reads no
    // more than the cap.
    if (! isRegularFile (file) || file.getSize() > maxArtFileBytes)
        return {};
    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return {};
    juce::MemoryBlock bytes;
    stream.readIntoMemoryBlock (bytes, maxArtFileBytes);
    if (! stream.isExhausted()) // grew past the limit after it was measured
        return {};
    return decodeArtPicture (bytes.getData(), bytes.getSize());
}

juce::Image loadLibraryArt (const juce::String& name)
{
    const auto folder = findLibraryRoot().getChildFile ("art");
    for (auto* extension : { ".png", ".jpg", ".jpeg" })
    {
        const auto file = folder.getChildFile (name + extension);
        // A missing file is skipped. A present but undecodable .png falls through to .jpg and then
        // .jpeg.
        if (! file.existsAsFile())
            continue;
        if (auto image = loadArtPictureFile (file); image.isValid())
            return image;
    }
    return {};
}
