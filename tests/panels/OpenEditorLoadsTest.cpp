#include "PanelFixtures.h"

#include "assistant/AssistantController.h"
#include "engine/bands/BandStyles.h"
#include "panels/AssistantPanel.h"
#include "panels/BandListPanel.h"
#include "panels/FafoScreen.h"
#include "panels/GatePanel.h"
#include "panels/HPLPPanel.h"
#include "panels/InputHarmPanel.h"
#include "panels/strip/BandControlStrip.h"

#include <thread>

using namespace panelfixtures;
using vrl::dsp::BandType;

// An open editor must leave whatever a load brings exactly as it comes: after a state restore, a
// preset, an A/B recall, a calibration or a band removal, every parameter is what it would be with
// the editor closed.
namespace
{
struct Panels
{
    explicit Panels(VorelundAudioProcessor& processor)
        : strip(processor), list(processor), filters(processor), master(processor), gate(processor),
          harmonicsStage(processor), assistant(processor)
    {
        strip.setBounds(0, 0, 1104, 160);
        master.setBounds(0, 0, 1104, 188);
        master.setVisible(true);
        list.setBounds(0, 0, 160, 332);
        filters.setBounds(0, 0, 1104, 160);
        gate.setBounds(0, 0, 1104, 160);
        harmonicsStage.setBounds(0, 0, 1104, 160);
        assistant.setBounds(0, 0, 156, 380);
        assistant.setVisible(true);
        list.bandCount = BandParameters(processor).activeBands();
    }

    // What the timers do in a fifth of a second, also the strip's that only runs while shown.
    void run()
    {
        for (int tick = 0; tick < 4; ++tick)
        {
            pumpMessages(5);
            strip.timerCallback();
            strip.refreshControls();
            list.bandCount = BandParameters(strip.processor).activeBands();
            list.timerCallback();
            filters.timerCallback();
            gate.timerCallback();
            harmonicsStage.timerCallback();
            master.timerCallback();
            master.harmonics.timerCallback();
            assistant.timerCallback();
        }
    }

