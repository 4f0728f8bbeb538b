#pragma once

#include <juce_core/juce_core.h>

// Wraps XML text the way the framework's binary XML wrapper does: magic, length, text, a zero. The
// text need not be well-formed, which is the point for the state reader's tests and fuzzing.
inline juce::MemoryBlock wrapXmlText(const juce::String& text)
{
    juce::MemoryBlock blob;
    juce::MemoryOutputStream out(blob, false);
    out.writeInt(0x21324356);
    out.writeInt((int)text.getNumBytesAsUTF8());
    out.write(text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte(0);
    out.flush();
    return blob;
}
