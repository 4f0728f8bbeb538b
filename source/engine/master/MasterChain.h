#pragma once

#include "engine/master/MasterSettings.h"
#include "engine/primitives/DelayLine.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

// One of each master module, run in order: stereo space, then clipper, harmonics and compressor as
// "master_chain_order" says, then tape, then limiter. The offline render leaves the order at its
// default. Every block re-applies the settings, so the modules' own smoothing carries across blocks.
struct MasterChain
{
    using Settings = MasterSettings;

    // Where the owner wants the stereo space's and the tape's delta (output minus input of the
    // module): two channels at least as long as the block, or empty for none. Each is delayed by
    // the modules after its own, so it lines up with the chain's output sample for sample.
    struct Deltas
    {
        juce::dsp::AudioBlock<float> space, tape;
        // Where to copy the audio as it enters the clipper (for the limiter view), or empty. It is
        // delayed by the modules from the clipper on, so it lines up with the chain's output.
        juce::dsp::AudioBlock<float> preClip;
    };

    StereoSpace space;
    MasterClipper clipper;
    MasterHarmonics harmonics;
    MasterCompressor compressor;
    TapeStage tape;
    MasterLimiter limiter;

    // An offline render never switches a module on in mid-run, so it has no use for the warm state
    // that the off limiter and stereo space keep; off, both leave the audio as it is either way.
    bool skipOffModules = false;

    // Prepares every module for blocks of up to maxBlock samples on numChannels (1 or 2) and sizes
    // the delta alignment for the longest possible latency. Allocates: for the set-up call only.
    void prepare(double sampleRate, int maxBlock, int numChannels = 2);

    // Converts the settings into every module; latencySamples() then gives the next block's latency.
    void setSettings(const Settings& s);

    // In place on the first prepared channels; a block longer than prepared runs in pieces. A
    // single channel skips the stereo space. Never allocates.
    void process(const juce::dsp::AudioBlock<float>& block, const Deltas& deltas = {});

    // One block as the offline render drives it: the settings, then the audio.
    void process(juce::AudioBuffer<float>& buffer, const Settings& s);

    // The delay of the enabled modules: the clipper's oversampler, compressor 64, tape 24, limiter 195.
    int latencySamples() const noexcept;
    // The same for settings not yet applied: the modules' delays are fixed by prepare, so any thread
    // may ask once the chain is prepared.
    int latencyFor(const Settings& s) const noexcept;

    // The clipper's reduction over the last block: its input peak over its output peak, in dB (0 or
    // positive; 0 while it is off). Audio thread only.
    float clipperGrDb() const noexcept { return lastClipperGrDb; }

private:
    int maxBlockSize = 512;
    int numChannels = 2;
    std::array<vrl::dsp::MasterStage, 3> order =
        vrl::dsp::masterStageOrder(Settings::ChainOrder::clipHarmComp);
    std::array<vrl::dsp::DelayLine<float>, 2> spaceDeltaDelay, tapeDeltaDelay, preClipDelay;
    bool spaceDeltaRunning = false, tapeDeltaRunning = false, preClipRunning = false;
    float lastClipperGrDb = 0.0f;

    void processPiece(const juce::dsp::AudioBlock<float>& block,
                      const juce::dsp::AudioBlock<float>& spaceDelta,
                      const juce::dsp::AudioBlock<float>& tapeDelta,
                      const juce::dsp::AudioBlock<float>& preClip);
    int latencyFromClipper() const noexcept;
    void runStage(vrl::dsp::MasterStage stage, const juce::dsp::AudioBlock<float>& block,
                  const juce::dsp::AudioBlock<float>& preClip);
};