    BandControlStrip strip;
    BandListPanel list;
    HPLPPanel filters;
    FafoScreen master;
    GatePanel gate;
    InputHarmPanel harmonicsStage;
    AssistantPanel assistant;
};

// A state with something for every rule to take hold of: a DYN band and a SPEC band, Full bands in
// a zone and in the main EQ, zone bands with orders of their own.
juce::MemoryBlock loadedState()
{
    VorelundAudioProcessor source;
    Bands bands(source);
    statefixtures::setPlain(source, ParamIds::activeBands, 6.0f);
    bands.set(BandSlot::dynamicOn, 0, 1.0f);
    bands.set(BandSlot::ratio, 0, 2.5f);
    bands.set(BandSlot::attack, 0, 33.0f);
    bands.set(BandSlot::spectral, 1, 1.0f);
    bands.set(BandSlot::ratio, 1, 7.0f);
    bands.set(BandSlot::routing, 2, (float)BandRouting::main);
    bands.set(BandSlot::type, 2, (float)BandType::full);
    bands.set(BandSlot::routing, 3, (float)BandRouting::pre);
    bands.set(BandSlot::type, 3, (float)BandType::full);
    bands.set(BandSlot::zoneOrder, 3, 9.0f);
    bands.set(BandSlot::routing, 4, (float)BandRouting::post);
    bands.set(BandSlot::zoneOrder, 4, 3.0f);
    bands.set(BandSlot::routing, 5, (float)BandRouting::post);
    bands.set(BandSlot::zoneOrder, 5, 1.0f);
    // A delta kept from when the filter was on, for when it is switched on again.
    statefixtures::setPlain(source, ParamIds::hpDelta, 1.0f);
    // A compressor model of its own with settings of its own.
    statefixtures::setPlain(source, ParamIds::mcompModel, 3.0f);
    statefixtures::setPlain(source, ParamIds::mcompRatio, 3.3f);
    // Harmonics off with its delta on: silent, but as saved.
    statefixtures::setPlain(source, ParamIds::mharmOn, 0.0f);
    statefixtures::setPlain(source, ParamIds::mhDelta, 1.0f);
    // DeBleed on in a state whose DRUMS was never switched on in a window; the input harmonics off
    // with their delta on.
    statefixtures::setPlain(source, ParamIds::mgateDbOn, 1.0f);
    statefixtures::setPlain(source, ParamIds::mgateDbAtk, 40.0f);
    statefixtures::setPlain(source, ParamIds::ihOn, 0.0f);
    statefixtures::setPlain(source, ParamIds::ihDelta, 1.0f);
    return statefixtures::save(source);
}

// The user's history on the open processor: memories filled, bands moved between zones.
void useTheEditor(VorelundAudioProcessor& processor, Panels& panels)
{
    Bands bands(processor);
    statefixtures::setPlain(processor, ParamIds::activeBands, 6.0f);
    panels.run();
    for (int band : {0, 1})
    {
        panels.strip.setBand(band);
        bands.set(BandSlot::ratio, band, 4.0f);
        bands.set(BandSlot::attack, band, 80.0f);
        click(panels.strip.dynButton);
        click(panels.strip.specButton);
        bands.set(BandSlot::ratio, band, 1.5f);
        click(panels.strip.specButton);
        click(panels.strip.dynButton);
        click(panels.strip.dynButton);
    }
    bands.set(BandSlot::routing, 2, (float)BandRouting::pre);
    bands.set(BandSlot::type, 2, (float)BandType::full);
    // Harmonics on with its delta, then the delta off and harmonics left on.
    click(panels.master.harmonics.harmPowerButton);
    panels.run();
    click(panels.master.harmonics.harmDeltaButton);
    panels.run();
    click(panels.master.harmonics.harmDeltaButton);
    panels.run();
    // The compressor used in three models, so that its memory holds settings of each, and WOW on.
    for (const int model : {3, 1, 2})
    {
        panels.master.compressor.compModelBox.setSelectedItemIndex(model, juce::sendNotificationSync);
        panels.run();
        statefixtures::setPlain(processor, ParamIds::mcompRatio, 6.0f + (float)model);
    }
    click(panels.master.harmonics.wowButton);
    panels.run();
    // DRUMS switched on and off by the user; the input harmonics on with their delta.
    click(panels.gate.drumsButton);
    click(panels.gate.drumsButton);
    statefixtures::setPlain(processor, ParamIds::ihOn, 1.0f);
    statefixtures::setPlain(processor, ParamIds::ihDelta, 1.0f);
    panels.run();
    // A finished assistant result on show, its loudness control ready to re-target the limiter.
    auto& assistant = *processor.assistantController;
    assistant.engine = std::make_unique<Assistant::Engine>(48000.0);
    assistant.outcome.ok = true;
    assistant.outcome.params = {{"mlim_on", 1.0f}, {"mlim_thresh", -3.0f}};
    assistant.outcome.limiterCurve = {{-3.0f, -12.0f}, {-6.0f, -9.0f}};
    assistant.settings.targetLufs = -11.0f;
    assistant.state.store(AssistantController::State::done);
    panels.run();
}

struct Pair
{
    VorelundAudioProcessor open, closed;

    Pair()
    {
        open.prepareToPlay(48000.0, 512);
        closed.prepareToPlay(48000.0, 512);
    }

    // The closed processor starts from where the user left the open one.
    void align() { statefixtures::restore(closed, statefixtures::save(open)); }

    void expectSame(const char* what)
    {
        const auto a = allParameters(open), b = allParameters(closed);
        EXPECT_EQ(a, b) << what << ": " << differences(a, b);
    }
};
} // namespace

