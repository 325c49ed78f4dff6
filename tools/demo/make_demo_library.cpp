// Writes a small demo sound library (one capture, one cabinet response) into a folder, so that
// BrakTarn can be tried and rendered with nothing from outside:
//
//   make_demo_library <library folder>
//
// then, for example:
//   BRAKTARN_MODEL="<folder>/amps/BrakTarn Demo/BrakTarn Demo Crunch.nam"
//   BRAKTARN_CAB="<folder>/cabs/BrakTarn Demo/BrakTarn Demo 1x12.wav"
#include "tools/demo/demo_library.h"

#include <iostream>

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "Usage: make_demo_library <library folder>\n";
        return 2;
    }

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    const auto problem = demo::writeDemoLibrary (folder);

    if (problem.isNotEmpty())
    {
        std::cerr << problem << "\n";
        return 1;
    }

    std::cout << folder.getChildFile (demo::captureRelativePath).getFullPathName() << "\n"
              << folder.getChildFile (demo::cabinetRelativePath).getFullPathName() << "\n";
    return 0;
}
