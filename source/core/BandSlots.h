#pragma once

// The rows of the band parameter cache (VorelundAudioProcessor::bandParams), named by the parameter
// each holds. The order is the cache's own, not the order in which band removal moves parameters.
struct BandSlot
{
    static constexpr int enabled = 0, frequency = 1, gain = 2, q = 3, type = 4, eqStyle = 5, qOverride = 6,
                         typeOverride = 7, threshold = 8, ratio = 9, attack = 10, release = 11, dynRange = 12,
                         dynamicOn = 13, dynBoost = 14, lookahead = 15, compModel = 16, dynMakeup = 17,
                         spectral = 18, spectDensity = 19, spectTilt = 20, spectAuto = 21, specThreshold = 22,
                         multiMode = 23, multiThreshold = 24, multiAggression = 25, multiBlend = 26,
                         specDepth = 27, specSharpness = 28, specSelectivity = 29, specAttack = 30,
                         specRelease = 31, specTiltDb = 32, specTarget = 33, solo = 34, msMode = 35,
                         sidechain = 36, routing = 37, zoneOrder = 38;
    static constexpr int count = 39;
};
