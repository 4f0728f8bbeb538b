/*
 * Plays a clip in a loop through the plug-in while its editor is on screen, and blocks the caller
 * until the window closes. The clip is resampled to the device's rate whenever the device starts;
 * the device's callback then feeds the plug-in from that copy. Window and device are created and
 * destroyed on the message thread, while the calling thread waits for an event that the close
 * button signals.
 */
#include "PlayWindow.h"

#include "MessageThread.h"
#include "PluginWindow.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace
{
bool hasDisplay()
{
#if JUCE_LINUX || JUCE_BSD
    return juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isNotEmpty();
#else
    return true;
#endif
}

// The clip at the device's rate, so that the loop keeps its pitch.
juce::AudioBuffer<float> atRate(const AudioClip& clip, double sampleRate)
{
    if (juce::approximatelyEqual(sampleRate, clip.sampleRate))
        return clip.samples;
    // Input samples per output sample: a 96 kHz clip on a 48 kHz device gives 2, so 96000 samples
    // become 48000.
    const double ratio = clip.sampleRate / sampleRate;
    const int inputLength = clip.samples.getNumSamples();
    juce::AudioBuffer<float> resampled(clip.samples.getNumChannels(),
                                       juce::jmax(1, (int)(inputLength / ratio)));
    for (int channel = 0; channel < resampled.getNumChannels(); ++channel)
    {
        // Each channel gets a new interpolator, since it carries history from sample to sample.
        // The last argument lets it wrap to the clip's start when the input runs out, so the
        // loop's seam is interpolated too.
        juce::LagrangeInterpolator interpolator;
        interpolator.process(ratio, clip.samples.getReadPointer(channel), resampled.getWritePointer(channel),
                             resampled.getNumSamples(), inputLength, inputLength);
    }
    return resampled;
}

// Holds references to the plug-in and the clip, so both must outlive it.
class LoopPlayer : public juce::AudioIODeviceCallback
{
public:
    LoopPlayer(juce::AudioPluginInstance& pluginToPlay, const AudioClip& clipToLoop)
        : plugin(pluginToPlay), clip(clipToLoop)
    {
    }

    void audioDeviceAboutToStart(juce::AudioIODevice* device) override
    {
        loop = atRate(clip, device->getCurrentSampleRate());
        const int blockSize = device->getCurrentBufferSizeSamples();
        // Wide enough for both the clip's channels and the plug-in's outputs, because processBlock
        // works in place.
        scratch.setSize(juce::jmax(loop.getNumChannels(), plugin.getTotalNumOutputChannels()), blockSize);
        position = 0;
        plugin.prepareToPlay(device->getCurrentSampleRate(), blockSize);
    }

    void audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int numOutputs,
                                          int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        // A request longer than the block size announced at the start is cut to the scratch
        // buffer's length: 1200 samples with 512 of scratch go as 512, 512 and 176.
        for (int done = 0; done < numSamples;)
        {
            const int n = juce::jmin(numSamples - done, scratch.getNumSamples());
            juce::AudioBuffer<float> block(scratch.getArrayOfWritePointers(), scratch.getNumChannels(), n);
            block.clear();
            for (int i = 0; i < n; ++i)
            {
                for (int channel = 0; channel < loop.getNumChannels(); ++channel)
                    block.setSample(channel, i, loop.getSample(channel, position));
                position = (position + 1) % loop.getNumSamples();
            }
            midi.clear();
            plugin.processBlock(block, midi);
            for (int channel = 0; channel < numOutputs; ++channel)
                if (outputs[channel] != nullptr)
                {
                    if (channel < 2)
                        juce::FloatVectorOperations::copy(outputs[channel] + done,
                                                          block.getReadPointer(channel), n);
                    else
                        juce::FloatVectorOperations::clear(outputs[channel] + done, n);
                }
            done += n;
        }
    }

    void audioDeviceStopped() override { plugin.releaseResources(); }

private:
    juce::AudioPluginInstance& plugin;
    const AudioClip& clip;
    juce::AudioBuffer<float> loop, scratch;
    juce::MidiBuffer midi;
    int position = 0;
};

} // namespace

bool playWithEditor(HostedPlugin& hosted, const AudioClip& clip, juce::String& whyNot)
{
    if (!hasDisplay())
    {
        whyNot = "no display";
        return false;
    }

    std::unique_ptr<juce::AudioDeviceManager> devices;
    std::unique_ptr<LoopPlayer> player;
    std::unique_ptr<PluginWindow> window;
    // The signal is kept until someone waits, so a window closed before the wait below still ends
    // it.
    juce::WaitableEvent closed;
    onMessageThread(
        [&]
        {
            devices = std::make_unique<juce::AudioDeviceManager>();
            juce::AudioDeviceManager::AudioDeviceSetup preferred;
            preferred.sampleRate = clip.sampleRate;
            const auto error = devices->initialise(0, 2, nullptr, true, {}, &preferred);
            if (error.isNotEmpty() || devices->getCurrentAudioDevice() == nullptr)
            {
                whyNot = "no audio device";
                devices.reset();
                return;
            }
            player = std::make_unique<LoopPlayer>(hosted.instance(), clip);
            // Adding the callback to an open device calls audioDeviceAboutToStart first, so the
            // plug-in is prepared before its first block.
            devices->addAudioCallback(player.get());
            window = std::make_unique<PluginWindow>(hosted.instance(), [&closed] { closed.signal(); });
            window->centreWithSize(window->getWidth(), window->getHeight());
            window->setVisible(true);
        });
    if (devices == nullptr)
        return false;

    closed.wait();
    onMessageThread(
        [&]
        {
            window.reset(); // the editor goes before the plug-in does
            // Removing the callback ends the audio and releases the plug-in's resources; the
            // player goes last because the device manager holds only a plain pointer to it.
            devices->removeAudioCallback(player.get());
            devices.reset();
            player.reset();
        });
    return true;
}
