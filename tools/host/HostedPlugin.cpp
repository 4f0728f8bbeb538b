/*
 * Loads a plug-in through JUCE's VST3 hosting, sets it up as the command line asks and keeps its
 * instance until it may end. The calls that change the instance go through onMessageThread, except
 * a state transfer that the caller wants on its own thread. As onMessageThread blocks until the
 * work is done, the lambdas can write results into locals by reference. Parameter values arrive as
 * text: the plug-in converts them, and what it then displays is compared with what was asked.
 * Destruction merely moves the instance to a shared list, which endRetiredInstances empties.
 */
#include "HostedPlugin.h"

#include "MessageThread.h"

#include <cmath>
#include <vector>

namespace
{
// The number a parameter's text starts with ("-1.5" of "-1.5 dB"), and how many decimals it shows.
std::optional<double> leadingNumber(const juce::String& text, int* decimals = nullptr)
{
    // "-1.50 dB" gives -1.5 with 2 decimals. "On" leaves an empty string and "-inf dB" leaves a
    // lone "-"; parseNumber refuses both.
    const auto digits = text.trim().initialSectionContainingOnly("+-0123456789.");
    if (decimals != nullptr)
        *decimals = digits.containsChar('.') ? digits.fromLastOccurrenceOf(".", false, false).length() : 0;
    return parseNumber(digits);
}

bool isStepped(const juce::AudioProcessorParameter& parameter)
{
    const int steps = parameter.getNumSteps();
    return steps > 1 && steps < juce::AudioProcessor::getDefaultNumParameterSteps();
}

// The framework's VST3 hosting on Linux frees its run loop with the last instance, yet the round of
// events being dispatched may still call that run loop for the plug-in's own events; so an instance
// ends only once the message loop has stopped, and until then waits here unused.
std::vector<std::unique_ptr<juce::AudioPluginInstance>>& retiredInstances()
{
    // No lock guards this list, so it must be touched on the message thread alone, as the
    // destructor and endRetiredInstances do.
    static std::vector<std::unique_ptr<juce::AudioPluginInstance>> retired;
    return retired;
}
} // namespace

HostedPlugin::HostedPlugin(std::unique_ptr<juce::AudioPluginInstance> instance,
                           juce::PluginDescription description)
    : plugin(std::move(instance)), pluginDescription(std::move(description))
{
}

HostedPlugin::~HostedPlugin()
{
    // From another thread this waits for the message loop, which must therefore still be running
    // when a command lets go of its HostedPlugin.
    onMessageThread([this] { retiredInstances().push_back(std::move(plugin)); });
}

void HostedPlugin::endRetiredInstances()
{
    retiredInstances().clear();
}

std::unique_ptr<HostedPlugin> HostedPlugin::load(const juce::File& bundle, double sampleRate, int blockSize,
                                                 juce::String& error)
{
    // Tests exists rather than existsAsFile because a VST3 bundle is usually a directory.
    if (!bundle.exists())
    {
        error = "no VST3 bundle at '" + bundle.getFullPathName() + "'";
        return {};
    }
    std::unique_ptr<HostedPlugin> hosted;
    onMessageThread(
        [&]
        {
            juce::VST3PluginFormat format;
            juce::OwnedArray<juce::PluginDescription> found;
            format.findAllTypesForFile(found, bundle.getFullPathName());
            if (found.isEmpty())
            {
                error = "'" + bundle.getFullPathName() + "' holds no VST3 plug-in";
                return;
            }
            juce::String message;
            auto instance = format.createInstanceFromDescription(*found[0], sampleRate, blockSize, message);
            if (instance == nullptr)
            {
                error = "cannot create '" + found[0]->name + "': " + message;
                return;
            }
            // A bundle with several plug-ins yields its first. The description is copied, since
            // found deletes its entries when this call ends.
            hosted.reset(new HostedPlugin(std::move(instance), *found[0]));
        });
    return hosted;
}

juce::Result HostedPlugin::useInputChannels(int numChannels)
{
    bool accepted = false;
    onMessageThread(
        [&]
        {
            auto layout = plugin->getBusesLayout();
            if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
                return;
            // Any count other than 4 asks for stereo; a mono file has already become two channels
            // on reading. Further buses keep their layout.
            layout.inputBuses.getReference(0) =
                numChannels == 4 ? juce::AudioChannelSet::quadraphonic() : juce::AudioChannelSet::stereo();
            layout.outputBuses.getReference(0) = juce::AudioChannelSet::stereo();
            accepted = plugin->setBusesLayout(layout);
        });
    if (!accepted)
        return juce::Result::fail("the plug-in refuses " + juce::String(numChannels) +
                                  " input channels with stereo output");
    return juce::Result::ok();
}

juce::Result HostedPlugin::configure(const Options& options)
{
    // The order decides what wins: a state or a program can change parameters, so single settings
    // come last and are not overwritten. If one parameter is set twice, the later setting stands.
    // The first failure ends the set-up with the earlier steps still in force.
    if (options.stateFile)
        if (auto result = restoreState(*options.stateFile, options.stateFromThread); result.failed())
            return result;
    if (options.program)
        if (auto result = selectProgram(*options.program); result.failed())
            return result;
    for (const auto& setting : options.parameters)
        if (auto result = setParameter(setting); result.failed())
            return result;
    return juce::Result::ok();
}

