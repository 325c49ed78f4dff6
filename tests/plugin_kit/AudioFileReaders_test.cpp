// Damaged audio file headers through JUCE's basic formats, as every reader of the project opens
// files: each is refused or read as far as it is sound, without a crash, a hang or an allocation
// the file's size does not justify.

#include "support/alloc_counter.h"
#include "support/audio_file_bytes.h"
#include "support/hang_guard.h"
#include "support/wav_writer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

TEST (AudioFileReaders, DamagedHeadersAreRefusedOrReadWithoutCrashHangOrHugeAllocation)
{
    testsupport::TemporaryFolder dir;
    for (const auto& hostile : testsupport::hostileAudioFiles())
    {
        SCOPED_TRACE (hostile.name);
        const auto path = dir.file ("damaged" + hostile.extension);
        testsupport::writeBytes (path, hostile.bytes);

        const testsupport::HangGuard guard (hostile.name);
        const testsupport::ScopedAllocationCounter allocations;
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (path.string())));

        std::vector<float> samples;
        if (reader != nullptr)
        {
            juce::AudioBuffer<float> buffer (1, (int) juce::jlimit<juce::int64> (0, 64, reader->lengthInSamples));
            reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, false);
            samples.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
        }
        EXPECT_EQ (samples, hostile.samples);
        if (testsupport::countsMalloc())
            EXPECT_LT (allocations.largestAllocation(), (size_t) 1 << 20);
    }
}

TEST (AudioFileReaders, AChainedOggStreamReadsTheChannelsALaterLinkLacksAsSilence)
{
    // Two Ogg Vorbis streams one after the other make one chained stream: a stereo link of 0.5 s,
    // then a mono one. The reader takes the first link's channel count for the whole file.
    const auto encode = [] (int channels, float level) {
        juce::MemoryBlock bytes;
        juce::AudioBuffer<float> tone (channels, 24000);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < tone.getNumSamples(); ++i)
                tone.setSample (c, i, level * std::sin (0.05f * (float) i));
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::OggVorbisAudioFormat().createWriterFor (
            new juce::MemoryOutputStream (bytes, false), 48000.0, (unsigned int) channels, 16, {}, 5));
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
        writer.reset(); // completes the stream
        return bytes;
    };
    auto chain = encode (2, 0.5f);
    const auto monoLink = encode (1, 0.25f);
    chain.append (monoLink.getData(), monoLink.getSize());

    testsupport::TemporaryFolder dir;
    const juce::File file (dir.file ("chained.ogg").string());
    ASSERT_TRUE (file.replaceWithData (chain.getData(), chain.getSize()));

    const testsupport::HangGuard guard ("reading a chained Ogg stream");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->numChannels, 2u);
    ASSERT_EQ (reader->lengthInSamples, 48000);
    juce::AudioBuffer<float> both (2, 48000);
    ASSERT_TRUE (reader->read (&both, 0, 48000, 0, true, true));

    // Lossy coding: the levels within a few per cent; the mono link leaves the right channel silent.
    EXPECT_NEAR (both.getMagnitude (0, 1000, 22000), 0.5f, 0.03f);
    EXPECT_NEAR (both.getMagnitude (1, 1000, 22000), 0.5f, 0.03f);
    EXPECT_NEAR (both.getMagnitude (0, 25000, 22000), 0.25f, 0.02f);
    EXPECT_EQ (both.getMagnitude (1, 24000, 24000), 0.0f);
}
