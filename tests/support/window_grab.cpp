/*
 * Reads back what the X server shows for a JUCE window and drives the server's real pointer, then
 * builds two on-screen checks from these. grabFromScreen and sendMouse each open and close their
 * own Xlib connection on every call. sendMouse uses the XTest extension, so the events arrive from
 * the server itself. countPixelsNear turns a grab into a count. The two expect functions combine
 * sendMouse, grabs or painted images with pumpUntil and pump, so the message loop keeps running
 * while they wait for the window to catch up.
 */
#include "support/window_grab.h"
#include "support/window_test_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <memory>

namespace windowtest
{
// area is passed unchanged to XGetImage against the peer's native window, so it is in that
// window's coordinates. A missing peer, an empty area, an unopenable display or a failed XGetImage
// all give a null image.
juce::Image grabFromScreen (juce::Component& window, juce::Rectangle<int> area)
{
    auto* peer = window.getPeer();
    if (peer == nullptr || area.isEmpty())
        return {};

    // A connection of our own: the window is the server's, whoever asks for its pixels.
    const std::unique_ptr<Display, int (*) (Display*)> display (XOpenDisplay (nullptr), XCloseDisplay);
    if (display == nullptr)
        return {};

    const auto handle = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    const auto destroy = [] (XImage* image) { XDestroyImage (image); };
    // Declared after display, so the XImage is destroyed before the connection closes.
    const std::unique_ptr<XImage, decltype (destroy)> pixels (
        XGetImage (display.get(), handle, area.getX(), area.getY(), (unsigned) area.getWidth(),
                   (unsigned) area.getHeight(), AllPlanes, ZPixmap),
        destroy);
    if (pixels == nullptr)
        return {};

    // Scales a masked field to 0..255. Example: mask 0xFF00 gives shift 8 and mask 0xFF, so a
    // field of 0x80 becomes 128. A 5-bit mask 0x1F maps 31 to 255. jmax keeps a zero mask from
    // dividing by zero.
    const auto channel = [] (unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0)
        {
            mask >>= 1;
            ++shift;
        }
        return (juce::uint8) (((pixel >> shift) & mask) * 255 / juce::jmax (1ul, mask));
    };

    // The image is left uncleared because the loop below writes every pixel.
    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            // The pixel value is in the server's visual format, which is why each channel is
            // extracted through that image's own masks.
            const auto p = XGetPixel (pixels.get(), x, y);
            image.setPixelAt (x, y, juce::Colour (channel (p, pixels->red_mask), channel (p, pixels->green_mask), channel (p, pixels->blue_mask)));
        }
    return image;
}

// Window coordinates are translated to root coordinates and the pointer is moved there on the
// current screen. Then the server's own button state is queried, and button 1 is pressed or
// released only when it differs from what is wanted. A move with the button held therefore does
// not press again, and a move with no buttons ends a press. XSync waits until the server has
// handled the requests before the connection closes. Without a peer or display, the call records a
// test failure and returns.
void sendMouse (juce::Component& window, juce::Point<int> position, juce::ModifierKeys buttons)
{
    // The server's own pointer and left button, moved and pressed through its test extension:
    // JUCE reads the pointer's live position (hover, tooltips), so events made up inside the
    // process would be contradicted by the real pointer.
    auto* peer = window.getPeer();
    const std::unique_ptr<Display, int (*) (Display*)> display (XOpenDisplay (nullptr), XCloseDisplay);
    if (peer == nullptr || display == nullptr)
    {
        ADD_FAILURE() << "no window or display to move the mouse in";
        return;
    }

    const auto handle = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    const auto root = DefaultRootWindow (display.get());
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    XTranslateCoordinates (display.get(), handle, root, position.x, position.y, &rootX, &rootY, &child);
    XTestFakeMotionEvent (display.get(), -1, rootX, rootY, CurrentTime);

    ::Window rootReturn = 0, childReturn = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer (display.get(), root, &rootReturn, &childReturn, &rx, &ry, &wx, &wy, &mask);
    const bool down = (mask & Button1Mask) != 0, wanted = buttons.isLeftButtonDown();
    if (down != wanted)
        XTestFakeButtonEvent (display.get(), 1, wanted ? True : False, CurrentTime);
    XSync (display.get(), False);
}

// Alpha is ignored. Example with tolerance 24 and colour (200, 50, 50): pixel (220, 40, 70)
// counts, and (230, 50, 50) does not.
int countPixelsNear (const juce::Image& image, juce::Colour colour, int tolerance)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            if (std::abs (c.getRed() - colour.getRed()) <= tolerance && std::abs (c.getGreen() - colour.getGreen()) <= tolerance
                && std::abs (c.getBlue() - colour.getBlue()) <= tolerance)
                ++count;
        }
    return count;
}

