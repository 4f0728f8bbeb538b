#pragma once

#include "Audio.h"
#include "HostedPlugin.h"

struct Rendered
{
    juce::AudioBuffer<float> output; // stereo, as long as the input and lined up with it
    int latencySamples = 0;
};

// Renders the clip through the plug-in on the calling thread, as a host bounces offline: the plug-in
// is set up for the clip's rate and block size, fed block by block, run on for the latency it
// reports, and the first `latency` output samples are dropped.
juce::Result renderOffline(HostedPlugin& hosted, const AudioClip& clip, int blockSize, Rendered& rendered);
