// What a loud block's settings give when held: its input again, through a fresh instance.
#include "StressRun.h"

#include "MessageThread.h"

#include <cmath>

namespace stress
{
namespace
{
// The loud block and this much before it are where the held peak is read.
constexpr double heldWindowSeconds = 0.1;

float heldPeakOf(const Options& options, const LoudMoment& moment)
{
    juce::String error;
    auto fresh = HostedPlugin::load(options.bundle, moment.sampleRate, moment.maxBlock, error);
    if (fresh == nullptr || fresh->useInputChannels(moment.channels).failed())
        return -1.0f;
    auto& plugin = fresh->instance();
    // A program would overwrite the settings it was chosen before; its values are among them.
    auto* program = fresh->findParameter("Program");
    onMessageThread(
        [&]
        {
            plugin.setNonRealtime(moment.offline);
            plugin.prepareToPlay(moment.sampleRate, moment.maxBlock);
            const auto& parameters = plugin.getParameters();
            for (int i = 0; i < juce::jmin(parameters.size(), (int)moment.values.size()); ++i)
                if (parameters[i] != program)
                    parameters[i]->setValue(moment.values[(size_t)i]);
        });

    juce::AudioBuffer<float> block(moment.channels, moment.maxBlock);
    juce::MidiBuffer midi;
    const int watchFrom =
        moment.inputLength - moment.blockLength - (int)(heldWindowSeconds * moment.sampleRate);
    float peak = 0.0f;
    for (int start = 0; start < moment.inputLength; start += moment.maxBlock)
    {
        const int length = juce::jmin(moment.maxBlock, moment.inputLength - start);
        juce::AudioBuffer<float> view(block.getArrayOfWritePointers(), moment.channels, length);
        for (int c = 0; c < moment.channels; ++c)
            view.copyFrom(c, 0, moment.input, c, start, length);
        plugin.processBlock(view, midi);
        midi.clear();
        for (int c = 0; c < 2; ++c)
            for (int i = juce::jmax(0, watchFrom - start); i < length; ++i)
                if (std::isfinite(view.getSample(c, i)))
                    peak = juce::jmax(peak, std::abs(view.getSample(c, i)));
    }
    onMessageThread([&] { plugin.releaseResources(); });
    return peak;
}
} // namespace

void checkLoudMomentsHeld(const Options& options, Instance& in)
{
    auto& counts = in.audioCounts;
    for (int k = 0; k < counts.loudTaken; ++k)
        counts.loudMoments[(size_t)k].heldPeak = heldPeakOf(options, counts.loudMoments[(size_t)k]);
}
} // namespace stress
