# JUCE 7.0.5's VST3 client wrapper (juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp), mended in
# two places where a careless host or a damaged session crashes the plug-in before its own code runs:
#
#  1. A host that passes a block longer than the maxSamplesPerBlock it prepared the plug-in for has
#     the block copied past the end of the wrapper's scratch channels (sized when prepared). The
#     mended wrapper hands such a block on in pieces of at most the prepared length.
#  2. A saved state whose JUCE private-data size field claims more bytes than the state holds makes
#     the wrapper read far outside the state. The mended wrapper refuses such a state whole.
#
# Debian's file is copied into the build tree at configure time, changed by exact text replacements
# (JucePatch.cmake) and compiled in place of the original for every juce_add_plugin VST3 target.
# Nothing that a host sees changes: identity, parameters, buses and the state format are the
# wrapper's own.

set(_bt_patch_name "VST3 wrapper")
_bt_unit_of(juce_audio_plugin_client_VST3 juce_audio_plugin_client_VST3.cpp _bt_client_unit)
get_filename_component(_bt_client_dir "${_bt_client_unit}" DIRECTORY)
set(_bt_patched "${CMAKE_BINARY_DIR}/juce_patched/juce_VST3_Wrapper.cpp")
_bt_read_original("${_bt_client_dir}/VST3/juce_VST3_Wrapper.cpp")

_bt_root_includes("../utility" "juce_audio_plugin_client/utility" 5)

#---------------------------------------------------------------------------------------------------
# 1. Blocks longer than prepared: process() goes through processAudioInPieces.
_bt_replace("process call, float" [=[processAudio<float>  (data);]=] [=[processAudioInPieces<float>  (data);]=])
_bt_replace("process call, double" [=[processAudio<double> (data);]=] [=[processAudioInPieces<double> (data);]=])

_bt_replace("pieces" [=[
    //==============================================================================
    Steinberg::uint32 PLUGIN_API getProcessContextRequirements() override
]=] [=[
    //==============================================================================
    // [BrakTarn] A host may pass a block longer than the maxSamplesPerBlock it prepared the plug-in
    // for (the VST3 contract forbids it; some hosts do it anyway). The buffer mapper's scratch
    // channels, and the plug-in's own buffers, hold only the prepared length, so such a block is
    // handed on in consecutive pieces of at most that length: the host's channel pointers advanced
    // to each piece in the room set aside by preparePlugin, the block's MIDI events moved to the
    // piece they fall in, the transport advanced to the piece's start. Nothing is allocated here.
    template <typename FloatType>
    void processAudioInPieces (Vst::ProcessData& data)
    {
        if (data.numSamples <= preparedBlockSize)
        {
            if (data.numSamples >= 0)   // a negative length would be copied as a huge one
                processAudio<FloatType> (data);

            return;
        }

        auto& pieceChannels = getPieceChannels (detail::Tag<FloatType>{});
        auto piece = data;
        size_t numPieceBuses = 0, numPieceChannels = 0;

        // Copies of the host's buses whose channel pointers live in pieceChannels. False when the
        // host passes more buses or channels than the plug-in has: a layout the mapper refuses anyway.
        const auto takeBuses = [&] (Vst::AudioBusBuffers* hostBuses, int32 numBuses, Vst::AudioBusBuffers*& pieceBusesOut)
        {
            if (hostBuses == nullptr || numBuses <= 0)
                return true;

            if ((size_t) numBuses > pieceBuses.size() - numPieceBuses)
                return false;

            pieceBusesOut = pieceBuses.data() + numPieceBuses;

            for (int32 i = 0; i < numBuses; ++i)
            {
                auto& bus = pieceBuses[numPieceBuses++];
                bus = hostBuses[i];

                if (getAudioBusPointer (detail::Tag<FloatType>{}, bus) == nullptr || bus.numChannels <= 0)
                    continue;

                if ((size_t) bus.numChannels > pieceChannels.size() - numPieceChannels)
                    return false;

                getAudioBusPointer (detail::Tag<FloatType>{}, bus) = pieceChannels.data() + numPieceChannels;
                numPieceChannels += (size_t) bus.numChannels;
            }

            return true;
        };

        if (! takeBuses (data.inputs, data.numInputs, piece.inputs) || ! takeBuses (data.outputs, data.numOutputs, piece.outputs))
        {
            for (int32 i = 0; data.outputs != nullptr && i < data.numOutputs; ++i)
                if (auto** channels = getAudioBusPointer (detail::Tag<FloatType>{}, data.outputs[i]))
                    for (int32 c = 0; c < data.outputs[i].numChannels; ++c)
                        if (channels[c] != nullptr)
                            FloatVectorOperations::clear (channels[c], data.numSamples);

            return;
        }

        const auto advance = [] (Vst::AudioBusBuffers* hostBuses, Vst::AudioBusBuffers* pieceBusesIn, int32 numBuses, int32 start)
        {
            for (int32 i = 0; pieceBusesIn != hostBuses && i < numBuses; ++i)
            {
                auto** from = getAudioBusPointer (detail::Tag<FloatType>{}, hostBuses[i]);
                auto** to = getAudioBusPointer (detail::Tag<FloatType>{}, pieceBusesIn[i]);

                for (int32 c = 0; from != nullptr && c < hostBuses[i].numChannels; ++c)
                    to[c] = from[c] != nullptr ? from[c] + start : nullptr;
            }
        };

        const auto blockContext = processContext;
        const auto sampleRate = processSetup.sampleRate;
        blockMidi.swapWith (midiBuffer);   // the whole block's events; midiBuffer takes one piece's
        pieceOutputMidi.clear();

        for (int32 start = 0; start < data.numSamples; start += preparedBlockSize)
        {
            const auto last = data.numSamples - start <= preparedBlockSize;
            piece.numSamples = last ? data.numSamples - start : preparedBlockSize;
            advance (data.inputs, piece.inputs, data.numInputs, start);
            advance (data.outputs, piece.outputs, data.numOutputs, start);

            // Events before the block go with the first piece, events past its end with the last.
            midiBuffer.clear();

            for (auto it = start == 0 ? blockMidi.cbegin() : blockMidi.findNextSamplePosition (start);
                 it != blockMidi.cend() && (last || (*it).samplePosition < start + piece.numSamples); ++it)
                midiBuffer.addEvent ((*it).data, (*it).numBytes, (*it).samplePosition - start);

            processContext = blockContext;
            processContext.projectTimeSamples += start;
            processContext.continousTimeSamples += start;

            if (sampleRate > 0.0)
            {
                processContext.systemTime += (int64) ((double) start * 1.0e9 / sampleRate);

                if ((processContext.state & Vst::ProcessContext::kTempoValid) != 0)
                    processContext.projectTimeMusic += (double) start * processContext.tempo / (60.0 * sampleRate);
            }

            processAudio<FloatType> (piece);

            // Whatever the plug-in leaves in the MIDI buffer, placed back in the whole block.
            pieceOutputMidi.addEvents (midiBuffer, 0, -1, start);
        }

        processContext = blockContext;
        midiBuffer.swapWith (pieceOutputMidi);
    }

    //==============================================================================
    Steinberg::uint32 PLUGIN_API getProcessContextRequirements() override
]=])

