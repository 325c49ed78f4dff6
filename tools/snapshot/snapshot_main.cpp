// braktarn_snapshot: creates a plug-in's processor and editor in this process and writes what
// the editor shows to a PNG file. No display is needed (the editor is painted off screen); it
// also runs under xvfb-run.

#include "amp_plugin/BrakTarnProcessor.h"
#include "guitar_plugin/GuitarProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

namespace
{
const char* const usage = R"(usage: braktarn_snapshot --plugin NAME --out FILE.png [options]

  --plugin NAME         which plug-in's editor to draw: amp or guitar
  --out FILE            the PNG file to write (its folder is created)
  --width PIXELS        the editor's width; the height follows the editor's aspect
                        (default: the width the editor opens at)
  --param ID=VALUE      sets a parameter (its string id, e.g. delayOn) in its own units before
                        the editor opens; repeatable
  --ms MILLISECONDS     how long the editor runs (its timer animates) before it is drawn;
                        default 300
  --notes N,N,...       MIDI notes held from the start while the editor runs (an instrument's
                        audio is processed in real time on a thread of its own, as a host would,
                        once the plug-in has loaded its sounds)

The processor is created as a host would create it, so its start-up environment variables
(BRAKTARN_LIBRARY, BRAKTARN_MODEL, BRAKTARN_CAB, ...) choose what it has loaded.
)";

/** The plug-ins this tool can draw: a name, how to make the processor, and whether it has
    finished loading what it plays (checked before notes are sent). */
struct PluginKind
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioProcessor>()> create;
    // run polls this only when --notes is given. The amp entry is ready at once, and the guitar
    // entry counts as ready once its load status is anything other than sampleLoadLoading.
    std::function<bool (juce::AudioProcessor&)> isReady;
};

const PluginKind pluginKinds[] {
    { "amp", [] { return std::unique_ptr<juce::AudioProcessor> (std::make_unique<BrakTarnProcessor>()); },
      [] (juce::AudioProcessor&) { return true; } },
    { "guitar", [] { return std::unique_ptr<juce::AudioProcessor> (std::make_unique<GuitarProcessor>()); },
      [] (juce::AudioProcessor& p) { return static_cast<GuitarProcessor&> (p).getLoadStatus() != sampleLoadLoading; } },
};

// Both the prepareToPlay call in run and AudioThread use these, so processBlock always gets the
// block size the processor was prepared for.
constexpr double audioRate = 48000.0;
constexpr int audioBlock = 256;

/** The host's audio thread while the editor runs: blocks in real time, the notes switched on
    in the first block and held. */
class AudioThread
{
public:
    // The thread starts inside the constructor and calls processBlock at once, so the processor
    // must already be prepared; the notes are copied.
    AudioThread (juce::AudioProcessor& p, const std::vector<int>& heldNotes) : processor (p), notes (heldNotes)
    {
        thread = std::thread ([this] { run(); });
    }

    // Must finish before the processor's releaseResources: join waits for any block in progress
    // and at most one paced sleep of about 5.3 ms.
    ~AudioThread()
    {
        stop.store (true);
        thread.join();
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (juce::jmax (1, processor.getTotalNumOutputChannels()), audioBlock);
        juce::MidiBuffer midi;
        // Every note is switched on at sample 0 of the first block, on MIDI channel 1 at velocity
        // 100; no note-off is ever sent, so the notes sound until the thread stops.
        for (int note : notes)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

        // 1e6 × 256 / 48000 = 5333.3 µs, which the cast truncates to 5333 µs.
        const auto blockTime = std::chrono::microseconds ((long long) (1.0e6 * audioBlock / audioRate));
        // Sleeping until a running deadline, instead of for a fixed time, keeps processing time
        // from adding up as drift; after an overrun sleep_until returns at once and the loop
        // catches up.
        auto next = std::chrono::steady_clock::now();
        while (! stop.load())
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            // The note-ons are delivered only once, and whatever the processor left in the MIDI
            // buffer is dropped before the next block.
            midi.clear();
            next += blockTime;
            std::this_thread::sleep_until (next);
        }
    }

    juce::AudioProcessor& processor;
    std::vector<int> notes;
    std::atomic<bool> stop { false };
    std::thread thread;
};

struct Options
{
    juce::String plugin;
    juce::File out;
    int width = 0;
    int milliseconds = 300;
    juce::StringPairArray params;
    std::vector<int> notes;
};

struct UsageError
{
    juce::String message;
};

