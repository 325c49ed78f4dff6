// make_logo <output.png>: writes the plug-ins' logo picture (the kit embeds it as
// plugin_kit/resources/logo.png; the logo test checks that this tool still reproduces it).

#include "logo_picture.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: make_logo <output.png>\n";
        return 2;
    }
    const juce::File output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    output.deleteFile();
    juce::FileOutputStream stream (output);
    if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (drawLogoPicture(), stream))
    {
        std::cerr << "cannot write " << output.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
