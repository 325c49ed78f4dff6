// Arbitrary bytes as a host-state block and as a ".btpreset" file: the shared readers must return
// a tree of the plug-in's type or nothing; they must never crash, hang or recurse without bound.

#include "plugin_kit/StateFormat.h"
#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    for (const char* treeType : { "BrakTarn", "BrakTarnGuitar" })
    {
        if (auto xml = readStateBlock (data, static_cast<int> (size), treeType))
            (void) juce::ValueTree::fromXml (*xml);

        const auto path = fuzzsupport::writeInput (data, size, ".btpreset");
        juce::String problem;
        if (auto xml = readPresetFile (juce::File (path.string()), treeType, &problem))
            (void) juce::ValueTree::fromXml (*xml);
    }
    return 0;
}
