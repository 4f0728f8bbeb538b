#pragma once

#include "Options.h"

// Runs two instances of the bundle at once for a bounded, seeded time, as a busy host would, and
// reports on stdout what was done and found. Called on the command's thread; returns the exit
// status: 0 when every output sample was finite and the assistant ran, 1 otherwise, and 3 (after
// printing what every thread was doing) as soon as a thread makes no progress for too long.
int runStress(const Options& options);
