/*
 * Shared helpers for the amp tests. A global test environment starts JUCE and points
 * BRAKTARN_LIBRARY at an empty folder for the whole run. Factory functions build processors,
 * engines and GainModel-backed captures. The two render overloads feed one mono signal to both
 * channels block by block and gather the stereo result. Writers produce model and WAV files on
 * disk.
 */
#include "AmpTestSupport.h"

#include "support/nam_file_writer.h"

#include <cstdlib>
#include <thread>

namespace amptest
{
// Counters shared by every GainModel instance and kept atomic; the destructor below increments
// destroyed.
std::atomic<int> GainModel::destroyed { 0 };
std::atomic<int> GainModel::lastResetBlock { 0 };
std::atomic<int> GainModel::largestBlock { 0 };

namespace
{
// JUCE's message manager (parameter tree timers) and a library root that holds nothing.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // JUCE is started first and reset last in TearDown, after the folder is removed.
        init = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        // A unique temporary name is turned into an empty directory, so processors built by tests
        // find a library root with nothing in it.
        emptyLibrary = juce::File::createTempFile ("empty_library");
        emptyLibrary.createDirectory();
        // This is process-wide for all tests; TestLibrary's ScopedEnvironment overrides it and
        // then puts this value back.
        setenv ("BRAKTARN_LIBRARY", emptyLibrary.getFullPathName().toRawUTF8(), 1);
    }
    void TearDown() override
    {
        emptyLibrary.deleteRecursively();
        init.reset();
    }

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
    juce::File emptyLibrary;
};

// Registration happens during static initialisation, so SetUp runs before any test. Google Test
// owns the environment object.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment);
} // namespace

GainModel::~GainModel() { ++destroyed; }

std::unique_ptr<LoadedCapture> makeCapture (float gain, double levelDb, bool levelValid)
{
    auto capture = std::make_unique<LoadedCapture>();
    capture->model = std::make_unique<GainModel> (gain);
    capture->levelDb = levelDb;
    capture->levelValid = levelValid;
    // The capture is prepared for blocks of 512 samples before it is returned.
    prepareCapture (*capture, 512);
    return capture;
}

std::unique_ptr<BrakTarnProcessor> makeProcessor()
{
    return std::make_unique<BrakTarnProcessor>();
}

void setParameter (BrakTarnProcessor& p, const juce::String& id, float plainValue)
{
    auto* parameter = p.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    // The parameter takes a normalised 0..1 value, so the plain value is converted first. If the
    // id is unknown, the ASSERT ends this function early.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

void makeNeutral (BrakTarnProcessor& p)
{
    // All switchable stages are turned off, then the three gain controls are set to 0 and the gate
    // to -90.
    for (auto id : { "pedalOn", "ampOn", "cabOn", "levelMatch", "delayOn", "reverbOn" })
        setParameter (p, id, 0.0f);
    for (auto id : { "input", "boost", "output" })
        setParameter (p, id, 0.0f);
    setParameter (p, "gate", -90.0f);
}

StereoOut render (BrakTarnProcessor& p, const std::vector<float>& input, int block)
{
    StereoOut out;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < input.size(); start += (size_t) block)
    {
        // The last block may be shorter. For example, 1000 samples with a block of 512 gives
        // blocks of 512 and then 488.
        const int n = (int) std::min ((size_t) block, input.size() - start);
        // Passing avoidReallocating keeps the original allocation when the buffer shrinks for that
        // last block.
        buffer.setSize (2, n, false, false, true);
        // The same mono input is copied into both channels.
        for (int ch = 0; ch < 2; ++ch)
            std::copy (input.begin() + (long) start, input.begin() + (long) start + n, buffer.getWritePointer (ch));
        p.processBlock (buffer, midi);
        out.left.insert (out.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        out.right.insert (out.right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
    }
    return out;
}

StereoOut render (AmpEngine& engine, const std::vector<float>& input, int block, AmpEngine::Rendering rendering)
{
    StereoOut out;
    juce::AudioBuffer<float> buffer (2, block);
    for (size_t start = 0; start < input.size(); start += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, input.size() - start);
        buffer.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            std::copy (input.begin() + (long) start, input.begin() + (long) start + n, buffer.getWritePointer (ch));
        // The engine is told it has two input and two output channels, with the chosen rendering
        // mode.
        engine.process (buffer, 2, 2, rendering);
        out.left.insert (out.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        out.right.insert (out.right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
    }
    return out;
}

AmpSettings neutralSettings()
{
    AmpSettings s;
    s.pedalOn = s.ampOn = s.cabOn = s.levelMatch = s.delayOn = s.reverbOn = false;
    return s;
}

std::unique_ptr<AmpEngine> makeEngine (double sampleRate, int block, const AmpSettings& settings)
{
    auto engine = std::make_unique<AmpEngine>();
    engine->setSettings (settings);
    // Settings are applied before prepare.
    engine->prepare ({ sampleRate, (juce::uint32) block, 2 });
    return engine;
}

juce::File writeLinearCapture (const juce::File& file, const std::vector<float>& taps)
{
    file.getParentDirectory().createDirectory();
    // The receptive field equals the tap count, so each tap is one model weight.
    testsupport::writeNamFile (file.getFullPathName().toStdString(), "Linear",
                               { { "receptive_field", (int) taps.size() }, { "bias", false } }, taps);
    return file;
}

std::vector<float> testTone (int length, double sampleRate)
{
    std::vector<float> x ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        // Three sines at 440, 1234.5 and 5000 Hz with amplitudes 0.3, 0.2 and 0.1 keep the peak at
        // or below 0.6.
        x[(size_t) i] = (float) (0.3 * std::sin (2.0 * M_PI * 440.0 * t) + 0.2 * std::sin (2.0 * M_PI * 1234.5 * t)
                                 + 0.1 * std::sin (2.0 * M_PI * 5000.0 * t));
    }
    return x;
}

TempFolder::TempFolder() : folder (juce::File::createTempFile ("amp_test"))
{
    folder.createDirectory();
}

TempFolder::~TempFolder() { folder.deleteRecursively(); }

void writeWav (const juce::File& file, const std::vector<float>& samples, double sampleRate)
{
    file.getParentDirectory().createDirectory();
    // Any old file is removed first so the output stream starts on an empty file.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), sampleRate, 1, 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    const float* channels[] = { samples.data() };
    ASSERT_TRUE (writer->writeFromFloatArrays (channels, 1, (int) samples.size()));
}
} // namespace amptest
