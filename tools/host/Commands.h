#pragma once

#include "Options.h"

// Runs info, render, play or stress on the calling thread, which must not be the message thread. Prints
// results on stdout and an error as one line on stderr; returns the exit status.
int runCommand(const Options& options);
