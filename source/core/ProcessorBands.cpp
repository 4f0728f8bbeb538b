// The bands' settings from their parameters: what each band processor, spectral balancer and the FIR
// equaliser get every block, the factor change, and the hash that restarts the automatic gain match.
#include "core/BandSlots.h"
#include "core/ParameterLayout.h"
#include "core/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

using vrl::dsp::BandShape;
using vrl::dsp::BandShapeInput;

namespace
{
constexpr float dynamicRangeDb = 18.0f; // boosting bands rise, cutting bands fall, by up to this
// Bounds the curve index: updateBandDsp clamps the parameter to 0..8 before the balancers receive
// it.
constexpr int numTargetCurves = 9;      // the "tonal_balance" choices, "Off" first

// Hashing the raw bits lets even the smallest parameter step change the hash, where a cast to an
// integer would drop the fraction. The memcpy reads them without breaking the aliasing rules.
std::uint32_t bitsOf(float value)
{
    std::uint32_t word = 0;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

// FNV-1a over 32-bit words.
struct Fnv1a
{
    static constexpr std::uint32_t prime = 16777619u;
    std::uint32_t hash = 2166136261u;

    // Folds in a whole word per step, so results differ from the usual byte-wise FNV-1a. The order
    // of the calls matters, and the unsigned product wraps modulo 2^32 by definition.
    void add(std::uint32_t word) noexcept { hash = (hash ^ word) * prime; }
};
} // namespace

// A parameter that was never bound reads as 0, which the helpers below turn into off, choice 0 or
// no bands. The relaxed load orders nothing between parameters, so one block may see a new gain
// beside an old frequency.
float VorelundAudioProcessor::globalValue(const std::atomic<float>* value) const noexcept
{
    return value != nullptr ? value->load(std::memory_order_relaxed) : 0.0f;
}

float VorelundAudioProcessor::bandValue(int slot, int band) const noexcept
{
    return globalValue(bandParams[(size_t)slot][(size_t)band]);
}

bool VorelundAudioProcessor::bandSwitch(int slot, int band) const noexcept
{
    return bandValue(slot, band) > 0.5f;
}

// The cast drops the fraction and nothing is clamped here; a caller that needs a bounded index
// applies its own limit, as updateBandDsp does for the stereo mode and the zone.
int VorelundAudioProcessor::bandChoice(int slot, int band) const noexcept
{
    return (int)bandValue(slot, band);
}

// The clamp keeps loops over the active bands inside the per-band arrays, whatever the parameter
// holds.
int VorelundAudioProcessor::getActiveBandCount() const noexcept
{
    return juce::jlimit(0, numBands, (int)globalValue(globals.activeBands));
}

// Returns the band's cached design and works it out again only when an input differs. The
// reference points into bandDesigns, so a later call for the same band can change what it shows.
const BandShape& VorelundAudioProcessor::shapeOf(int band, int globalStyle)
{
    BandShapeInput input;
    input.frequencyHz = bandValue(BandSlot::frequency, band);
    input.gainDb = bandValue(BandSlot::gain, band);
    input.makeupDb = bandValue(BandSlot::dynMakeup, band);
    input.q = bandValue(BandSlot::q, band);
    input.type = bandChoice(BandSlot::type, band);
    // The style is resolved before the comparison, so a change of the global style redesigns only
    // those bands whose resolved style moves.
    input.style = vrl::dsp::bandStyle(bandChoice(BandSlot::eqStyle, band), globalStyle);
    input.qOverride = bandSwitch(BandSlot::qOverride, band);
    input.dynamicOn = bandSwitch(BandSlot::dynamicOn, band);

    auto& design = bandDesigns[(size_t)band];
    if (!design.valid || !(design.input == input))
    {
        design.input = input;
        design.shape = vrl::dsp::shapeBand(input);
        design.valid = true;
    }
    return design.shape;
}

// The mode is an argument because latencyOfSettings asks about the mode in the parameters, while
// updateBandDsp asks about the one in processingMode.
bool VorelundAudioProcessor::runsInBandProcessor(int band, int mode) const noexcept
{
    return mode == ProcessingMode::zeroLatency ||
           !vrl::dsp::playsInFir(bandSwitch(BandSlot::dynamicOn, band), bandSwitch(BandSlot::spectral, band),
                                 bandChoice(BandSlot::msMode, band) == BandPath::StereoMode::stereo);
}

float VorelundAudioProcessor::soloRegionQ(int band) const noexcept
{
    const int type = bandChoice(BandSlot::type, band);
    const float q = bandValue(BandSlot::q, band);
    if (type == vrl::dsp::BandType::notch)
        return vrl::dsp::notchQ(q);
    // With the override on, this type falls through to the band's own Q like the remaining types.
    if (type == vrl::dsp::BandType::autoQ && !bandSwitch(BandSlot::qOverride, band))
        return autoQ(bandValue(BandSlot::gain, band));
    return q;
}

// Needs processingMode to be set already, since the routing depends on it. Bands at or beyond the
// active count are not touched and keep their last settings.
void VorelundAudioProcessor::updateBandDsp()
{
    const int count = getActiveBandCount();
    const int globalStyle = (int)globalValue(globals.globalEqStyle);
    const int mixCurve = juce::jlimit(0, numTargetCurves - 1, (int)globalValue(globals.tonalBalance));

    for (int i = 0; i < count; ++i)
    {
        // This call also refreshes the design that firRecord reads later in the block, so it has
        // to run for static bands too, not just for those with a processor.
        const BandShape& shape = shapeOf(i, globalStyle);
        const bool enabled = bandSwitch(BandSlot::enabled, i);
        const bool spectral = bandSwitch(BandSlot::spectral, i);

        DynamicBand::Settings dynamic;
        dynamic.frequency = shape.frequencyHz;
        dynamic.gainDb = shape.gainDb;
        dynamic.q = shape.q;
        dynamic.type = shape.filterType;
        // A spectral band's cuts take the place of the dynamic gain.
        dynamic.dynamicOn = bandSwitch(BandSlot::dynamicOn, i) && !spectral;
        dynamic.thresholdDb = bandValue(BandSlot::threshold, i);
        dynamic.ratio = bandValue(BandSlot::ratio, i);
        dynamic.attackMs = bandValue(BandSlot::attack, i);
        dynamic.releaseMs = bandValue(BandSlot::release, i);
        // The sign carries the direction: +18 dB with the boost switch on, -18 dB with it off.
        dynamic.rangeDb = bandSwitch(BandSlot::dynBoost, i) ? dynamicRangeDb : -dynamicRangeDb;
        dynamic.lookaheadMs = bandValue(BandSlot::lookahead, i);
        dynamic.model = bandChoice(BandSlot::compModel, i);
        dynamic.companionOn = shape.companionOn;
        dynamic.companionFrequency = shape.companionFrequencyHz;
        dynamic.companionGainDb = shape.companionGainDb;
        dynamic.companionQ = shape.companionQ;
        dynamic.companionType = shape.companionType;
        dynamicBands[(size_t)i].setParameters(dynamic);
        // A disabled band gets no offset, so its makeup cannot linger as a level change.
        dynamicBands[(size_t)i].setGainOffset(enabled ? shape.gainOffsetDb : 0.0f);

        SpectralBalancer::Settings spectralSettings;
        spectralSettings.enabled = enabled && spectral;
        spectralSettings.frequency = bandValue(BandSlot::frequency, i);
        spectralSettings.lowEdgeHz = 0.0f;
        spectralSettings.highEdgeHz = 0.0f;
        spectralSettings.density = bandValue(BandSlot::spectDensity, i);
        spectralSettings.depthDb = bandValue(BandSlot::specDepth, i);
        spectralSettings.sharpness = bandValue(BandSlot::specSharpness, i);
        spectralSettings.selectivityDb = bandValue(BandSlot::specSelectivity, i);
        spectralSettings.attackMs = bandValue(BandSlot::specAttack, i);
        spectralSettings.releaseMs = bandValue(BandSlot::specRelease, i);
        spectralSettings.tiltDbPerOctave = bandValue(BandSlot::specTiltDb, i);
        spectralSettings.target = bandChoice(BandSlot::specTarget, i);
        spectralSettings.mixCurveIndex = mixCurve;
        spectralBalancers[(size_t)i].setParameters(spectralSettings);

        auto& routing = bandRouting[(size_t)i];
        routing.enabled = enabled;
        routing.inBandPath = runsInBandProcessor(i, processingMode);
        routing.spectral = spectral;
        routing.solo = bandSwitch(BandSlot::solo, i);
        routing.keyed = bandSwitch(BandSlot::sidechain, i);
        routing.stereoMode = juce::jlimit(0, 2, bandChoice(BandSlot::msMode, i));
        routing.zone = juce::jlimit(0, 2, bandChoice(BandSlot::routing, i));
        routing.zoneOrder = bandValue(BandSlot::zoneOrder, i);
        // The solo region is centred on the band's own frequency with its effective Q.
        routing.regionFrequencyHz = bandValue(BandSlot::frequency, i);
        routing.regionQ = soloRegionQ(i);
    }

    // The path runs at the oversampled rate: 48000 Hz at factor 4 gives 192000 Hz. It takes the
    // routing as a whole, so this follows the loop that fills it.
    bandPath.setBands(bandRouting, count, currentSampleRate.load() * oversamplingFactor);
    // Kept for the automatic gain match, which receives it later in the same block.
    bandHash = computeBandHash(count);
}

// Moves the band stage to another rate. updateLatencyAndFactor calls it only when the factor
// differs, because it resets filter and delay states.
void VorelundAudioProcessor::changeOversamplingFactor(int factor)
{
    // Stored before anything else, as updateBandDsp at the end derives the path's rate from it.
    oversamplingFactor = std::max(1, factor);
    const double fs = currentSampleRate.load();
    const double rate = fs * oversamplingFactor;
    // Rate and block length grow together: 512 samples at 48000 Hz become 2048 at 192000 Hz for
    // factor 4.
    const juce::dsp::ProcessSpec spec{rate, (juce::uint32)(preparedBlockSize * oversamplingFactor),
                                      (juce::uint32)outputChannels};
    // Reserved for this by the set-up call: nothing here allocates.
    for (auto& band : dynamicBands)
    {
        band.oversamplingFactor = oversamplingFactor;
        band.prepare(spec);
    }
    for (auto& balancer : spectralBalancers)
        balancer.prepareFilters(rate, oversamplingFactor);
    // The new factor's oversampler starts from silence, not from what it held when last used.
    if (oversamplingFactor > 1)
        getOversampler(juce::roundToInt(std::log2(oversamplingFactor))).reset();
    // Their contents are samples at the old rate and would be heard as a leftover burst.
    for (auto& line : alignmentDelays)
        line.reset();
    // The settings were last applied at the old rate, so they are sent again now that the bands
    // are prepared for the new one.
    updateBandDsp();
}

// Reads the routing and designs that updateBandDsp left, so it is valid only after that call.
LinearPhaseFir::Band VorelundAudioProcessor::firRecord(int band) const noexcept
{
    // Bands that play in their own processor stay out, as do disabled ones: a neutral record
    // that does not change when they are edited.
    LinearPhaseFir::Band record;
    const auto& routing = bandRouting[(size_t)band];
    if (routing.enabled && !routing.inBandPath)
        record = vrl::dsp::firBandOf(bandDesigns[(size_t)band].shape);
    return record;
}

// Record i belongs to band i, excluded bands included. runFirEqualiser compares the list with its
// cache, so editing an excluded band leaves the filter alone, while a new band count changes the
// list's length and triggers a redesign.
void VorelundAudioProcessor::buildFirBandList()
{
    firBandList.clear();
    for (int i = 0; i < getActiveBandCount(); ++i)
        firBandList.push_back(firRecord(i));
}

// Threshold, ratio and the spectral settings are left out, so moving them does not change the
// hash. A slot added to the static curve must be listed here too.
std::uint32_t VorelundAudioProcessor::computeBandHash(int count) const noexcept
{
    // Everything that moves the static curve of the equaliser, and so its loudness.
    Fnv1a h;
    // Each active band adds ten words, so three bands give 30, followed by the global style, a
    // zero word and six filter values: 38 in all.
    for (int i = 0; i < count; ++i)
        for (const int slot : {BandSlot::enabled, BandSlot::frequency, BandSlot::gain, BandSlot::q,
                               BandSlot::type, BandSlot::qOverride, BandSlot::eqStyle, BandSlot::dynMakeup,
                               BandSlot::dynamicOn, BandSlot::msMode})
            h.add(bitsOf(bandValue(slot, i)));
    h.add(bitsOf(globalValue(globals.globalEqStyle)));
    h.add(0u);
    for (const auto* value : {globals.hpEnabled, globals.hpFreq, globals.hpSlope, globals.lpEnabled,
                              globals.lpFreq, globals.lpSlope})
        h.add(bitsOf(globalValue(value)));
    return h.hash;
}
