/*
 * Drives one processor from three threads at once: a host thread saves and restores, an audio
 * thread automates a gain and processes blocks, and the test's own thread edits, works the slots
 * and pumps messages. The host's fixed number of round trips sets the length of the run, and the
 * other two loop until it is done. After both threads are joined, the final state must survive one
 * more save and restore.
 */
#include "StateFixtures.h"

#include "core/ParameterIds.h"

#include <atomic>
#include <thread>

using namespace statefixtures;

// Hosts save and restore on threads of their own while the audio runs and the user edits. Run
// under the thread sanitiser, this shows that no member is touched by two threads unguarded.
TEST(StateConcurrency, SaveAndRestoreOffTheMessageThreadWhileEditingAndProcessing)
{
    VorelundAudioProcessor p;
    p.prepareToPlay(48000.0, 256);
    std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditorIfNeeded());

    setPlain(p, ParamIds::mcompModel, 1.0f);
    setPlain(p, bandFreqId(5), 700.0f);
    const auto otherState = save(p);

    constexpr int roundTrips = 40;
    std::atomic<int> roundTripsDone{0};
    std::atomic<int> blocksDone{0};
    std::atomic<bool> stopAudio{false};

    std::thread host(
        [&]
        {
            juce::MemoryBlock blob;
            for (int i = 0; i < roundTrips; ++i)
            {
                p.getStateInformation(blob);
                p.setStateInformation(blob.getData(), (int)blob.getSize());
                // Each trip restores twice, first the state just saved and then this fixed one.
                // Forty trips therefore make 80 restores, the lower bound checked at the end.
                p.setStateInformation(otherState.getData(), (int)otherState.getSize());
                roundTripsDone.fetch_add(1);
            }
        });

    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 256);
            juce::MidiBuffer midi;
            auto& automated = parameter(p, bandGainId(0));
            for (int i = 0; !stopAudio.load(); ++i)
            {
                // Ramps the normalised value from 0.00 to 0.99 and starts over every 100 blocks,
                // so it stays within 0 to 1.
                automated.setValueNotifyingHost((float)(i % 100) / 100.0f);
                buffer.clear();
                p.processBlock(buffer, midi);
                blocksDone.fetch_add(1);
            }
        });

    int edits = 0;
    while (roundTripsDone.load() < roundTrips)
    {
        setPlain(p, ParamIds::outputGain, (float)(edits % 20 - 10));
        p.wowSavedValues.store({(float)edits, 1.0f, 2.0f, 3.0f, 0.5f, 1, 2, 0, 1, true, false});
        p.wowActive.store(edits % 2 == 0);
        p.lastView.store(edits % 4);
        setLiveTreeProperty(p, StateKeys::drumsLearnDb, -(double)(edits % 50));
        p.storeABSlot(edits % 2);
        p.recallABSlot((edits + 1) % 2);
        p.copyABSlot(edits % 2, (edits + 1) % 2);
        // Lets timers and posted calls of the open editor run in between the edits, while the
        // other threads are still busy.
        pumpMessages(1);
        ++edits;
    }
    // The host is joined first so that audio is still running during its last restore. Setting the
    // flag comes next, since the audio loop would otherwise never end and its join would hang.
    host.join();
    stopAudio.store(true);
    audio.join();
    // The editor goes while its processor still exists, and the pump afterwards runs whatever was
    // left in the queue for it.
    editor.reset();
    pumpMessages(20);

    EXPECT_GT(edits, 0);
    EXPECT_GT(blocksDone.load(), 0);
    EXPECT_GE(p.stateChangeCount.load(), 2 * roundTrips);

    // Whatever interleaving happened, the result is a whole, readable state.
    VorelundAudioProcessor copy;
    restore(copy, save(p));
    for (int i = 0; i < p.getParameters().size(); ++i)
        EXPECT_EQ(copy.getParameters()[i]->getValue(), p.getParameters()[i]->getValue()) << i;
}
