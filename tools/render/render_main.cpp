// braktarn_render: renders audio through a VST3 plug-in from the command line, headless.
//
// The plug-in is hosted through JUCE's VST3 host on this (the message) thread; its editor is
// never opened, so no display is needed. Rendering runs offline (the plug-in is told it is not
// real time) in blocks of the chosen size, and the result is written as a 24-bit WAV file.

#include "demo_material.h"
#include "plugin_host.h"

#include "amp_plugin/PolyphaseResampler.h"
#include "model_runtime/classic_locale.h"
#include "plugin_kit/AsciiCase.h"
#include "plugin_kit/AudioFileReader.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <iostream>
#include <filesystem>
#include <locale>
#include <optional>
#include <string>
#include <vector>

namespace
{
const char* const usageText = R"(Usage: braktarn_render [options]

Renders audio through a VST3 plug-in, without a display and without opening its editor.

  --plugin PATH             the .vst3 bundle to host
  --in FILE                 audio input for an effect (WAV, AIFF or FLAC); converted to
                            --rate when its own rate differs
  --midi FILE               MIDI input (.mid) for an instrument; all tracks are merged
  --out FILE                the WAV file to write (24-bit, the plug-in's output channels)
  --rate HZ                 render sample rate (default: the input file's rate, else 48000)
  --block N                 block size in samples (default 512)
  --seconds S               length to render before the tail (default: the whole input
                            file, or up to the last MIDI event)
  --tail S                  extra seconds rendered after that (default: the tail length
                            the plug-in reports, at most 30 s)
  --param NAME=VALUE        sets a parameter before rendering; repeatable. NAME is the
                            parameter's name as the plug-in reports it ("Delay Time"), its
                            host parameter id, or the plug-in's own string id ("delayTime");
                            letter case and spaces are ignored. VALUE is given in the
                            parameter's own units, as its display would show it ("380" ms,
                            "1" or "on" for a switch, a choice's text), and converted by the
                            plug-in itself. Use --list-params to see names and ranges.
  --list-params             prints the plug-in's parameters with their current values
  --make-demo-input FILE    writes about 6 s of synthesised plucked-guitar notes (mono
                            WAV at --rate, default 48000) and exits unless --plugin is given
  --make-demo-midi FILE     writes a short guitar phrase as a MIDI file, likewise
  --help                    prints this text

The output is aligned with the input: the plug-in's reported latency is rendered in addition
and cut from the start. Before rendering, 2048 samples of silence are run after a program
is set, 2048 after the other parameters and 2048 more for the latency, at any block size, so
the settings have reached the plug-in; this silence is not written. A "Program" setting is applied before the
other parameters, so they can change what the program set.

Exit status: 0 on success, 1 when rendering fails, 2 for a wrong command line.

Examples (the plug-ins installed in ~/.vst3):
  braktarn_render --make-demo-input dry.wav --make-demo-midi song.mid
  braktarn_render --plugin ~/.vst3/BrakTarn.vst3 --in dry.wav --out wet.wav --param delayOn=on --param "Delay Time=250"
  braktarn_render --plugin ~/.vst3/"BrakTarn Guitar.vst3" --midi song.mid --out guitar.wav --param mode=Chords
  braktarn_render --plugin ~/.vst3/BrakTarn.vst3 --list-params
)";

struct Options
{
    juce::String plugin, input, midi, output, demoInput, demoMidi;
    std::optional<double> rate, seconds, tail;
    int block = 512;
    std::vector<std::pair<juce::String, juce::String>> params;
    bool listParams = false, help = false;
};

struct UsageError
{
    std::string message;
};

struct RenderError
{
    std::string message;
};

double parseNumber (const std::string& option, const std::string& text, double lowest)
{
    size_t used = 0;
    double v = 0;
    try
    {
        const nam::ClassicLocaleScope classicNumbers; // "0.5" means a half whatever the locale
        v = std::stod (text, &used);
    }
    catch (...)
    {
        used = 0;
    }
    if (used != text.size() || ! std::isfinite (v) || v < lowest)
        throw UsageError { option + " needs a number of at least " + juce::String (lowest).toStdString() + ", not \"" + text + "\"" };
    return v;
}

Options parseArguments (const std::vector<std::string>& args)
{
    Options o;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size())
                throw UsageError { a + " needs a value" };
            return args[++i];
        };