void expectReadoutFollowsHoverAndDrag (juce::Component& window, juce::Component& knob, juce::Rectangle<int> readout,
                                       juce::Point<int> elsewhere, juce::Colour lit, juce::Colour unlit)
{
    // Text drawn in a colour has glyph cores of that colour; the two colours are far apart.
    constexpr int tolerance = 24;
    // The readout counts as showing a colour when at least 3 pixels are near it and none are near
    // the other colour, checked repeatedly for up to 2 seconds.
    const auto shows = [&] (juce::Colour colour, juce::Colour other) {
        return pumpUntil ([&] {
            const auto shown = grabFromScreen (window, readout);
            return countPixelsNear (shown, colour, tolerance) >= 3 && countPixelsNear (shown, other, tolerance) == 0;
        },
                          2000);
    };
    const auto centre = window.getLocalPoint (&knob, knob.getLocalBounds().getCentre());
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    // The hover part: off the knob, then at its centre (waiting until JUCE reports the mouse over
    // it), then off again, with the readout checked each time.
    sendMouse (window, elsewhere);
    EXPECT_TRUE (shows (unlit, lit)) << "before the mouse comes";
    sendMouse (window, centre);
    EXPECT_TRUE (pumpUntil ([&] { return knob.isMouseOver(); }, 2000));
    EXPECT_TRUE (shows (lit, unlit)) << "with the mouse over the knob";
    sendMouse (window, elsewhere);
    EXPECT_TRUE (shows (unlit, lit)) << "once the mouse left the knob";

    // The first move brings the pointer to the centre with no button held, and the second presses
    // there, so the drag starts on the knob.
    sendMouse (window, centre);
    sendMouse (window, centre, left);
    for (int step = 1; step <= 6; ++step)
    {
        // Six steps along the line toward elsewhere, with a pump between steps so JUCE sees each
        // drag position. Example: centre (100, 50), elsewhere (10, 50), step 3 gives (100, 50) +
        // (-90, 0) × 3 / 6 = (55, 50). Step 6 lands exactly on elsewhere.
        sendMouse (window, centre + (elsewhere - centre) * step / 6, left);
        pump (20);
    }
    // The drag ends off the knob; without this, the lit readout could come from hovering rather
    // than dragging.
    EXPECT_FALSE (knob.getScreenBounds().contains (window.localPointToGlobal (elsewhere)));
    EXPECT_TRUE (shows (lit, unlit)) << "while the knob is dragged, the mouse off it";
    // Sent with no buttons, so sendMouse releases the held button here.
    sendMouse (window, elsewhere);
    EXPECT_TRUE (shows (unlit, lit)) << "once the drag ended off the knob";
}

// The last TooltipWindow among the window's direct children is used. The ASSERTs return from this
// function on failure.
void expectTooltipShownOver (juce::Component& window, juce::Component& target)
{
    juce::TooltipWindow* tooltips = nullptr;
    for (auto* c : window.getChildren())
        if (auto* t = dynamic_cast<juce::TooltipWindow*> (c))
            tooltips = t;
    ASSERT_NE (tooltips, nullptr) << "the window has no tooltip window";

    auto* client = dynamic_cast<juce::TooltipClient*> (&target);
    ASSERT_NE (client, nullptr);
    const auto tip = client->getTooltip();
    ASSERT_TRUE (tip.isNotEmpty());

    // A tooltip shows only in the application that has the focus.
    window.toFront (true);
    window.grabKeyboardFocus();
    const auto centre = window.getLocalPoint (&target, target.getLocalBounds().getCentre());
    // Two positions one pixel apart, so the pointer really moves onto the target even if it was
    // already resting at its centre.
    sendMouse (window, centre + juce::Point<int> (0, 1));
    sendMouse (window, centre);
    ASSERT_TRUE (pumpUntil ([&] { return tooltips->isVisible(); }, 5000)) << "no tooltip over " << target.getComponentID();

    // It draws the target's tip: the same picture as the look-and-feel's tooltip of that text.
    const auto picture = [&] (const std::function<void (juce::Graphics&)>& draw) {
        juce::Image image (juce::Image::RGB, tooltips->getWidth(), tooltips->getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        draw (g);
        return image;
    };
    const auto expected = picture ([&] (juce::Graphics& g) {
        tooltips->getLookAndFeel().drawTooltip (g, tip, tooltips->getWidth(), tooltips->getHeight());
    });
    const auto shown = picture ([&] (juce::Graphics& g) { tooltips->paintEntireComponent (g, false); });
    int differing = 0;
    for (int y = 0; y < expected.getHeight(); ++y)
        for (int x = 0; x < expected.getWidth(); ++x)
            differing += shown.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0) << "the tooltip shows another text than \"" << tip << "\"";
    // The width must also equal what the look-and-feel computes for the tip within a 4000-by-4000
    // area starting at the origin.
    EXPECT_EQ (tooltips->getBounds().getWidth(),
               tooltips->getLookAndFeel().getTooltipBounds (tip, {}, { 0, 0, 4000, 4000 }).getWidth());
}
} // namespace windowtest
