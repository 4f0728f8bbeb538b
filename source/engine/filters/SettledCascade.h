#pragma once

#include "engine/filters/SmoothedBiquad.h"

// Settled SmoothedBiquad sections in series on a stereo pair, run together: a pass over the block
// takes several sections, so their recursions overlap instead of each waiting for its own. The
// arithmetic per section is SmoothedBiquad's (transposed direct form II in double). The owner
// checks isSettled first and calls skipSamples afterwards.
namespace vrl::dsp
{
// True when fused multiply-adds may be used (x86-64 processors that have them); set-up thread.
bool cascadeCanUseFma();

// A flat section (numerator equal to denominator) with silent states passes audio unchanged.
bool passesUnchanged(const SmoothedBiquad& filter);

// Runs the first section of each filter, in order, over n samples of left and right in place, with
// the filters' channel 0 and 1 states.
void runSettledCascade(SmoothedBiquad* const* filters, int count, float* left, float* right, int n,
                       bool useFma);
} // namespace vrl::dsp