        if (a == "--help" || a == "-h")
            o.help = true;
        else if (a == "--plugin")
            o.plugin = value();
        else if (a == "--in")
            o.input = value();
        else if (a == "--midi")
            o.midi = value();
        else if (a == "--out")
            o.output = value();
        else if (a == "--make-demo-input")
            o.demoInput = value();
        else if (a == "--make-demo-midi")
            o.demoMidi = value();
        else if (a == "--list-params")
            o.listParams = true;
        else if (a == "--rate")
            o.rate = parseNumber (a, value(), 1000.0);
        else if (a == "--seconds")
            o.seconds = parseNumber (a, value(), 0.0);
        else if (a == "--tail")
            o.tail = parseNumber (a, value(), 0.0);
        else if (a == "--block")
        {
            const auto v = parseNumber (a, value(), 1.0);
            if (v != std::floor (v) || v > 65536.0)
                throw UsageError { "--block needs a whole number from 1 to 65536" };
            o.block = (int) v;
        }
        else if (a == "--param")
        {
            const juce::String p (value());
            if (! p.containsChar ('=') || p.upToFirstOccurrenceOf ("=", false, false).trim().isEmpty())
                throw UsageError { "--param needs NAME=VALUE, not \"" + p.toStdString() + "\"" };
            o.params.emplace_back (p.upToFirstOccurrenceOf ("=", false, false).trim(),
                                   p.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else
            throw UsageError { "unknown option \"" + a + "\"" };
    }

    if (o.help)
        return o;
    if (o.plugin.isEmpty() && o.demoInput.isEmpty() && o.demoMidi.isEmpty())
        throw UsageError { "nothing to do: give --plugin, --make-demo-input or --make-demo-midi" };
    if (o.plugin.isNotEmpty() && ! o.listParams)
    {
        if (o.input.isEmpty() && o.midi.isEmpty())
            throw UsageError { "give --in (an effect's input) or --midi (an instrument's input)" };
        if (o.output.isEmpty())
            throw UsageError { "give --out for the rendered WAV file" };
    }
    return o;
}

juce::File fileFromArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

//==============================================================================
/** Where a written file goes. A new file, or one replacing a regular file, is written beside the
    target under a temporary name and renamed over it when complete, so a failed write leaves
    the old file whole. A device (such as /dev/null) is written as it is; a folder, FIFO or socket
    is refused. Nothing that already exists is ever removed. */
class OutputTarget
{
public:
    explicit OutputTarget (const juce::File& file) : target (file)
    {
        const std::filesystem::path path (file.getFullPathName().toStdString());
        std::error_code ec;
        const auto status = std::filesystem::status (path, ec);
        if (std::filesystem::is_character_file (status) || std::filesystem::is_block_file (status))
            device = true;
        else if (std::filesystem::exists (status) && ! std::filesystem::is_regular_file (status))
            throw RenderError { "cannot write " + path.string() + ": not a regular file or a device" };
    }

    ~OutputTarget()
    {
        if (temporary != juce::File())
            temporary.deleteFile();
    }

    std::unique_ptr<juce::FileOutputStream> open()
    {
        if (! device)
        {
            target.getParentDirectory().createDirectory();
            temporary = target.getSiblingFile ("." + target.getFileName() + ".part").getNonexistentSibling (false);
        }
        auto stream = std::make_unique<juce::FileOutputStream> (device ? target : temporary);
        if (! stream->openedOk())
            throw RenderError { "cannot write " + target.getFullPathName().toStdString() };
        return stream;
    }

    /** After the stream is closed: the temporary file replaces the target in one rename. */
    void commit()
    {
        if (device)
            return;
        std::error_code ec;
        std::filesystem::rename (temporary.getFullPathName().toStdString(), target.getFullPathName().toStdString(), ec);
        if (ec)
            throw RenderError { "cannot write " + target.getFullPathName().toStdString() + ": " + ec.message() };
        temporary = juce::File();
    }

private:
    juce::File target, temporary;
    bool device = false;
};

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    OutputTarget target (file);
    {
        auto stream = target.open();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), 24, {}, 0));
        if (writer == nullptr)
        {
            const nam::ClassicLocaleScope classicNumbers;
            throw RenderError { "cannot write a WAV file with " + std::to_string (audio.getNumChannels()) + " channels at "
                                + std::to_string (rate) + " Hz" };
        }
        stream.release(); // the writer owns it now

        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            throw RenderError { "writing " + file.getFullPathName().toStdString() + " failed" };
    } // the writer completes the header and closes the file
    target.commit();
}

