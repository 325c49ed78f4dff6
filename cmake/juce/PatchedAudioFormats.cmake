# JUCE 7.0.5's audio-format readers (juce_audio_formats/codecs), mended where a damaged file header
# crashes, hangs or bloats the process inside the reader, before its caller can look at anything the
# reader found. Every reader of the project (cabinet files, guitar recordings, the renderer's input)
# and of the tests opens files through these.
#
#  WAV (juce_WavAudioFormat.cpp)
#   1. A "fmt " chunk of more than 64 bits per sample has its frame size taken as the byte rate over
#      the sample rate, two signed 32-bit fields: the rate field 0xffffffff (-1) with a byte rate of
#      0x80000000 is INT_MIN / -1, which traps (SIGFPE). Only a positive rate divides now; a rate that
#      is not positive makes the file refused anyway.
#   2. That frame size can exceed the 5760-byte buffer the reader reads whole frames through, and
#      reading such a file never moves on. Such a file is refused.
#   3. The bext, smpl, inst and cue chunks are read into a buffer of the size their header claims (up
#      to 4 GB from a file of a few bytes). The buffer is bounded by the bytes the file still holds.
#   4. The walk through the sub-chunks of a LIST adtl chunk stands still at the end of the file while
#      the chunk's claimed end lies beyond it. It ends at the end of the file.
#  AIFF (juce_AiffAudioFormat.cpp)
#   5. The frame size is channels x bits / 8: below one byte (4-bit mono) reading divides by zero
#      (SIGFPE), above the read buffer it never moves on (as in 2). Both are refused.
#   6. The INST chunk is bounded as in 3.
#  Ogg Vorbis (juce_OggVorbisAudioFormat.cpp)
#   7. Each link of a chained stream has its own channel count. The reader copied as many channels
#      as the first link has, and read past the decoder's channel list (SIGSEGV) in a later link
#      with fewer. Channels a link lacks are read as silence.
#
# The module's unit (juce_audio_formats.cpp) and the three codec files are copied into the build
# tree at configure time and changed by exact text replacements (JucePatch.cmake); the copied unit
# includes the mended codecs instead of the originals and is compiled in place of JUCE's. A sound
# file reads as before: the formats, their readers and writers keep their interfaces.

set(_bt_patch_name "Audio formats")
_bt_unit_of(juce_audio_formats juce_audio_formats.cpp _bt_formats_unit)
get_filename_component(_bt_formats_dir "${_bt_formats_unit}" DIRECTORY)
set(_bt_patched_dir "${CMAKE_BINARY_DIR}/juce_patched/juce_audio_formats")

#---------------------------------------------------------------------------------------------------
# 1 to 4: WAV.
set(_bt_patch_name "WAV reader")
_bt_read_original("${_bt_formats_dir}/codecs/juce_WavAudioFormat.cpp")

_bt_replace("positive rate" [=[
                    if (bitsPerSample > 64 && (int) sampleRate != 0)
]=] [=[
                    // [BrakTarn] Only a positive rate divides: the rate field 0xffffffff reads as -1,
                    // and a byte rate of 0x80000000 over it is INT_MIN / -1, which traps (SIGFPE).
                    // A rate that is not positive makes the file refused anyway.
                    if (bitsPerSample > 64 && (int) sampleRate > 0)
]=])

_bt_replace("frame size" [=[
    if (r->sampleRate > 0 && r->numChannels > 0 && r->bytesPerFrame > 0 && r->bitsPerSample <= 32)
]=] [=[
    // [BrakTarn] readSamples reads whole frames through a buffer of 480 * 3 * 4 bytes: of a larger
    // frame (which a damaged header can give) none fits, and reading would never move on.
    if (r->sampleRate > 0 && r->numChannels > 0 && r->bytesPerFrame > 0 && r->bytesPerFrame <= 480 * 3 * 4
        && r->bitsPerSample <= 32)
]=])

_bt_replace("metadata length" [=[
                auto chunkType = input->readInt();
                auto length = (uint32) input->readInt();
                auto chunkEnd = input->getPosition() + length + (length & 1);
]=] [=[
                auto chunkType = input->readInt();
                auto length = (uint32) input->readInt();
                auto chunkEnd = input->getPosition() + length + (length & 1);

                // [BrakTarn] What a metadata chunk below is read into: no more than the file still
                // holds (the header may claim up to 4 GB), and what a read of an int can take.
                const auto remaining = input->getNumBytesRemaining();
                const auto metadataLength = (uint32) jmin ((int64) length, remaining >= 0 ? remaining : (int64) length,
                                                           (int64) std::numeric_limits<int>::max() - 1);
]=])

