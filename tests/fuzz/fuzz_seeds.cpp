// Writes small valid inputs for the fuzz targets: fuzz_seeds <wav seed dir> <model seed dir>.
// Model-file seeds start with the extension byte the model fuzzer reads (0: ".nam", 1: ".wav").

#include "support/audio_file_bytes.h"
#include "support/nam_file_writer.h"
#include "support/wav_writer.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>

namespace
{
// Prepends one byte to the file's bytes. The model fuzzer reads that first byte's low bit as the
// extension choice, so a prefix of 1 sends the rest down the ".wav" road and 0 down the ".nam"
// road.
void writeWithPrefix (const std::filesystem::path& path, unsigned char prefix, const std::vector<unsigned char>& bytes)
{
    std::vector<unsigned char> out { prefix };
    out.insert (out.end(), bytes.begin(), bytes.end());
    testsupport::writeBytes (path, out);
}
} // namespace

int main (int argc, char** argv)
{
    // The state seed directory is optional. Any other argument count prints usage and exits with 2
    // before anything is created.
    if (argc != 3 && argc != 4)
    {
        std::cerr << "usage: fuzz_seeds <wav seed dir> <model seed dir> [<state seed dir>]\n";
        return 2;
    }
    const std::filesystem::path wavDir = argv[1], modelDir = argv[2];
    std::filesystem::create_directories (wavDir);
    std::filesystem::create_directories (modelDir);

    // A short, nonzero, finite impulse decaying with alternating sign, e.g. i=0 gives 1, i=1 gives
    // about -0.741, i=2 about 0.549. Every WAV seed below is built from it.
    std::vector<float> decay (24);
    for (size_t i = 0; i < decay.size(); ++i)
        decay[i] = static_cast<float> (std::exp (-0.3 * static_cast<double> (i)) * (i % 2 ? -1.0 : 1.0));

    // Counts the format grid: 4 sample formats × plain/extensible × 1 or 2 channels gives 16
    // names. Each name is written once as a plain WAV seed and once, with prefix 1, as a model
    // seed.
    int n = 0;
    for (auto format : { testsupport::WavSampleFormat::pcm16, testsupport::WavSampleFormat::pcm24,
                         testsupport::WavSampleFormat::pcm32, testsupport::WavSampleFormat::float32 })
        for (bool extensible : { false, true })
            for (int channels : { 1, 2 })
            {
                // One copy of the decay per channel, so the stereo files carry identical channels.
                std::vector<std::vector<float>> data (static_cast<size_t> (channels), decay);
                testsupport::WavOptions options;
                options.format = format;
                options.extensible = extensible;
                const auto bytes = testsupport::makeWavBytes (data, 48000, options);
                const auto name = "seed" + std::to_string (n++);
                testsupport::writeBytes (wavDir / (name + ".wav"), bytes);
                writeWithPrefix (modelDir / (name + "-ir"), 1, bytes);
            }

    // Serialises the JSON compactly into raw bytes for writeWithPrefix.
    const auto dump = [] (const nlohmann::json& j) {
        const std::string text = j.dump();
        return std::vector<unsigned char> (text.begin(), text.end());
    };
    writeWithPrefix (modelDir / "linear.nam", 0,
                     dump (testsupport::makeNamModel ("Linear", { { "receptive_field", 4 }, { "bias", true } },
                                                      { 0.5f, 0.25f, -0.125f, 1.0f, 0.01f })));
    // Two output channels with four weights, plus an explicit rate, version string and loudness
    // metadata, so the optional fields of the format appear in at least one seed.
    auto withMetadata = testsupport::makeNamModel ("Linear", { { "receptive_field", 2 }, { "bias", false }, { "out_channels", 2 } },
                                                   { 1, 0, 0, 1 }, 44100.0, "0.7.0",
                                                   { { "loudness", -18.0 }, { "input_level_dbu", 12.0 } });
    writeWithPrefix (modelDir / "linear-stereo.nam", 0, dump (withMetadata));
    writeWithPrefix (modelDir / "partial-version.nam", 0,
                     dump (testsupport::makeNamModel ("Linear", { { "receptive_field", 1 }, { "bias", false } }, { 1 }, -1.0, "0.7.2")));
    writeWithPrefix (modelDir / "unknown.nam", 0, dump (testsupport::makeNamModel ("Unknown", nlohmann::json::object(), {})));

    // Small configurations of the other architectures (weight counts need not match: the
    // fuzzer explores the readers' checks from there).
    std::vector<float> some (120);
    // Small weights from -0.08 to 0.08 with no long runs: for i=1, (37 % 17) - 8 = -5 gives -0.05.
    // The LSTM and ConvNet seeds take the first 60 of them.
    for (size_t i = 0; i < some.size(); ++i)
        some[i] = 0.01f * static_cast<float> (static_cast<int> ((i * 37) % 17) - 8);
    using nlohmann::json;
    writeWithPrefix (modelDir / "wavenet.nam", 0,
                     dump (testsupport::makeNamModel ("WaveNet", json::parse (R"({"layers": [{"input_size": 1, "condition_size": 1,
                         "channels": 2, "head_size": 1, "head_bias": true, "dilations": [1, 2], "kernel_size": 2,
                         "activation": "Tanh", "gated": false}], "head": null, "head_scale": 0.5})"),
                                                      some)));
    writeWithPrefix (modelDir / "lstm.nam", 0,
                     dump (testsupport::makeNamModel ("LSTM", { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 2 } },
                                                      std::vector<float> (some.begin(), some.begin() + 60))));
    writeWithPrefix (modelDir / "convnet.nam", 0,
                     dump (testsupport::makeNamModel ("ConvNet", json::parse (R"({"channels": 2, "dilations": [1, 2],
                         "batchnorm": false, "activation": "Tanh"})"),
                                                      std::vector<float> (some.begin(), some.begin() + 60))));
    writeWithPrefix (modelDir / "sequential.nam", 0,
                     dump (testsupport::makeNamModel ("Sequential", json::parse (R"({"models": [{"version": "0.5.4",
                         "architecture": "Linear", "config": {"receptive_field": 2, "bias": false}, "weights": [1, 0]}]})"),
                                                      {})));

    // Files that once hurt the readers, so the fuzzer starts next to the limits: deep nesting, nested
    // and wide composite models, sizes claimed far beyond the weights present.
    const auto text = [] (const std::string& s) { return std::vector<unsigned char> (s.begin(), s.end()); };
    const auto repeat = [] (const std::string& s, int count) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += s;
        return out;
    };
    const std::string gain = R"({"version": "0.5.4", "architecture": "Linear", "config": {"receptive_field": 1, "bias": false}, "weights": [1]})";
    // Each pass wraps the previous model as the sole entry of a Sequential, so after 20 passes the
    // gain model sits 20 composite levels down.
    std::string chain = gain;
    for (int i = 0; i < 20; ++i)
        chain = R"({"version": "0.5.4", "architecture": "Sequential", "config": {"models": [)" + chain + R"(]}, "weights": []})";
    std::string container = gain;
    // The same 20-deep nesting, but through SlimmableContainer submodels, reaching the other
    // composite reader.
    for (int i = 0; i < 20; ++i)
        container = R"({"version": "0.5.4", "architecture": "SlimmableContainer", "config": {"submodels": [{"max_value": 1, "model": )"
                    + container + R"(}]}, "weights": []})";
    std::string wide;
    // 300 copies of the gain model separated by commas. The first copy gets no leading comma, so
    // the array stays valid JSON.
    for (int i = 0; i < 300; ++i)
        wide += (i > 0 ? "," : "") + gain;
    const std::pair<const char*, std::string> hostile[] = {
        { "deep-metadata.nam", R"({"version": "0.5.4", "architecture": "Linear", "config": {"receptive_field": 1, "bias": false}, "weights": [1], "metadata": )"
                                   + repeat ("[", 300) + repeat ("]", 300) + "}" },
        { "nested-sequential.nam", chain },
        { "nested-container.nam", container },
        { "wide-sequential.nam", R"({"version": "0.5.4", "architecture": "Sequential", "config": {"models": [)" + wide + R"(]}, "weights": []})" },
        { "huge-wavenet.nam", R"({"version": "0.5.4", "architecture": "WaveNet", "config": {"layers": [{"input_size": 1, "condition_size": 1, "channels": 30000, "head_size": 1, "head_bias": false, "dilations": [1], "kernel_size": 1000000000, "activation": "Tanh", "gated": false}], "head": null, "head_scale": 1}, "weights": [1, 2, 3]})" },
        { "huge-lstm.nam", R"({"version": "0.5.4", "architecture": "LSTM", "config": {"num_layers": 2000000000, "input_size": 1, "hidden_size": 8}, "weights": [1, 2, 3]})" },
        { "huge-linear.nam", R"({"version": "0.5.4", "architecture": "Linear", "config": {"receptive_field": 1048576, "bias": false, "out_channels": 8000000}, "weights": [1, 2, 3]})" },
        { "huge-convnet.nam", R"({"version": "0.5.4", "architecture": "ConvNet", "config": {"channels": 1024, "dilations": [1000000000], "batchnorm": false, "activation": "Tanh"}, "weights": [1, 2, 3]})" },
    };
    // All hostile texts go to the ".nam" road (prefix 0), whatever architecture they claim.
    for (const auto& [name, body] : hostile)
        writeWithPrefix (modelDir / name, 0, text (body));

    // Counts only the hostile files taken from the shared list. The summary at the end adds these
    // to the fixed WAV seeds.
    int hostileWavSeeds = 0;
    // WAV impulse responses with a placeholder data size (as a recorder leaves it), a 1 Hz rate and
    // a float NaN sample.
    {
        auto placeholder = testsupport::makeWavBytes ({ decay }, 48000, testsupport::WavSampleFormat::pcm16);
        // Every occurrence of the bytes "data" with four bytes after it gets those four bytes set
        // to 0xFF. The bound i + 8 <= size keeps the overwrite inside the buffer.
        for (size_t i = 0; i + 8 <= placeholder.size(); ++i)
            if (std::equal (placeholder.begin() + (long) i, placeholder.begin() + (long) i + 4, "data"))
                for (int b = 4; b < 8; ++b)
                    placeholder[i + (size_t) b] = 0xFF;
        testsupport::writeBytes (wavDir / "placeholder-size.wav", placeholder);
        // The channel field 0x8001, which JUCE's reader takes as a negative short: once a hang.
        auto channels = testsupport::makeWavBytes ({ decay }, 48000, testsupport::WavSampleFormat::pcm16);
        channels[22] = 0x01;
        channels[23] = 0x80;
        testsupport::writeBytes (wavDir / "negative-channels.wav", channels);
        // Same samples and format, but written with a sample rate of 1.
        testsupport::writeBytes (wavDir / "one-hertz.wav", testsupport::makeWavBytes ({ decay }, 1, testsupport::WavSampleFormat::pcm16));
        auto withNaN = decay;
        // The NaN goes into a float32 file, since only a float format can carry it as a sample
        // value.
        withNaN[3] = std::nanf ("");
        testsupport::writeBytes (wavDir / "nan.wav", testsupport::makeWavBytes ({ withNaN }, 48000, testsupport::WavSampleFormat::float32));
        // Headers that crashed, hung or bloated JUCE's reader, the rate field 0xFFFFFFFF that made
        // it divide INT_MIN by -1 (SIGFPE) first.
        for (const auto& file : testsupport::hostileAudioFiles())
            if (file.extension == ".wav")
                testsupport::writeBytes (wavDir / ("hostile" + std::to_string (hostileWavSeeds++) + ".wav"), file.bytes);
    }
    // Nothing below runs with three arguments, and the summary line never counts these state
    // seeds.
    if (argc == 4)
    {
        // Host-state blocks and preset texts: a real one of each plug-in, one nested past the
        // reader's depth limit and one with more elements than it takes.
        const std::filesystem::path stateDir = argv[3];
        std::filesystem::create_directories (stateDir);
        // Builds a host-state block: the four bytes "VC2!", the XML length as a 32-bit
        // little-endian number, the XML, then a terminating zero. The length excludes the zero, so
        // a 300-byte text gives length bytes 0x2C, 0x01, 0x00, 0x00.
        const auto block = [] (const std::string& xml) {
            std::vector<unsigned char> out { 'V', 'C', '2', '!' };
            const auto length = static_cast<uint32_t> (xml.size());
            for (int i = 0; i < 4; ++i)
                out.push_back (static_cast<unsigned char> ((length >> (8 * i)) & 0xFF));
            out.insert (out.end(), xml.begin(), xml.end());
            out.push_back (0);
            return out;
        };
        // A realistic amp state: program, preset name, model paths and two parameters under the
        // amp's root type.
        const std::string amp = R"(<?xml version="1.0" encoding="UTF-8"?> <BrakTarn program="3" preset="Crunch" modelPath="amps/a.nam" modelRel="amps/a.nam"><PARAM id="gate" value="-70"/><PARAM id="input" value="0"/></BrakTarn>)";
        // The guitar plug-in's root type. The state fuzzer tries both root types on every input.
        const std::string guitar = R"(<?xml version="1.0" encoding="UTF-8"?> <BrakTarnGuitar program="1" presetName="Lead"><PARAM id="pickup" value="2"/></BrakTarnGuitar>)";
        // Forty nested elements between the root tags.
        const std::string deep = "<BrakTarn>" + repeat ("<a>", 40) + repeat ("</a>", 40) + "</BrakTarn>";
        // Five thousand parameter elements under one root, all with the same id.
        const std::string many = "<BrakTarn>" + repeat ("<PARAM id=\"x\" value=\"1\"/>", 5000) + "</BrakTarn>";
        int states = 0;
        // Each of the four texts becomes both a block and a preset file with the same index.
        // states is read unincremented for the block and post-incremented for the preset, so
        // block0 and preset0.btpreset hold the same XML.
        for (const auto& xml : { amp, guitar, deep, many })
        {
            testsupport::writeBytes (stateDir / ("block" + std::to_string (states)), block (xml));
            testsupport::writeBytes (stateDir / ("preset" + std::to_string (states++) + ".btpreset"), text (xml));
        }
    }
    // With 16 grid names this reports 16 + 4 + hostile WAV seeds (placeholder, negative channels,
    // one hertz, NaN, then the hostile list) and 16 + 8 + 8 model seeds (the "-ir" files, eight
    // hand-built models and eight hostile texts).
    std::cout << "wrote " << (n + 4 + hostileWavSeeds) << " WAV seeds and " << (n + 8 + 8) << " model seeds\n";
    return 0;
}
