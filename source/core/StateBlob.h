#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// A saved state as the framework's binary XML wrapper holds it: a magic, a 32-bit length, the text
// and a terminating zero. Refuses, as null, what could overrun the buffer, trip the parser's
// assertions or nest deep enough to exhaust a host thread's stack.
std::unique_ptr<juce::XmlElement> readStateXml(const void* data, int sizeInBytes);
