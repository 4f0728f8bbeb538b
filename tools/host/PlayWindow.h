#pragma once

#include "Audio.h"
#include "HostedPlugin.h"

// Shows the plug-in's editor and plays the clip in a loop through the plug-in on the default audio
// device until the window is closed. Returns false with the reason, having shown nothing, when there
// is no display or no audio device.
bool playWithEditor(HostedPlugin& hosted, const AudioClip& clip, juce::String& whyNot);
