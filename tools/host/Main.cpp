#include <juce_audio_processors/juce_audio_processors.h>

int main(int argc, char** argv)
{
    juce::ignoreUnused(argc, argv);
    std::fputs("usage: vtonic-host <command> <bundle> [options]\n", stderr);
    return 2;
}
