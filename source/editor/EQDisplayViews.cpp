// The display's other views: the gate's level and thresholds, the master section's limiter and
// clipper history, and the stereo scope. Each shows over the background alone; their drawing and the
// gate view's threshold dragging come with the gate panel and the master screen.
#include "editor/EQDisplay.h"

void EQDisplay::drawGateView(juce::Graphics&) {}

void EQDisplay::drawLimiterView(juce::Graphics&) {}

void EQDisplay::drawStereoView(juce::Graphics&) {}