_bt_replace("prepare" [=[
        bufferMapper.updateFromProcessor (p);
        bufferMapper.prepare (bufferSize);
    }
]=] [=[
        bufferMapper.updateFromProcessor (p);

        // [BrakTarn] Never zero, so that processAudioInPieces always moves on.
        preparedBlockSize = jmax (1, bufferSize);
        bufferMapper.prepare (preparedBlockSize);

        // [BrakTarn] The room processAudioInPieces works in, made here and not on the audio thread.
        const auto countChannels = [] (const std::vector<DynamicChannelMapping>& map)
        {
            return std::accumulate (map.begin(), map.end(), (size_t) 0, [] (size_t n, const auto& bus) { return n + bus.size(); });
        };

        const auto numChannels = countChannels (bufferMapper.getInputMap()) + countChannels (bufferMapper.getOutputMap());
        pieceBuses.resize (bufferMapper.getInputMap().size() + bufferMapper.getOutputMap().size());
        pieceChannels32.resize (numChannels);
        pieceChannels64.resize (numChannels);
        blockMidi.ensureSize (2048);
        pieceOutputMidi.ensureSize (2048);
    }
]=])

_bt_replace("members" [=[
    MidiBuffer midiBuffer;
    ClientBufferMapper bufferMapper;
]=] [=[
    MidiBuffer midiBuffer;
    ClientBufferMapper bufferMapper;

    // [BrakTarn] What processAudioInPieces needs: the prepared length and room for the host's buses.
    int32 preparedBlockSize = 1;
    std::vector<Vst::AudioBusBuffers> pieceBuses;
    std::vector<float*> pieceChannels32;
    std::vector<double*> pieceChannels64;
    MidiBuffer blockMidi, pieceOutputMidi;

    auto& getPieceChannels (detail::Tag<float>)  { return pieceChannels32; }
    auto& getPieceChannels (detail::Tag<double>) { return pieceChannels64; }
]=])

#---------------------------------------------------------------------------------------------------
# 2. A private-data size field larger than the state.
_bt_replace("state" [=[
                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);
                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);
]=] [=[
                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);

                // [BrakTarn] The size field comes from the saved session: a damaged or crafted one
                // may claim more than the state holds (with the zero marker before the private data),
                // and the subtractions here would wrap around and send the reads far outside it.
                // Such a state is refused whole, and the plug-in keeps the state it has.
                if (size < jucePrivDataIdentifierSize + 2 * sizeof (uint64)
                    || privateDataSize > size - jucePrivDataIdentifierSize - 2 * sizeof (uint64))
                    return;

                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);
]=])

_bt_write_patched("${_bt_patched}")

# The wrapper target compiles the mended copy instead of juce_audio_plugin_client_VST3.cpp (which
# does nothing but include the original).
_bt_compile_instead(juce_audio_plugin_client_VST3 juce_audio_plugin_client_VST3.cpp "${_bt_patched}")
