#include "Render.h"

#include "MessageThread.h"

namespace
{
// Latency reports travel from the plug-in to the host as messages; once a message posted now has
// run, every report sent before it has arrived.
int reportedLatency(juce::AudioPluginInstance& plugin)
{
    onMessageThread([] {});
    return plugin.getLatencySamples();
}
} // namespace

juce::Result renderOffline(HostedPlugin& hosted, const AudioClip& clip, int blockSize, Rendered& rendered)
{
    auto& plugin = hosted.instance();
    const int length = clip.samples.getNumSamples();
    const int inputChannels = clip.samples.getNumChannels();

    juce::int64 latency = 0;
    onMessageThread(
        [&]
        {
            plugin.setNonRealtime(true);
            plugin.prepareToPlay(clip.sampleRate, blockSize);
            latency = plugin.getLatencySamples();
        });

    juce::AudioBuffer<float> storage(juce::jmax(inputChannels, plugin.getTotalNumOutputChannels()),
                                     blockSize);
    juce::MidiBuffer midi;
    rendered.output.setSize(2, length);
    rendered.output.clear();

    // Output sample i of a block starting at `position` belongs to input sample position + i - latency.
    juce::int64 position = 0;
    while (position < length + latency)
    {
        const int n = (int)juce::jmin<juce::int64>(blockSize, length + latency - position);
        juce::AudioBuffer<float> block(storage.getArrayOfWritePointers(), storage.getNumChannels(), n);
        block.clear();
        if (const auto available = (int)juce::jlimit<juce::int64>(0, n, length - position); available > 0)
            for (int channel = 0; channel < inputChannels; ++channel)
                block.copyFrom(channel, 0, clip.samples, channel, (int)position, available);

        midi.clear();
        plugin.processBlock(block, midi);
        if (position == 0)
            latency = reportedLatency(plugin); // settings that change it arrive with the first block

        const auto first = juce::jmax<juce::int64>(0, latency - position);
        const auto count = juce::jmin<juce::int64>(n - first, length - (position + first - latency));
        if (count > 0)
            for (int channel = 0; channel < 2; ++channel)
                rendered.output.copyFrom(channel, (int)(position + first - latency), block, channel,
                                         (int)first, (int)count);
        position += n;
    }

    const auto finalLatency = reportedLatency(plugin);
    onMessageThread([&] { plugin.releaseResources(); });
    if (finalLatency != latency)
        return juce::Result::fail("the plug-in changed its latency during the render, from " +
                                  juce::String(latency) + " to " + juce::String(finalLatency) + " samples");
    rendered.latencySamples = (int)latency;
    return juce::Result::ok();
}