TEST(OpenEditorLoads, StateRestoreAndPresetsArePlayedAsStored)
{
    const auto state = loadedState();
    for (int shownBand : {0, 1, 2})
    {
        SCOPED_TRACE(shownBand);
        Pair pair;
        Panels panels(pair.open);
        useTheEditor(pair.open, panels);
        panels.strip.setBand(shownBand);
        pair.align();

        statefixtures::restore(pair.open, state);
        statefixtures::restore(pair.closed, state);
        panels.run();
        pair.expectSame("state restore");

        for (int program = 1; program < pair.open.getNumPrograms(); ++program)
        {
            pair.open.setCurrentProgram(program);
            pair.closed.setCurrentProgram(program);
            panels.run();
            pair.expectSame(pair.open.getProgramName(program).toRawUTF8());
            statefixtures::restore(pair.open, state);
            statefixtures::restore(pair.closed, state);
            panels.run();
        }
    }
}

TEST(OpenEditorLoads, SlotRecallIsPlayedAsStored)
{
    Pair pair;
    Panels panels(pair.open);
    statefixtures::restore(pair.open, loadedState());
    panels.run();
    pair.open.storeABSlot(1);
    useTheEditor(pair.open, panels);
    pair.open.storeABSlot(0);
    pair.align();
    pair.closed.storeABSlot(0);
    {
        const juce::ScopedLock lock(pair.open.wholeStateLock);
        pair.closed.abSlots[1] = pair.open.abSlots[1].createCopy();
    }

    for (int slot : {1, 0, 1})
    {
        pair.open.recallABSlot(slot);
        pair.closed.recallABSlot(slot);
        panels.run();
        pair.expectSame(slot == 0 ? "slot A" : "slot B");
    }
}

TEST(OpenEditorLoads, CalibrationAndBandRemovalLeaveNoTrace)
{
    Pair pair;
    Panels panels(pair.open);
    statefixtures::restore(pair.open, loadedState());
    useTheEditor(pair.open, panels);
    pair.align();

    constexpr int vocalChain = 7;
    pair.open.startCalibration(vocalChain);
    pair.closed.startCalibration(vocalChain);
    panels.run();
    pair.expectSame("calibration running");
    pair.open.cancelCalibration();
    pair.closed.cancelCalibration();
    panels.run();
    pair.expectSame("calibration cancelled");

    // A zone band followed by a main band that is Full: removing the first moves both into one slot.
    Bands bands(pair.open);
    bands.set(BandSlot::routing, 1, (float)BandRouting::post);
    bands.set(BandSlot::routing, 2, (float)BandRouting::main);
    bands.set(BandSlot::type, 2, (float)BandType::full);
    for (int removed : {1, 0, 2})
    {
        for (int shown : {removed, removed + 1})
        {
            panels.strip.setBand(shown);
            panels.run();
            pair.align();
            Pair probe; // the removal as a closed editor does it, from the same settings
            statefixtures::restore(probe.closed, statefixtures::save(pair.open));
            pair.open.removeBand(removed);
            probe.closed.removeBand(removed);
            panels.run();
            const auto a = allParameters(pair.open), b = allParameters(probe.closed);
            EXPECT_EQ(a, b) << "removing band " << removed << " while showing " << shown << ": "
                            << differences(a, b);
            pair.open.addBand(BandRouting::post);
            panels.run();
        }
    }
}

TEST(OpenEditorLoads, HostThreadRestoresWhileTheEditorTicks)
{
    Pair pair;
    Panels panels(pair.open);
    useTheEditor(pair.open, panels);
    const auto first = loadedState();
    const auto second = statefixtures::save(pair.open);

    std::atomic<bool> done{false};
    std::thread host(
        [&]
        {
            for (int i = 0; i < 40; ++i)
            {
                statefixtures::restore(pair.open, i % 2 == 0 ? first : second);
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
            statefixtures::restore(pair.open, first);
            done = true;
        });
    while (!done)
        panels.run();
    host.join();
    panels.run();

    statefixtures::restore(pair.closed, first);
    pair.expectSame("after the host's restores");
}