void writeMidi (const juce::File& file, const juce::MidiFile& midi)
{
    OutputTarget target (file);
    {
        auto stream = target.open();
        if (! midi.writeTo (*stream, 1))
            throw RenderError { "cannot write " + file.getFullPathName().toStdString() };
    }
    target.commit();
}

/** Reads an audio file and brings it to the render rate. */
juce::AudioBuffer<float> readAudio (const juce::File& file, double& fileRate, std::optional<double> renderRate)
{
    if (! file.existsAsFile())
        throw RenderError { "input file not found: " + file.getFullPathName().toStdString() };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto reader = createAudioFileReader (formats, file);
    if (reader == nullptr)
        throw RenderError { "cannot read audio from " + file.getFullPathName().toStdString() };
    // A damaged header may claim any length: only what the file holds is read.
    const auto frames = framesInFile (*reader, file);
    if (frames > (juce::int64) std::numeric_limits<int>::max() / 2)
        throw RenderError { "input file is too long: " + file.getFullPathName().toStdString() };

    fileRate = reader->sampleRate;
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) frames);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);

    const double rate = renderRate.value_or (fileRate);
    if (std::abs (rate - fileRate) < 0.5)
        return audio;

    // Sample-rate conversion with the plug-in's own windowed-sinc converter; output j sits
    // at input time j * ratio, so the converted file starts exactly where the original does.
    const int inLength = audio.getNumSamples();
    const double convertedLength = std::ceil (inLength * rate / fileRate);
    if (convertedLength > (double) (std::numeric_limits<int>::max() / 2))
    {
        const nam::ClassicLocaleScope classicNumbers;
        throw RenderError { "input file is too long at " + std::to_string (rate) + " Hz: " + file.getFullPathName().toStdString() };
    }
    const int outLength = (int) convertedLength;
    juce::AudioBuffer<float> converted (audio.getNumChannels(), outLength);
    // 64 zeros after the input bring out its last samples (the converter looks 32 ahead).
    std::vector<float> padded ((size_t) inLength + 64, 0.0f), out;

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        PolyphaseResampler resampler;
        resampler.prepare (fileRate, rate, (int) padded.size());
        out.resize ((size_t) resampler.maxOutputsFor ((int) padded.size()));
        std::copy (audio.getReadPointer (ch), audio.getReadPointer (ch) + inLength, padded.begin());
        const int made = resampler.process (padded.data(), (int) padded.size(), out.data());
        converted.clear (ch, 0, outLength);
        converted.copyFrom (ch, 0, out.data(), std::min (made, outLength));
    }
    return converted;
}

/** Reads a MIDI file and merges its tracks, with time stamps in seconds. */
juce::MidiMessageSequence readMidi (const juce::File& file)
{
    if (! file.existsAsFile())
        throw RenderError { "MIDI file not found: " + file.getFullPathName().toStdString() };
    juce::FileInputStream stream (file);
    juce::MidiFile midi;
    if (! stream.openedOk() || ! midi.readFrom (stream))
        throw RenderError { "cannot read MIDI from " + file.getFullPathName().toStdString() };
    if (midi.getTimeFormat() == 0)
        throw RenderError { "MIDI file has no usable time format: " + file.getFullPathName().toStdString() };

    midi.convertTimestampTicksToSeconds();
    juce::MidiMessageSequence merged;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        merged.addSequence (*midi.getTrack (t), 0.0);
    merged.sort();
    return merged;
}

//==============================================================================
juce::String squashed (const juce::String& s)
{
    return asciiLowerCase (s.removeCharacters (" _-"));
}

