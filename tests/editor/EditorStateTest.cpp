/*
 * Runs each operation on two processors, one with an open window and one without, and compares
 * their parameters afterwards. The operations cover state restore, factory presets, slot recall,
 * band removal and calibration. After each one the messages and the window's timer get time to
 * run, because a wrong write from the window would arrive late. The comparison is exact, so even a
 * rounding step on the way through a control shows up as a difference.
 */
#include "EditorFixture.h"

#include "core/FactoryPresets.h"

using namespace editortest;

// A whole-state change lands the same whether a window is open or not: the window follows what was
// loaded and writes nothing back (it only switches the analyser on, and clears solos and deltas).
namespace
{
// A state with the settings the strip and list have rules for: dynamic and spectral bands with their
// own timings, shelves, a Full zone band, zone bands out of index order.
void shapeRichState(VorelundAudioProcessor& p)
{
    // Must match the number of rows in the table, which become bands 0 to 6. Bands 2 and 6 share a
    // routing with orders 7 and 3, and bands 4 and 5 share another with orders 2 and 1, so sorting
    // by order reverses their index order.
    setPlain(p, ParamIds::activeBands, 7.0f);
    const struct
    {
        int type, routing;
        float order, ratio, attack, release;
        bool dyn, spectral;
    } bands[] = {{2, 1, 0, 3.5f, 2.0f, 40.0f, true, false},    {0, 1, 1, 1.8f, 33.0f, 900.0f, false, true},
                 {4, 0, 7, 6.0f, 0.5f, 12.0f, true, false},    {3, 1, 3, 2.0f, 10.0f, 100.0f, false, false},
                 {1, 2, 2, 4.0f, 80.0f, 1500.0f, true, false}, {5, 2, 1, 9.0f, 150.0f, 3.0f, false, true},
                 {0, 0, 3, 1.2f, 5.0f, 250.0f, true, false}};
    int n = 0;
    for (const auto& b : bands)
    {
        setPlain(p, bandTypeId(n), (float)b.type);
        setPlain(p, bandRoutingId(n), (float)b.routing);
        setPlain(p, bandZoneOrderId(n), b.order);
        setPlain(p, bandRatioId(n), b.ratio);
        setPlain(p, bandAttackId(n), b.attack);
        setPlain(p, bandReleaseId(n), b.release);
        setPlain(p, bandDynOnId(n), b.dyn ? 1.0f : 0.0f);
        setPlain(p, bandSpectralId(n), b.spectral ? 1.0f : 0.0f);
        // With seven bands the style equals the band index, while the model below wraps: bands 5
        // and 6 get models 0 and 1.
        setPlain(p, bandEqStyleId(n), (float)(n % 9));
        setPlain(p, bandCompModelId(n), (float)(n % 5));
        setPlain(p, bandDynMakeupId(n), 1.5f * (float)n);
        // Squares spread the bands out: 80, 320, 720, 1280, 2000, 2880 and 3920 Hz.
        setPlain(p, bandFreqId(n), 80.0f * (float)(n + 1) * (float)(n + 1));
        ++n;
    }
    // Stored as on, since an open window switches the analyser on and would otherwise differ from
    // the closed side.
    setPlain(p, ParamIds::analyzerOn, 1.0f);
}

juce::MemoryBlock savedState(VorelundAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

// Two equally prepared processors that receive the same operations; only one has a window, so any
// difference between them is the window's doing.
struct Pair
{
    VorelundAudioProcessor closed, open;
    std::unique_ptr<VorelundAudioProcessorEditor> window;

    Pair()
    {
        for (auto* p : {&closed, &open})
            p->prepareToPlay(48000.0, 512);
        window.reset(static_cast<VorelundAudioProcessorEditor*>(open.createEditorIfNeeded()));
        // Lets the work of opening finish before the first operation, so it cannot be mistaken for
        // an effect of that operation.
        settle();
    }
    ~Pair()
    {
        open.editorBeingDeleted(window.get());
        window.reset();
    }

    // Posted refreshes, the panels' timers and the window's own tick all get their turn.
    void settle()
    {
        runMessages(250);
        EditorProbe(*window).tick();
        runMessages(100);
    }

    // Calls the operation once per processor and settles once at the end. The operation should
    // touch only the processor it is given and do the same on both calls, or the comparison means
    // nothing.
    template <typename Operation> void both(Operation&& operation)
    {
        operation(closed);
        operation(open);
        settle();
    }

    // Compares normalised values bit for bit in parameter order. At most ten differences are
    // listed, but all are counted: with 13 of them, ten are named and the last check reports 13.
    void expectSame(const char* what)
    {
        const auto& a = closed.getParameters();
        const auto& b = open.getParameters();
        ASSERT_EQ(a.size(), b.size());
        int differences = 0;
        for (int i = 0; i < a.size(); ++i)
        {
            // Gives null for a parameter without an ID; the message then shows its index instead.
            const auto* id = dynamic_cast<juce::AudioProcessorParameterWithID*>(a[i]);
            if (a[i]->getValue() != b[i]->getValue() && differences++ < 10)
                ADD_FAILURE() << what << ": " << (id != nullptr ? id->paramID : juce::String(i)) << " is "
                              << b[i]->getValue() << " with the window open, " << a[i]->getValue()
                              << " without";
        }
        EXPECT_EQ(differences, 0) << what;
    }
};
} // namespace

TEST(EditorState, LoadsWithTheWindowOpenEqualLoadsWithoutIt)
{
    Pair pair;

    VorelundAudioProcessor source;
    source.prepareToPlay(48000.0, 512);
    shapeRichState(source);
    // Saved once from a processor with no window, then loaded into both sides here and again
    // before the slot checks.
    const auto rich = savedState(source);
    pair.both([&](VorelundAudioProcessor& p) { p.setStateInformation(rich.getData(), (int)rich.getSize()); });
    pair.expectSame("state restore");

    // Programs here start at 1: preset index i is program i + 1, as the calibration test below
    // also relies on.
    for (int program = 1; program <= numFactoryPresets; ++program)
    {
        pair.both([&](VorelundAudioProcessor& p) { p.setCurrentProgram(program); });
        pair.expectSame(("preset " + juce::String(program)).toRawUTF8());
    }

    // Slot B holds the rich state, slot A a preset; switching back and forth recalls each.
    pair.both(
        [&](VorelundAudioProcessor& p)
        {
            p.setStateInformation(rich.getData(), (int)rich.getSize());
            p.storeABSlot(1);
            p.setCurrentProgram(3);
            p.storeABSlot(0);
        });
    // Slot 1 is B and slot 0 is A; the sequence covers the switch in both directions and ends on
    // the rich state for the removals.
    for (const int slot : {1, 0, 1})
    {
        pair.both([&](VorelundAudioProcessor& p) { p.recallABSlot(slot); });
        pair.expectSame(("recall of slot " + juce::String(slot)).toRawUTF8());
    }

    pair.both([&](VorelundAudioProcessor& p) { p.removeBand(2); });
    pair.expectSame("band removal");
    pair.both([&](VorelundAudioProcessor& p) { p.removeBand(0); });
    pair.expectSame("removal of the selected band");
}

TEST(EditorState, CalibrationRestoresWithTheWindowOpenEqualWithoutIt)
{
    Pair pair;
    // Starts at -1 so that a preset list without a calibration target stops the test instead of
    // calibrating preset 0.
    int vocal = -1;
    for (int i = 0; i < numFactoryPresets; ++i)
        if (presetCalibrationTargetDb(i) > noCalibrationBelowDb)
            vocal = i;
    ASSERT_GE(vocal, 0);
    pair.both([&](VorelundAudioProcessor& p) { p.setCurrentProgram(vocal + 1); });
    // Takes the preset index, whereas setCurrentProgram() above takes the program number, which is
    // one higher.
    pair.both([&](VorelundAudioProcessor& p) { p.startCalibration(vocal); });
    pair.expectSame("calibration start");
    pair.both([&](VorelundAudioProcessor& p) { p.cancelCalibration(); });
    pair.expectSame("calibration cancel");
}
