// Entry point of the tests that open real windows (run them under xvfb-run -a). Xlib must be
// told about threads before anyone opens the display, and without a window manager the server
// answers some of JUCE's requests with harmless errors that Xlib's default handler would turn
// into an exit.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>

namespace
{
int ignoreXError (Display*, XErrorEvent*) { return 0; }
} // namespace

int main (int argc, char** argv)
{
    if (std::getenv ("DISPLAY") != nullptr)
    {
        XInitThreads();
        XSetErrorHandler (ignoreXError);
    }

    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
