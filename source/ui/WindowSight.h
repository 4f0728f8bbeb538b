#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Whether a native window can be seen at all: not minimised, and mapped together with every window
// it sits in, so a host window that is minimised, unmapped or hidden takes its plug-in window with
// it. True where the window system cannot tell, so that nothing stays blank on its account.
bool isNativeWindowInSight(const juce::ComponentPeer& peer);
