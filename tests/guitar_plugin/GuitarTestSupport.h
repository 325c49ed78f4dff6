#pragma once

#include "SynthLibrary.h"
#include "guitar_plugin/GuitarProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

// Shared set-up of the processor tests: one synthesised library for the whole test run
// (BRAKTARN_LIBRARY points at it) and small helpers to drive a GuitarProcessor.
namespace guitarsupport
{
/** Recordings per pickup folder of the shared library, as the loader should count them:
    "Bridge" all 138, "Neck" the 23 frets of the low E string, "Middle-Neck" only 6-0.wav,
    "Middle" missing, "Bridge-Middle" only files too short to load. */
constexpr int bridgeCount = 138, neckCount = 23, neckMiddleCount = 1;
/** A second library whose "Bridge" holds the frets of strings 1 and 2 only. */
constexpr int otherBridgeCount = 46;

/** The shared library root (built on first use); BRAKTARN_LIBRARY names it from then on. */
const juce::File& libraryRoot();
/** The second library root (built on first use; not made current). */
const juce::File& otherLibraryRoot();

/** Polls until the condition holds or timeoutMs pass; true when it held. */
bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 20000);

/** Sets a parameter by its plain value (as the host would, normalised and notifying). */
void setParameter (GuitarProcessor& processor, const char* id, float plainValue);
/** The plain value of a parameter. */
float parameterValue (GuitarProcessor& processor, const char* id);

/** Bank the voices play from now (loaded file count), -1 without one. */
int currentBankCount (const GuitarProcessor& processor);

/** Renders blocks until the processor's voices play a bank of the given count; false on timeout. */
bool renderUntilBank (GuitarProcessor& processor, int expectedCount, int blockSize = 256);
} // namespace guitarsupport