/** Finds a parameter by its reported name, its host id, or the id that JUCE's VST3 client
    derives from a plug-in's string id (its 31-bit hash). */
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& key)
{
    const auto params = plugin.getParameters();
    const auto hashedId = juce::String ((juce::uint32) key.hashCode() & 0x7fffffffu);

    for (auto* p : params)
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == key || hosted->getParameterID() == hashedId)
                return p;

    for (auto* p : params)
        if (equalsIgnoringAsciiCase (p->getName (256), key))
            return p;

    for (auto* p : params)
        if (squashed (p->getName (256)) == squashed (key))
            return p;

    return nullptr;
}

void listParameters (juce::AudioPluginInstance& plugin)
{
    for (auto* p : plugin.getParameters())
    {
        juce::String id;
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            id = hosted->getParameterID();
        std::cout << "  \"" << p->getName (256) << "\" (id " << id << "): " << p->getCurrentValueAsText()
                  << (p->getLabel().isNotEmpty() ? " " + p->getLabel() : juce::String())
                  << "  [" << p->getText (0.0f, 64) << " ... " << p->getText (1.0f, 64) << "]\n";
    }
}

/** The plug-in turns any text into some value (unreadable text usually into the minimum), so
    a value must be a number, or a word the parameter itself shows for the value it gave. */
bool isValueText (juce::AudioProcessorParameter& p, const juce::String& text, float normalised)
{
    const auto t = text.trim();
    if (t.isEmpty())
        return false;

    const auto start = t.trimCharactersAtStart ("+-");
    if (start.isNotEmpty() && (juce::CharacterFunctions::isDigit (start[0]) || (start[0] == '.' && juce::CharacterFunctions::isDigit (start[1]))))
        return true;

    if (t.equalsIgnoreCase ("true") || t.equalsIgnoreCase ("false") || t.equalsIgnoreCase ("yes") || t.equalsIgnoreCase ("no"))
        return p.getNumSteps() == 2;

    return equalsIgnoringAsciiCase (p.getText (normalised, 256).trim(), t);
}

struct ParameterSetting
{
    juce::AudioProcessorParameter* parameter;
    float normalised;
};

/** Finds and checks every --param before anything is changed. */
std::vector<ParameterSetting> resolveParameters (juce::AudioPluginInstance& plugin, const Options& o)
{
    std::vector<ParameterSetting> settings;
    for (const auto& [key, text] : o.params)
    {
        auto* p = findParameter (plugin, key);
        if (p == nullptr)
            throw RenderError { "the plug-in has no parameter \"" + key.toStdString() + "\" (see --list-params)" };

        const float normalised = p->getValueForText (text);
        if (! std::isfinite (normalised) || normalised < 0.0f || normalised > 1.0f || ! isValueText (*p, text, normalised))
            throw RenderError { "\"" + text.toStdString() + "\" is not a value of \"" + p->getName (256).toStdString() + "\"" };

        settings.push_back ({ p, normalised });
    }
    return settings;
}

/** The VST3 id JUCE's host gives a plug-in's program-list parameter. */
bool isProgramParameter (juce::AudioProcessorParameter& p)
{
    auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&p);
    return hosted != nullptr && hosted->getParameterID() == juce::String (0x70727374u);
}

/** Samples of silence each step of the pre-roll runs. A fixed count rather than a number of
    blocks, so that what runs on in the plug-in meanwhile (a delay time gliding to its setting,
    the reverb's modulation) stands at the same point whatever the block size. */
constexpr int preRollSamples = 2048;

/** Values set on a hosted plug-in reach it with its next block, and a program change is then
    applied by the plug-in's message thread once it has settled (some tens of milliseconds, more
    while its files load); run the pre-roll's silence, in blocks, then the message loop until the
    plug-in's values have stood still for 150 ms (at most 5 s). */
void deliverParameters (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& work)
{
    const auto values = [&plugin] {
        std::vector<float> v;
        for (auto* p : plugin.getParameters())
            v.push_back (p->getValue());
        return v;
    };

    juce::MidiBuffer noMidi;
    for (int done = 0; done < preRollSamples;)
    {
        const int n = std::min (work.getNumSamples(), preRollSamples - done);
        juce::AudioBuffer<float> view (work.getArrayOfWritePointers(), work.getNumChannels(), n);
        view.clear();
        plugin.processBlock (view, noMidi);
        done += n;
    }

    const auto start = juce::Time::getMillisecondCounter();
    auto stillSince = start;
    auto last = values();
    while (juce::Time::getMillisecondCounter() - start < 5000)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        const auto now = juce::Time::getMillisecondCounter();
        if (auto current = values(); current != last)
        {
            last = std::move (current);
            stillSince = now;
        }
        else if (now - stillSince >= 150)
        {
            break;
        }
    }
}

