// libFuzzer target: a host hands the processor a saved state it did not write.
// Run with -write_seeds=DIR once to fill DIR with real saved states to start from.

#include "fuzz/StateRestoreCheck.h"

#include "core/FactoryPresets.h"
#include "core/WrappedXmlText.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if JUCE_MAC
#include <CoreFoundation/CoreFoundation.h>
#else
namespace juce::detail
{
// The framework's own message loop step on Linux and Windows.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce::detail
#endif

namespace
{
const char* const writeSeedsFlag = "-write_seeds=";

// The restore posts an editor refresh and the FET start-value check; they run here, between inputs.
void runPostedMessages()
{
#if JUCE_MAC
    while (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.0, true) == kCFRunLoopRunHandledSource)
    {
    }
#else
    while (juce::detail::dispatchNextMessageOnSystemQueue(true))
    {
    }
#endif
}

void writeBlob(const juce::File& folder, const juce::String& name, const juce::MemoryBlock& blob)
{
    folder.getChildFile(name).replaceWithData(blob.getData(), blob.getSize());
}

// States as the processor saves them: new, each factory preset, with both slots and a changed view;
// and two small ones, which mutate far faster than a whole state.
void writeSeeds(const juce::File& folder)
{
    folder.createDirectory();
    writeBlob(folder, "defaults", fuzzcheck::save(*std::make_unique<VorelundAudioProcessor>()));
    for (int preset = 0; preset < numFactoryPresets; ++preset)
    {
        auto processor = std::make_unique<VorelundAudioProcessor>();
        processor->setCurrentProgram(preset + 1);
        writeBlob(folder, "preset-" + juce::String(preset), fuzzcheck::save(*processor));
    }

    auto processor = std::make_unique<VorelundAudioProcessor>();
    processor->prepareToPlay(fuzzcheck::sampleRate, fuzzcheck::largestBlock);
    processor->setCurrentProgram(2);
    processor->storeABSlot(0);
    processor->setCurrentProgram(7);
    processor->storeABSlot(1);
    processor->currentABSlot.store(1);
    processor->lastView.store(3);
    processor->lastFafoTab.store(4);
    processor->wowActive.store(true);
    processor->wowSavedValues.store({1.5f, -2.25f, 0.5f, 0.75f, -0.4f, 2, 3, 1, 2, true, true});
    writeBlob(folder, "slots-and-view", fuzzcheck::save(*processor));

    writeBlob(folder, "small-state",
              wrapXmlText("<Parameters currentABSlot=\"1\" lastFafoTab=\"3\" autoGainDb=\"-3.5\" "
                          "drumsLearnDb=\"-12\"><PARAM id=\"output_gain\" value=\"3\"/>"
                          "<PARAM id=\"band3_type\" value=\"4\"/><PARAM id=\"band3_gain\" value=\"6\"/>"
                          "<Parameters abSlotIndex=\"1\"><PARAM id=\"band0_spectral\" value=\"1\"/>"
                          "</Parameters></Parameters>"));
    writeBlob(folder, "small-legacy",
              wrapXmlText("<Parameters><PARAM id=\"band0_specsel\" value=\"4\"/>"
                          "<PARAM id=\"band2_specref\" value=\"1\"/><PARAM id=\"mcomp_model\" value=\"1\"/>"
                          "<PARAM id=\"band1_freq\" value=\"&#x31;e3\"/></Parameters>"));
}

juce::File* home = nullptr;
juce::ScopedJuceInitialiser_GUI* framework = nullptr;
fuzzcheck::StateRestoreCheck* checker = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // No per-user file of the developer is read or written. The fuzzer ends the process through
    // exit(), which removes the folder again.
    home = new juce::File(juce::File::getSpecialLocation(juce::File::tempDirectory)
                              .getChildFile("vtonic-fuzz-home-" + juce::Uuid().toString()));
    home->createDirectory();
    std::atexit([] { home->deleteRecursively(); });
    setenv("HOME", home->getFullPathName().toRawUTF8(), 1);
    setenv("XDG_CONFIG_HOME", home->getChildFile(".config").getFullPathName().toRawUTF8(), 1);

    // Kept for the whole process; the fuzzer ends it without returning here.
    framework = new juce::ScopedJuceInitialiser_GUI();
    // The shared update timer would reach for the network if a run lasted ten minutes.
    vrl::rel::useMakerUrlForTests("http://127.0.0.1:1/");

    for (int i = 1; i < *argc; ++i)
        if (std::strncmp((*argv)[i], writeSeedsFlag, std::strlen(writeSeedsFlag)) == 0)
        {
            writeSeeds(juce::File::getCurrentWorkingDirectory().getChildFile((*argv)[i] +
                                                                             std::strlen(writeSeedsFlag)));
            std::exit(0);
        }

    checker = new fuzzcheck::StateRestoreCheck();
    runPostedMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto fault = checker->check(data, size);
    runPostedMessages();
    if (!fault.empty())
    {
        std::fprintf(stderr, "state restore: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
