#pragma once

#include "Options.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

// One plug-in instance loaded from a bundle through its VST3 interface. It is created, set up and
// destroyed on the message thread; only processing happens elsewhere.
class HostedPlugin
{
public:
    static std::unique_ptr<HostedPlugin> load(const juce::File& bundle, double sampleRate, int blockSize,
                                              juce::String& error);
    ~HostedPlugin();

    // Ends the instances of every HostedPlugin gone so far. Called on the message thread once its
    // loop has stopped.
    static void endRetiredInstances();

    juce::AudioPluginInstance& instance() { return *plugin; }
    const juce::PluginDescription& description() const { return pluginDescription; }

    // Chooses stereo or four input channels (the last two being the sidechain); output is stereo.
    juce::Result useInputChannels(int numChannels);

    // State, program and parameters from the command line, in that order.
    juce::Result configure(const Options& options);

    juce::Result saveState(const juce::File& file, bool fromCallingThread);

    // The VST3 parameter id that the host sees; the plug-in's own identifiers map onto these.
    static juce::String vst3IdOf(const juce::AudioProcessorParameter& parameter);

    juce::AudioProcessorParameter* findParameter(const juce::String& key);

    // The number the parameter shows at a normalised value ("-1.5" of "-1.5 dB"), if it shows one.
    static std::optional<double> numberShownAt(const juce::AudioProcessorParameter& parameter,
                                               float normalised);

    // The normalised value that shows as `value`, or an error when the plug-in shows it otherwise.
    static juce::Result normalisedValueFor(juce::AudioProcessorParameter& parameter,
                                           const juce::String& value, float& normalised);

private:
    HostedPlugin(std::unique_ptr<juce::AudioPluginInstance> instance, juce::PluginDescription description);
    juce::Result restoreState(const juce::File& file, bool fromCallingThread);
    juce::Result selectProgram(int program);
    juce::Result setParameter(const ParameterSetting& setting);

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::PluginDescription pluginDescription;
};
