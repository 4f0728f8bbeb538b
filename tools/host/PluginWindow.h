#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

// A top-level window around the plug-in's editor (or a generic one when it has none), as a host
// shows it. Created and destroyed on the message thread; the editor goes with the window.
class PluginWindow : public juce::DocumentWindow
{
public:
    PluginWindow(juce::AudioPluginInstance& plugin, std::function<void()> onCloseRequested);
    void closeButtonPressed() override;

private:
    std::function<void()> onClose;
};