# The metadata chunks' buffers: calloc'ed and read with metadataLength, bext, smpl and cue also
# parsed within it.
set(_bt_buffers bwav smpl inst cue)
set(_bt_types BWAVChunk SMPLChunk InstChunk CueChunk)
foreach(_bt_buffer _bt_type IN ZIP_LISTS _bt_buffers _bt_types)
  _bt_replace("${_bt_buffer} buffer" "
                    ${_bt_buffer}.calloc (jmax ((size_t) length + 1, sizeof (${_bt_type})), 1);
                    input->read (${_bt_buffer}, (int) length);
" "
                    ${_bt_buffer}.calloc (jmax ((size_t) metadataLength + 1, sizeof (${_bt_type})), 1);
                    input->read (${_bt_buffer}, (int) metadataLength);
")
endforeach()
foreach(_bt_buffer bwav smpl cue)
  _bt_replace("${_bt_buffer} parse" "${_bt_buffer}->copyTo (dict, (int) length);" "${_bt_buffer}->copyTo (dict, (int) metadataLength);")
endforeach()

_bt_replace("adtl" [=[
                        while (input->getPosition() < chunkEnd)
]=] [=[
                        // [BrakTarn] At the end of the file nothing more is read and the position
                        // stands still: the claimed end of the chunk may lie far beyond.
                        while (input->getPosition() < chunkEnd && ! input->isExhausted())
]=])

_bt_write_patched("${_bt_patched_dir}/juce_WavAudioFormat.cpp")

#---------------------------------------------------------------------------------------------------
# 5 and 6: AIFF.
set(_bt_patch_name "AIFF reader")
_bt_read_original("${_bt_formats_dir}/codecs/juce_AiffAudioFormat.cpp")

_bt_replace("frame size" [=[
    if (w->sampleRate > 0 && w->numChannels > 0)
]=] [=[
    // [BrakTarn] readSamples divides its buffer of 480 * 3 * 4 bytes by the frame size and reads that
    // many whole frames: a frame of no whole byte divides by zero (SIGFPE), and of a larger frame none
    // fits, so reading would never move on.
    if (w->sampleRate > 0 && w->numChannels > 0 && w->bytesPerFrame > 0 && w->bytesPerFrame <= 480 * 3 * 4)
]=])

_bt_replace("INST" [=[
                        inst.calloc (jmax ((size_t) length + 1, sizeof (InstChunk)), 1);
                        input->read (inst, (int) length);
]=] [=[
                        // [BrakTarn] No more than the file still holds (the header may claim up to
                        // 4 GB), and what a read of an int can take.
                        const auto remaining = input->getNumBytesRemaining();
                        const auto storedLength = (uint32) jmin ((int64) length, remaining >= 0 ? remaining : (int64) length,
                                                                 (int64) std::numeric_limits<int>::max() - 1);
                        inst.calloc (jmax ((size_t) storedLength + 1, sizeof (InstChunk)), 1);
                        input->read (inst, (int) storedLength);
]=])

_bt_write_patched("${_bt_patched_dir}/juce_AiffAudioFormat.cpp")

#---------------------------------------------------------------------------------------------------
# 7: Ogg Vorbis.
set(_bt_patch_name "Ogg Vorbis reader")
_bt_read_original("${_bt_formats_dir}/codecs/juce_OggVorbisAudioFormat.cpp")

_bt_replace("link channels" [=[
                for (int i = jmin ((int) numChannels, reservoir.getNumChannels()); --i >= 0;)
                    memcpy (reservoir.getWritePointer (i, offset), dataIn[i], (size_t) samps * sizeof (float));
]=] [=[
                // [BrakTarn] dataIn holds the channels of the link the samples came from, which in a
                // chained stream may be fewer than the first link's: the channels it lacks are silent.
                const auto* linkInfo = ov_info (&ovFile, bitStream);
                const int linkChannels = linkInfo != nullptr ? linkInfo->channels : 0;

                for (int i = jmin ((int) numChannels, reservoir.getNumChannels()); --i >= 0;)
                {
                    if (i < linkChannels)
                        memcpy (reservoir.getWritePointer (i, offset), dataIn[i], (size_t) samps * sizeof (float));
                    else
                        zeromem (reservoir.getWritePointer (i, offset), (size_t) samps * sizeof (float));
                }
]=])

_bt_write_patched("${_bt_patched_dir}/juce_OggVorbisAudioFormat.cpp")

#---------------------------------------------------------------------------------------------------
# The module's unit: its includes become module-rooted (the copy lives outside the module folder),
# those of the three mended codecs point at the copies beside it.
set(_bt_patch_name "Audio formats")
_bt_read_original("${_bt_formats_unit}")

_bt_root_includes("format" "juce_audio_formats/format" 8)
_bt_root_includes("sampler" "juce_audio_formats/sampler" 1)
_bt_root_includes("codecs" "juce_audio_formats/codecs" 8)
_bt_replace("header" [=[#include "juce_audio_formats.h"]=] [=[#include <juce_audio_formats/juce_audio_formats.h>]=])
foreach(_bt_codec Wav Aiff OggVorbis)
  _bt_replace("${_bt_codec} include" "#include <juce_audio_formats/codecs/juce_${_bt_codec}AudioFormat.cpp>"
              "#include \"juce_${_bt_codec}AudioFormat.cpp\" // [BrakTarn] the mended copy")
endforeach()

_bt_write_patched("${_bt_patched_dir}/juce_audio_formats.cpp")

_bt_compile_instead(juce_audio_formats juce_audio_formats.cpp "${_bt_patched_dir}/juce_audio_formats.cpp")
