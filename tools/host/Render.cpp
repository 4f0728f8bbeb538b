#include "Render.h"

#include "MessageThread.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wnon-virtual-dtor", "-Wshadow")
#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/vst/ivstaudioprocessor.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

namespace
{
// The latency the plug-in reports through its VST3 processor interface, asked on the message
// thread as that interface wants. The framework's copy on the instance follows only after the
// plug-in's change message and then the host's have been dispatched, in an order that a message
// posted from here cannot be sure to come after.
int reportedLatency(juce::AudioPluginInstance& plugin)
{
    struct Finder : juce::ExtensionsVisitor
    {
        void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    };
    int latency = 0;
    onMessageThread(
        [&]
        {
            latency = plugin.getLatencySamples();
            Finder finder;
            plugin.getExtensions(finder);
            Steinberg::Vst::IAudioProcessor* processor = nullptr;
            if (finder.component != nullptr &&
                finder.component->queryInterface(Steinberg::Vst::IAudioProcessor::iid,
                                                 reinterpret_cast<void**>(&processor)) ==
                    Steinberg::kResultOk &&
                processor != nullptr)
            {
                latency = (int)processor->getLatencySamples();
                processor->release();
            }
        });
    return latency;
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
        });
    latency = reportedLatency(plugin);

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
