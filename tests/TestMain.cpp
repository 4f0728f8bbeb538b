#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// Every test program runs with a fresh, empty HOME, so no per-user file of the developer is read
// or written.
int main(int argc, char** argv)
{
    // CTest starts many test programs at once, so the name must be unique without a race.
    const auto home = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getChildFile("vtonic-test-home-" + juce::Uuid().toString());
    home.createDirectory();
#if JUCE_WINDOWS
    _putenv_s("HOME", home.getFullPathName().toRawUTF8());
    _putenv_s("APPDATA", home.getFullPathName().toRawUTF8());
#else
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv("XDG_CONFIG_HOME", home.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
    // Without a display of their own the programs run headless; the framework would otherwise reach
    // for display 0, which may be a stress run's own server that goes away while they use it.
    if (const char* display = std::getenv("DISPLAY"); display == nullptr || *display == '\0')
        setenv("DISPLAY", ":65535", 1);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