// Reads flags in any order, and each flag that takes a value consumes the following argument.
// Example: {--plugin, amp, --out, a.png, --ms, -5} gives plugin amp, out a.png resolved against
// the working directory, and 0 ms.
Options parseArguments (const juce::StringArray& args)
{
    Options o;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // Advances i past the value it returns, so the loop does not treat that value as a flag;
        // it throws when the flag is the last argument.
        const auto value = [&] {
            if (i + 1 >= args.size())
                throw UsageError { a + " needs a value" };
            return args[++i];
        };

        if (a == "--plugin")
            o.plugin = value();
        else if (a == "--out")
            o.out = juce::File::getCurrentWorkingDirectory().getChildFile (value());
        else if (a == "--width")
            o.width = value().getIntValue();
        else if (a == "--notes")
        {
            for (const auto& n : juce::StringArray::fromTokens (value(), ",", {}))
            {
                // The digit test rejects signs and decimals such as -1 or 60.5; the range test
                // allows 0 to 127, so 128 fails.
                if (! n.trim().containsOnly ("0123456789") || ! juce::isPositiveAndBelow (n.trim().getIntValue(), 128))
                    throw UsageError { "--notes needs MIDI note numbers 0 to 127, not \"" + n + "\"" };
                o.notes.push_back (n.trim().getIntValue());
            }
        }
        else if (a == "--ms")
            o.milliseconds = juce::jmax (0, value().getIntValue());
        else if (a == "--param")
        {
            const auto p = value();
            if (! p.containsChar ('='))
                throw UsageError { "--param needs ID=VALUE, not \"" + p + "\"" };
            // Splits at the first '=' only, so the value may itself contain '='. Both sides are
            // trimmed, and a repeated ID keeps the last value given.
            o.params.set (p.upToFirstOccurrenceOf ("=", false, false).trim(), p.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else
            throw UsageError { "unknown argument \"" + a + "\"" };
    }

    if (o.plugin.isEmpty() || o.out == juce::File())
        throw UsageError { "--plugin and --out are required" };
    // Only checked when the flag was given, so an absent --width keeps 0, while --width 0 or
    // --width abc fails.
    if (args.contains ("--width") && o.width <= 0)
        throw UsageError { "--width needs a positive number of pixels" };
    return o;
}

// For each ID, searches all parameters and keeps the last RangedAudioParameter whose paramID
// matches. The value is in the parameter's own units, and convertTo0to1 maps it into the
// normalised range that setValueNotifyingHost takes. A value that is not a number is read as 0.
void setParameters (juce::AudioProcessor& processor, const juce::StringPairArray& params)
{
    for (const auto& id : params.getAllKeys())
    {
        juce::RangedAudioParameter* found = nullptr;
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->paramID == id)
                found = ranged;

        if (found == nullptr)
            throw UsageError { "the plug-in has no parameter \"" + id + "\"" };
        found->setValueNotifyingHost (found->convertTo0to1 (params[id].getFloatValue()));
    }
}

// Order matters: parameters are set before the editor exists so that it opens showing them, and
// the audio thread starts before the editor. Teardown goes editor, then audio thread, then
// releaseResources, all before the PNG is written.
int run (const Options& options)
{
    const auto* kind = std::find_if (std::begin (pluginKinds), std::end (pluginKinds),
                                     [&] (const PluginKind& k) { return options.plugin == k.name; });
    if (kind == std::end (pluginKinds))
        throw UsageError { "unknown plug-in \"" + options.plugin + "\"" };

    auto processor = kind->create();
    setParameters (*processor, options.params);

    std::unique_ptr<AudioThread> audio;
    if (! options.notes.empty())
    {
        if (! processor->acceptsMidi())
            throw UsageError { "--notes needs a plug-in that plays MIDI" };
        processor->setRateAndBufferSizeDetails (audioRate, audioBlock);
        processor->prepareToPlay (audioRate, audioBlock);
        // Waits at most 20 s; if the plug-in is still loading by then, the audio thread starts
        // anyway.
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        while (! kind->isReady (*processor) && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        audio = std::make_unique<AudioThread> (*processor, options.notes);
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    if (editor == nullptr)
        throw UsageError { "the plug-in has no editor" };

    if (options.width > 0)
        editor->setSize (options.width, options.width * editor->getHeight() / juce::jmax (1, editor->getWidth()));

    juce::MessageManager::getInstance()->runDispatchLoopUntil (options.milliseconds);

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    editor.reset();
    if (audio != nullptr)
    {
        audio.reset();
        processor->releaseResources();
    }

    options.out.getParentDirectory().createDirectory();
    // juce::FileOutputStream writes after any existing contents, so an old file is removed first.
    options.out.deleteFile();
    juce::FileOutputStream stream (options.out);
    juce::PNGImageFormat png;
    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::cerr << "braktarn_snapshot: could not write " << options.out.getFullPathName() << "\n";
        return 1;
    }

    std::cout << "Wrote " << options.out.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    // Help is printed before JUCE is initialised; no arguments at all counts as a usage error and
    // returns 2.
    if (args.isEmpty() || args.contains ("--help"))
    {
        std::cout << usage;
        return args.isEmpty() ? 2 : 0;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    try
    {
        return run (parseArguments (args));
    }
    catch (const UsageError& e)
    {
        std::cerr << "braktarn_snapshot: " << e.message << "\n\n"
                  << usage;
        return 2;
    }
}