void applyParameters (juce::AudioPluginInstance& plugin, const std::vector<ParameterSetting>& settings,
                      juce::AudioBuffer<float>& work)
{
    // A program sets many parameters at once: it goes first, so the others can adjust it.
    for (bool programs : { true, false })
    {
        bool any = false;
        for (const auto& [p, normalised] : settings)
        {
            if (isProgramParameter (*p) != programs)
                continue;
            p->setValueNotifyingHost (normalised);
            any = true;
            std::cout << "Parameter \"" << p->getName (256) << "\" = " << p->getText (normalised, 64)
                      << (p->getLabel().isNotEmpty() ? " " + p->getLabel() : juce::String())
                      << " (normalised " << normalised << ")\n";
        }
        if (any)
            deliverParameters (plugin, work);
    }
}

//==============================================================================
int run (const Options& o)
{
    const double demoRate = o.rate.value_or (48000.0);
    if (o.demoInput.isNotEmpty())
    {
        const auto file = fileFromArgument (o.demoInput);
        writeWav (file, demo::makeGuitarInput (demoRate), demoRate);
        std::cout << "Wrote demo input " << file.getFullPathName() << " (" << demoRate << " Hz)\n";
    }
    if (o.demoMidi.isNotEmpty())
    {
        const auto file = fileFromArgument (o.demoMidi);
        writeMidi (file, demo::makeGuitarPhrase());
        std::cout << "Wrote demo MIDI " << file.getFullPathName() << "\n";
    }
    if (o.plugin.isEmpty())
        return 0;

    // Inputs first, so a bad file is reported before the plug-in is loaded.
    juce::AudioBuffer<float> input;
    double inputFileRate = 0;
    if (o.input.isNotEmpty())
        input = readAudio (fileFromArgument (o.input), inputFileRate, o.rate);
    juce::MidiMessageSequence midi;
    if (o.midi.isNotEmpty())
        midi = readMidi (fileFromArgument (o.midi));

    const double rate = o.rate.value_or (inputFileRate > 0 ? inputFileRate : 48000.0);
    const int block = o.block;

    const HostedVst3 hosted (fileFromArgument (o.plugin), rate, block);
    auto* plugin = &hosted.plugin();
    const auto& description = hosted.description();
    std::cout << "Plug-in: " << description.name << " by " << description.manufacturerName
              << " (" << (description.isInstrument ? "instrument" : "effect") << ", " << description.category
              << ", version " << description.version << ")\n";

    if (o.listParams)
    {
        listParameters (*plugin);
        if (o.output.isEmpty())
            return 0;
    }

    const int numIn = plugin->getTotalNumInputChannels();
    const int numOut = plugin->getTotalNumOutputChannels();
    if (numOut <= 0)
        throw RenderError { "the plug-in has no audio output" };
    if (input.getNumChannels() > 0 && numIn <= 0)
        throw RenderError { "the plug-in has no audio input for --in; an instrument takes --midi" };

    const auto settings = resolveParameters (*plugin, o);

    plugin->setNonRealtime (true);
    plugin->prepareToPlay (rate, block);

    juce::AudioBuffer<float> work (std::max (numIn, numOut), block);
    juce::MidiBuffer midiBlock;

    applyParameters (*plugin, settings, work);

    // A plug-in announces a latency set while it is being prepared through an asynchronous
    // restart request, which JUCE's host handles on the message loop: let that run too.
    deliverParameters (*plugin, work);

    const int latency = std::max (0, plugin->getLatencySamples());
    const double reportedTail = plugin->getTailLengthSeconds();
    const double tailSeconds = o.tail.value_or (std::isfinite (reportedTail) ? std::clamp (reportedTail, 0.0, 30.0) : 0.0);

    double mainSeconds = 0;
    if (o.seconds)
        mainSeconds = *o.seconds;
    else if (input.getNumSamples() > 0)
        mainSeconds = input.getNumSamples() / rate;
    else if (midi.getNumEvents() > 0)
        mainSeconds = midi.getEndTime();

    const auto mainSamples = (juce::int64) std::ceil (mainSeconds * rate);
    const auto outputSamples = mainSamples + (juce::int64) std::ceil (tailSeconds * rate);
    if (outputSamples <= 0)
        throw RenderError { "nothing to render (length 0); give --seconds" };
    if (outputSamples + latency > (juce::int64) std::numeric_limits<int>::max() / 2)
        throw RenderError { "the render is too long" };

    std::cout << "Rendering " << (double) outputSamples / rate << " s at " << rate << " Hz in blocks of " << block
              << "; latency " << latency << " samples, tail " << tailSeconds << " s\n";

    const int total = (int) (outputSamples + latency);
    juce::AudioBuffer<float> rendered (numOut, total);
    int midiIndex = 0;

    for (int start = 0; start < total; start += block)
    {
        const int n = std::min (block, total - start);
        juce::AudioBuffer<float> view (work.getArrayOfWritePointers(), work.getNumChannels(), n);
        view.clear();

        for (int ch = 0; ch < numIn && input.getNumChannels() > 0; ++ch)
        {
            const int src = std::min (ch, input.getNumChannels() - 1);
            const int available = std::clamp (std::min ((int) mainSamples, input.getNumSamples()) - start, 0, n);
            if (available > 0)
                view.copyFrom (ch, 0, input, src, start, available);
        }

        midiBlock.clear();
        for (; midiIndex < midi.getNumEvents(); ++midiIndex)
        {
            const auto& m = midi.getEventPointer (midiIndex)->message;
            const auto at = (juce::int64) std::llround (m.getTimeStamp() * rate);
            if (at >= start + n)
                break;
            if (! m.isMetaEvent())
                midiBlock.addEvent (m, (int) std::max<juce::int64> (0, at - start));
        }

        plugin->processBlock (view, midiBlock);

        for (int ch = 0; ch < numOut; ++ch)
            rendered.copyFrom (ch, start, view, ch, 0, n);
    }

    plugin->releaseResources();

    juce::AudioBuffer<float> aligned (numOut, (int) outputSamples);
    for (int ch = 0; ch < numOut; ++ch)
        aligned.copyFrom (ch, 0, rendered, ch, latency, (int) outputSamples);

    bool finite = true;
    float peak = 0.0f;
    for (int ch = 0; ch < numOut; ++ch)
        for (int i = 0; i < aligned.getNumSamples(); ++i)
        {
            const float v = aligned.getSample (ch, i);
            finite = finite && std::isfinite (v);
            peak = std::max (peak, std::abs (v));
        }
    if (! finite)
        throw RenderError { "the plug-in produced NaN or infinite samples" };

    const auto outFile = fileFromArgument (o.output);
    writeWav (outFile, aligned, rate);
    std::cout << "Wrote " << outFile.getFullPathName() << ": " << numOut << " channel(s), "
              << aligned.getNumSamples() << " samples, peak " << juce::Decibels::toString (juce::Decibels::gainToDecibels (peak), 1)
              << (peak > 1.0f ? " (clipped in the 24-bit file)" : "") << "\n";
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    // Numbers are written as under "C" even when something loaded into the process (a plug-in,
    // a toolkit) has set another global locale before the streams were made.
    std::cout.imbue (std::locale::classic());
    std::cerr.imbue (std::locale::classic());

    Options options;
    try
    {
        options = parseArguments (std::vector<std::string> (argv + 1, argv + argc));
    }
    catch (const UsageError& e)
    {
        std::cerr << "braktarn_render: " << e.message << "\n(try --help)\n";
        return 2;
    }
    if (options.help)
    {
        std::cout << usageText;
        return 0;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    try
    {
        return run (options);
    }
    catch (const RenderError& e)
    {
        std::cerr << "braktarn_render: error: " << e.message << "\n";
    }
    catch (const std::exception& e)
    {
        std::cerr << "braktarn_render: error: " << e.what() << "\n";
    }
    return 1;
}