juce::Result HostedPlugin::restoreState(const juce::File& file, bool fromCallingThread)
{
    juce::MemoryBlock data;
    if (!file.loadFileAsData(data))
        return juce::Result::fail("cannot read the state file '" + file.getFullPathName() + "'");
    // The wrapper is checked before the plug-in sees the data, so a foreign file leaves it
    // untouched. The XML serves for this check alone; the plug-in gets the file's original bytes.
    const auto xml = juce::AudioProcessor::getXmlFromBinary(data.getData(), (int)data.getSize());
    if (xml == nullptr || !xml->hasTagName("VST3PluginState"))
        return juce::Result::fail("'" + file.getFullPathName() + "' is not a state saved by vtonic-host");

    const auto restore = [&] { plugin->setStateInformation(data.getData(), (int)data.getSize()); };
    if (fromCallingThread)
        restore();
    else
        onMessageThread(restore);
    return juce::Result::ok();
}

juce::Result HostedPlugin::saveState(const juce::File& file, bool fromCallingThread)
{
    juce::MemoryBlock data;
    const auto save = [&] { plugin->getStateInformation(data); };
    if (fromCallingThread)
        save();
    else
        onMessageThread(save);
    // Empty data is tested first, so a plug-in that delivers no state fails here before an
    // existing file is replaced.
    if (data.isEmpty() || !file.replaceWithData(data.getData(), data.getSize()))
        return juce::Result::fail("cannot write the state file '" + file.getFullPathName() + "'");
    return juce::Result::ok();
}

juce::Result HostedPlugin::selectProgram(int program)
{
    int count = 0;
    onMessageThread([&] { count = plugin->getNumPrograms(); });
    // With 3 programs, 2 is the last one accepted. The lower limit of 0 is kept by apply in
    // Options.cpp.
    if (program >= count)
        return juce::Result::fail("program " + juce::String(program) + " does not exist; the plug-in has " +
                                  juce::String(count) + " (0 to " + juce::String(count - 1) + ")");
    onMessageThread([&] { plugin->setCurrentProgram(program); });
    return juce::Result::ok();
}

juce::Result HostedPlugin::setParameter(const ParameterSetting& setting)
{
    auto result = juce::Result::ok();
    onMessageThread(
        [&]
        {
            auto* parameter = findParameter(setting.key);
            if (parameter == nullptr)
            {
                result = juce::Result::fail("unknown parameter '" + setting.key + "'");
                return;
            }
            float normalised = 0.0f;
            result = normalisedValueFor(*parameter, setting.value, normalised);
            if (result.wasOk())
                parameter->setValue(normalised);
        });
    return result;
}

juce::String HostedPlugin::vst3IdOf(const juce::AudioProcessorParameter& parameter)
{
    if (const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*>(&parameter))
        return hosted->getParameterID();
    return juce::String(parameter.getParameterIndex());
}

juce::AudioProcessorParameter* HostedPlugin::findParameter(const juce::String& key)
{
    // The framework's VST3 wrapper derives the id a host sees from each parameter's identifier.
    const auto idOfIdentifier = juce::String(juce::VST3ClientExtensions::convertJuceParameterId(key, true));
    // Ids are tried over the whole list before names, so a key that is one parameter's id and
    // another's name picks the id. Among equal names the first wins.
    const auto& parameters = plugin->getParameters();
    for (auto* parameter : parameters)
        if (const auto id = vst3IdOf(*parameter); id == key || id == idOfIdentifier)
            return parameter;
    for (auto* parameter : parameters)
        if (parameter->getName(1024) == key)
            return parameter;
    return nullptr;
}

std::optional<double> HostedPlugin::numberShownAt(const juce::AudioProcessorParameter& parameter,
                                                  float normalised)
{
    return leadingNumber(parameter.getText(normalised, 1024));
}

juce::Result HostedPlugin::normalisedValueFor(juce::AudioProcessorParameter& parameter,
                                              const juce::String& value, float& normalised)
{
    const auto name = parameter.getName(1024);
    const auto number = parseNumber(value);

    // A choice or a switch (its texts are words) also takes its index, as a saved state holds it.
    if (isStepped(parameter) && number && !leadingNumber(parameter.getText(0.0f, 1024)))
    {
        // Indexes spread evenly over 0 to 1: with 4 choices last is 3, and "2" becomes 2/3.
        // isStepped has ensured at least 2 steps, so last is never 0 in the division below.
        const int last = parameter.getNumSteps() - 1;
        if (*number != std::floor(*number) || *number < 0.0 || *number > last)
            return juce::Result::fail("'" + value + "' is not an index of " + name + " (0 to " +
                                      juce::String(last) + ")");
        normalised = (float)(*number / last);
        return juce::Result::ok();
    }

    // The plug-in converts the text, and its display of the result decides whether the value is
    // accepted. normalised is written even when that check fails, so a caller must look at the
    // result before using it, as setParameter does.
    normalised = parameter.getValueForText(value);
    const auto shown = parameter.getText(normalised, 1024);
    bool same = false;
    if (number)
    {
        // If "-3.5 dB" is shown, there is 1 decimal and the tolerance is 0.05: "-3.52" passes and
        // "-3.6" does not. The factor just above 1 lets an exact half pass in spite of binary
        // rounding.
        int decimals = 0;
        const auto shownNumber = leadingNumber(shown, &decimals);
        // Half a unit of the last digit shown: what the text cannot tell apart counts as equal.
        const double tolerance = 0.5 * std::pow(10.0, -decimals) * (1.0 + 1.0e-6);
        same = shownNumber && std::abs(*shownNumber - *number) <= tolerance;
    }
    else
    {
        // Words must match in full apart from case and outer spaces: "on" matches "On", but
        // "Linear" does not match "Linear Phase".
        same = shown.trim().equalsIgnoreCase(value.trim());
    }
    if (!same)
        return juce::Result::fail("'" + value + "' is not a value of " + name +
                                  ": the plug-in shows it as '" + shown + "'");
    return juce::Result::ok();
}
