/*
 * Drives a real BandControlStrip on a real processor and checks both directions of its binding:
 * which parameters a gesture writes, and what the controls show after parameters change. Tests set
 * parameters through the bands helper, then refresh or tick the strip themselves so that it
 * catches up at a known moment. Some rules carry state from step to step, such as remembered
 * ratios and the routing last seen, so the order inside a test matters.
 */
#include "PanelFixtures.h"

#include "engine/bands/BandStyles.h"
#include "panels/strip/BandControlStrip.h"

using namespace panelfixtures;
using vrl::dsp::BandType;

namespace
{
struct StripFixture : ::testing::Test
{
    VorelundAudioProcessor processor;
    Bands bands{processor};
    // Declared after the processor so that it is destroyed first, while the processor it was built
    // on still exists.
    std::unique_ptr<BandControlStrip> strip;

    void SetUp() override { strip = makeStrip(); }

    std::unique_ptr<BandControlStrip> makeStrip()
    {
        auto made = std::make_unique<BandControlStrip>(processor);
        // The mouse helpers aim inside the controls, so the strip needs a size first;
        // LayoutAtTheUsualSize relies on this one.
        made->setBounds(0, 0, 1104, 160);
        return made;
    }

    void show(int band)
    {
        strip->setBand(band);
        strip->refreshControls();
    }

    // Both arguments are plain ints, so a swapped pair would still compile: slot first, then band.
    float value(int slot, int band) const { return bands.get(slot, band); }
};
} // namespace

TEST_F(StripFixture, BindingAnyBandWritesNothing)
{
    // Bands of every kind the binding treats apart: notch, Full in a zone and in the main EQ, Auto-Q.
    bands.set(BandSlot::type, 1, (float)BandType::notch);
    bands.set(BandSlot::type, 2, (float)BandType::full);
    bands.set(BandSlot::routing, 2, (float)BandRouting::pre);
    bands.set(BandSlot::type, 4, (float)BandType::full);
    bands.set(BandSlot::type, 5, (float)BandType::autoQ);
    bands.set(BandSlot::gain, 5, 9.0f);
    bands.set(BandSlot::dynamicOn, 6, 1.0f);
    bands.set(BandSlot::spectral, 7, 1.0f);
    // Band 8 is soloed and switched off at once, a pair the On button would not leave; showing it
    // must not apply that click rule.
    bands.set(BandSlot::solo, 8, 1.0f);
    bands.set(BandSlot::enabled, 8, 0.0f);
    const auto before = allParameters(processor);

    // Band 21 lies beyond the active bands, and the closing 1, 0 binds bands that were already
    // shown once.
    for (int band : {0, 1, 2, 3, 4, 5, 6, 7, 8, 21, 1, 0})
    {
        show(band);
        strip->timerCallback();
    }
    auto second = makeStrip();
    pumpMessages(120);
    EXPECT_EQ(allParameters(processor), before) << differences(allParameters(processor), before);

    // A Std band that is Full by other means is listed as a Bell without being changed.
    show(4);
    // Menu ids are the type plus one because a ComboBox reserves id 0 for no selection.
    EXPECT_EQ(strip->typeBox.getSelectedId(), BandType::bell + 1);
    EXPECT_FALSE(strip->typeBox.isItemEnabled(BandType::full + 1));
    // Band 2 sits in the pre zone, where Full can be picked; band 4 is in the main EQ, where the
    // item is disabled.
    show(2);
    EXPECT_EQ(strip->typeBox.getSelectedId(), BandType::full + 1);
    EXPECT_TRUE(strip->typeBox.isItemEnabled(BandType::full + 1));

    // Picking the Bell it is listed as makes it one.
    show(4);
    StyleComboBox::applyMenuResult(&strip->typeBox, BandType::bell + 1);
    EXPECT_EQ(value(BandSlot::type, 4), (float)BandType::bell);
}

TEST_F(StripFixture, SelectingTheShownBandDoesNotRebind)
{
    show(2);
    // Without a notification the knob leaves its parameter, 3000 Hz for band 2, and nothing is
    // written; the odd position then reveals any rebinding.
    strip->freqKnob.setValue(5000.0, juce::dontSendNotification);
    strip->setBand(2);
    EXPECT_EQ(strip->freqKnob.getValue(), 5000.0); // a rebinding would have shown the parameter again
    strip->setBand(3);
    EXPECT_NEAR(strip->freqKnob.getValue(), 10000.0, 0.5);
}

TEST_F(StripFixture, KnobsWriteTheShownBandAndIgnoreNotANumber)
{
    show(1);
    const float gainBefore = value(BandSlot::gain, 1);
    drag(strip->gainKnob, strip->gainKnob.getLocalBounds().getCentre().toFloat(), -40.0f);
    const float coarse = value(BandSlot::gain, 1) - gainBefore;
    EXPECT_GT(coarse, 0.5f);

    // Back to 0 so that the next reading is the drag's own: 36 dB of range times 0.1 times 40 /
    // 200 gives 0.72 dB.
    bands.set(BandSlot::gain, 1, 0.0f);
    drag(strip->gainKnob, strip->gainKnob.getLocalBounds().getCentre().toFloat(), -40.0f,
         juce::ModifierKeys::shiftModifier);
    EXPECT_NEAR(value(BandSlot::gain, 1), 36.0f * 0.1f * 40.0f / 200.0f,
                0.06f); // a tenth of the range per 200 px

    bands.set(BandSlot::gain, 1, 0.0f);
    wheel(strip->gainKnob, 0.2f);
    EXPECT_GT(value(BandSlot::gain, 1), 0.0f);
    EXPECT_EQ(value(BandSlot::gain, 0), 0.0f);

    // 3 dB lies away from 0 and from the range ends, so a not-a-number taken as zero or clamped
    // would be noticed.
    bands.set(BandSlot::gain, 1, 3.0f);
    for (const auto* text : {"nan", "-nan", "NaN dB"})
    {
        typeInto(strip->gainKnob, text);
        EXPECT_FLOAT_EQ(value(BandSlot::gain, 1), 3.0f) << text;
    }
    // Infinity is clamped to the top of the range, 18 dB, unlike nan, which is dropped.
    typeInto(strip->gainKnob, "inf");
    EXPECT_FLOAT_EQ(value(BandSlot::gain, 1), 18.0f);
    typeInto(strip->freqKnob, "2500");
    EXPECT_NEAR(value(BandSlot::frequency, 1), 2500.0f, 0.05f);
}

TEST_F(StripFixture, NotchWidthRunsOnItsOwnScale)
{
    bands.set(BandSlot::type, 1, (float)BandType::notch);
    show(1);
    ASSERT_TRUE(strip->qKnobInNotchMode());
    // The knob shows 10 + (Q - 0.1) / 9.9 * 30: for Q 5.05 that is 4.95 / 9.9, half the range, so
    // 25.
    for (const auto& [q, shown] : {std::pair{0.1f, 10.0}, std::pair{5.05f, 25.0}, std::pair{10.0f, 40.0}})
    {
        bands.set(BandSlot::q, 1, q);
        strip->refreshControls();
        EXPECT_NEAR(strip->qKnob.getValue(), shown, 0.051) << q;
    }
    EXPECT_EQ(strip->qKnob.getTextFromValue(strip->qKnob.getValue()), "40.0");

    // The synchronous notification makes the write happen before the next line reads the
    // parameter.
    strip->qKnob.setValue(25.0, juce::sendNotificationSync);
    EXPECT_NEAR(value(BandSlot::q, 1), 5.05f, 0.006f);
    // Text without a number ends at the lower limit 10, hence Q 0.1, whereas nan below keeps the
    // 30 typed before it.
    typeInto(strip->qKnob, "wide");
    EXPECT_EQ(strip->qKnob.getValue(), 10.0);
    EXPECT_NEAR(value(BandSlot::q, 1), 0.1f, 1e-4f);
    typeInto(strip->qKnob, "30");
    typeInto(strip->qKnob, "nan");
    EXPECT_EQ(strip->qKnob.getValue(), 30.0);
    const float q = value(BandSlot::q, 1);
    // In notch mode a double click resets nothing: Q stays at 0.1 + 20 / 30 * 9.9 = 6.7.
    doubleClick(strip->qKnob);
    EXPECT_EQ(value(BandSlot::q, 1), q);

    // Leaving the notch type gives the knob back its parameter.
    bands.set(BandSlot::type, 1, (float)BandType::bell);
    // No refresh comes in between: the strip follows the type change itself, and the knob shows
    // the stored Q of 6.7 again.
    EXPECT_FALSE(strip->qKnobInNotchMode());
    EXPECT_NEAR(strip->qKnob.getValue(), q, 0.01);
}

TEST_F(StripFixture, PickedShelfTypeIsTheOnlyOneOfItsKind)
{
    bands.set(BandSlot::type, 12, (float)BandType::highShelf); // beyond the active bands
    show(5);
    // Band 3 is a high shelf by default, so together with slot 12 two other bands must give way
    // and become Bells.
    StyleComboBox::applyMenuResult(&strip->typeBox, BandType::highShelf + 1);
    EXPECT_EQ(value(BandSlot::type, 5), (float)BandType::highShelf);
    EXPECT_EQ(value(BandSlot::typeOverride, 5), 1.0f);
    EXPECT_EQ(value(BandSlot::type, 3), (float)BandType::bell);
    EXPECT_EQ(value(BandSlot::type, 12), (float)BandType::bell);

    // Picking the type shown again still counts as the user's choice.
    show(0);
    // Band 0 is already a low shelf, and a ComboBox stays silent when its id does not change, so
    // the pick has to be handled from the menu result.
    StyleComboBox::applyMenuResult(&strip->typeBox, BandType::lowShelf + 1);
    EXPECT_EQ(value(BandSlot::typeOverride, 0), 1.0f);
    EXPECT_EQ(value(BandSlot::type, 5), (float)BandType::highShelf);
}

TEST_F(StripFixture, CleanCharacterResetsTheBand)
{
    show(0);
    bands.set(BandSlot::type, 0, (float)BandType::bell);
    bands.set(BandSlot::q, 0, 4.0f);
    bands.set(BandSlot::qOverride, 0, 1.0f);
    StyleComboBox::applyMenuResult(&strip->characterBox, 3); // British
    EXPECT_EQ(value(BandSlot::eqStyle, 0), 3.0f);
    EXPECT_EQ(value(BandSlot::type, 0), (float)BandType::bell);
    StyleComboBox::applyMenuResult(&strip->characterBox, 1); // Clean
    EXPECT_EQ(value(BandSlot::eqStyle, 0), 1.0f);
    EXPECT_EQ(value(BandSlot::type, 0), (float)BandType::lowShelf);
    EXPECT_NEAR(value(BandSlot::q, 0), 0.707f, 0.005f);
    EXPECT_EQ(value(BandSlot::qOverride, 0), 0.0f);
}

TEST_F(StripFixture, CharacterShowsTheStyleInForce)
{
    show(1);
    // Global styles count from 0, band styles from 1, with 0 meaning that the band follows the
    // global one. So 3 is American here and British on a band.
    statefixtures::setPlain(processor, ParamIds::globalEqStyle, 3.0f); // American
    strip->refreshControls();
    EXPECT_EQ(strip->characterBox.getText(), "American");
    bands.set(BandSlot::eqStyle, 1, 2.0f); // the band's own: Tube
    strip->refreshControls();
    EXPECT_EQ(strip->characterBox.getText(), "Tube");
}

// SPEC and DYN share one ratio parameter per band, so each mode's value must be stored when the
// other takes over and put back on return.
TEST_F(StripFixture, SpecAndDynClicksExcludeEachOtherAndKeepTheirDynamics)
{
    show(0);
    bands.set(BandSlot::ratio, 0, 4.0f);
    click(strip->dynButton);
    EXPECT_EQ(value(BandSlot::dynamicOn, 0), 1.0f);
    EXPECT_NEAR(value(BandSlot::ratio, 0), 4.0f, 1e-3f); // the first DYN use changes nothing

    click(strip->specButton);
    EXPECT_EQ(value(BandSlot::spectral, 0), 1.0f);
    EXPECT_EQ(value(BandSlot::dynamicOn, 0), 0.0f);
    bands.set(BandSlot::ratio, 0, 1.5f);

    click(strip->dynButton);
    EXPECT_EQ(value(BandSlot::spectral, 0), 0.0f);
    EXPECT_NEAR(value(BandSlot::ratio, 0), 4.0f, 1e-3f);
    click(strip->specButton);
    EXPECT_NEAR(value(BandSlot::ratio, 0), 1.5f, 1e-3f);
}

// The exchange belongs to button clicks. Changes from elsewhere only move the buttons, otherwise
// the rule would overwrite values that automation has just set.
TEST_F(StripFixture, OutsideChangesOfSpecAndDynRunNoRule)
{
    show(0);
    bands.set(BandSlot::ratio, 0, 4.0f);
    click(strip->dynButton);
    click(strip->specButton); // DYN's ratio 4 is now remembered
    bands.set(BandSlot::ratio, 0, 1.5f);

    // Automation or another panel switches DYN on: the remembered ratio is not brought back, and
    // SPEC is left as it is.
    bands.set(BandSlot::dynamicOn, 0, 1.0f);
    EXPECT_TRUE(strip->dynButton.getToggleState());
    EXPECT_EQ(value(BandSlot::spectral, 0), 1.0f);
    EXPECT_NEAR(value(BandSlot::ratio, 0), 1.5f, 1e-3f);
}

TEST_F(StripFixture, RemovedBandLeavesNoMemoryBehind)
{
    show(1);
    bands.set(BandSlot::ratio, 1, 8.0f);
    click(strip->dynButton);
    click(strip->dynButton); // band 1 remembers ratio 8
    processor.removeBand(1);
    // Removing and adding leaves the band count as it was, so comparing counts alone would miss
    // that the slots have shifted.
    processor.addBand(BandRouting::main);
    strip->timerCallback();

    // Slot 1 now holds what was band 2; its first DYN use must not bring band 1's ratio.
    const float ratio = value(BandSlot::ratio, 1);
    click(strip->dynButton);
    EXPECT_EQ(value(BandSlot::ratio, 1), ratio);
}

TEST_F(StripFixture, SwitchingABandOffEndsItsSolo)
{
    show(2);
    click(strip->soloButton);
    ASSERT_EQ(value(BandSlot::solo, 2), 1.0f);
    click(strip->onButton);
    EXPECT_EQ(value(BandSlot::enabled, 2), 0.0f);
    EXPECT_EQ(value(BandSlot::solo, 2), 0.0f);
    strip->refreshControls();
    EXPECT_EQ(strip->onButton.getButtonText(), "OFF");
    EXPECT_FALSE(strip->soloButton.isEnabled());
    click(strip->soloButton);
    EXPECT_EQ(value(BandSlot::solo, 2), 0.0f);
}

TEST_F(StripFixture, AutoQStaysAutomaticUntilTheUserTakesIt)
{
    bands.set(BandSlot::type, 1, (float)BandType::autoQ);
    show(1);
    // The automatic Q follows the gain: 0.8 at 0 dB, 5 at +18 and 8 at -18. The faded knob tells
    // that the value is automatic.
    for (const auto& [gain, q] : {std::pair{0.0f, 0.8}, std::pair{18.0f, 5.0}, std::pair{-18.0f, 8.0}})
    {
        bands.set(BandSlot::gain, 1, gain);
        strip->refreshControls();
        EXPECT_NEAR(strip->qKnob.getValue(), q, 0.011) << gain;
        EXPECT_NEAR(strip->qKnob.getAlpha(), 0.45f, 0.01f);
    }
    EXPECT_NEAR(value(BandSlot::q, 1), 0.5f, 1e-4f); // shown, not written

    drag(strip->qKnob, strip->qKnob.getLocalBounds().getCentre().toFloat(), -30.0f);
    EXPECT_EQ(value(BandSlot::qOverride, 1), 1.0f);
    strip->refreshControls();
    EXPECT_NEAR(strip->qKnob.getAlpha(), 1.0f, 0.01f);

    // A double click hands Q back to the automatic. Unlike the display in the loop, this writes
    // the parameter, using the last gain set, -18 dB, which gives about 8.
    doubleClick(strip->qKnob);
    EXPECT_EQ(value(BandSlot::qOverride, 1), 0.0f);
    EXPECT_NEAR(value(BandSlot::q, 1), autoQ(-18.0f), 0.01f);
}

TEST_F(StripFixture, ControlsFollowTheTypeAndTheSections)
{
    // The first four fields are set on the band; the last three are what the controls must then
    // show.
    struct Case
    {
        int type, routing;
        bool dyn, boost;
        bool gainEnabled, makeupEnabled, modelShown;
    };
    // A Bell gets makeup only with DYN on and a notch not even then, while a Full band has makeup
    // but neither gain nor Q. The model box appears for Full without Boost.
    const Case cases[] = {
        {BandType::bell, BandRouting::main, false, false, true, false, false},
        {BandType::bell, BandRouting::main, true, false, true, true, false},
        {BandType::notch, BandRouting::main, true, false, true, false, false},
        {BandType::full, BandRouting::pre, false, false, false, true, true},
        {BandType::full, BandRouting::post, true, true, false, true, false},
    };
    show(1);
    for (const auto& c : cases)
    {
        // Routing goes first so that Full is never set on a band that is still in the main EQ.
        bands.set(BandSlot::routing, 1, (float)c.routing);
        bands.set(BandSlot::type, 1, (float)c.type);
        bands.set(BandSlot::dynamicOn, 1, c.dyn ? 1.0f : 0.0f);
        bands.set(BandSlot::dynBoost, 1, c.boost ? 1.0f : 0.0f);
        strip->timerCallback();
        strip->refreshControls();
        const auto where = juce::String(c.type) + "/" + juce::String((int)c.dyn) + juce::String((int)c.boost);
        EXPECT_EQ(strip->gainKnob.isEnabled(), c.gainEnabled) << where;
        EXPECT_EQ(strip->qKnob.isEnabled(), c.gainEnabled) << where;
        EXPECT_NEAR(strip->gainKnob.getAlpha(), c.gainEnabled ? 1.0f : 0.25f, 0.01f) << where;
        EXPECT_EQ(strip->makeupKnob.isEnabled(), c.makeupEnabled) << where;
        EXPECT_EQ(strip->compModelBox.isVisible(), c.modelShown) << where;
        EXPECT_EQ(strip->boostButton.isVisible(), !c.modelShown) << where;
        EXPECT_EQ(strip->threshKnob.isEnabled(), c.dyn) << where;
        EXPECT_TRUE(strip->boostButton.isEnabled()) << where; // dimmed only
        EXPECT_EQ(strip->compButton.getToggleState(), !c.boost) << where;
    }
    EXPECT_EQ(strip->gainKnob.getTooltip(), "Gain (dB)");
    bands.set(BandSlot::type, 1, (float)BandType::notch);
    strip->refreshControls();
    EXPECT_EQ(strip->gainKnob.getTooltip(), "Notch Depth (dB)");
    EXPECT_EQ(strip->qKnob.getTooltip(), "Notch Width Q 10-40");
}

TEST_F(StripFixture, ZoneBandMovedToTheMainEqStopsBeingFull)
{
    bands.set(BandSlot::routing, 1, (float)BandRouting::post);
    bands.set(BandSlot::type, 1, (float)BandType::full);
    show(1);
    // This tick lets the strip see the band inside the zone; the move seen afterwards is what
    // turns Full into Bell. A main EQ band already Full when first shown is left alone, as
    // BindingAnyBandWritesNothing requires.
    strip->timerCallback();
    bands.set(BandSlot::routing, 1, (float)BandRouting::main); // automation, not a load
    strip->timerCallback();
    EXPECT_EQ(value(BandSlot::type, 1), (float)BandType::bell);
    EXPECT_FALSE(strip->typeBox.isItemEnabled(BandType::full + 1));
}

TEST_F(StripFixture, TargetsAndCompButtonsSetTheirParameters)
{
    show(3);
    click(strip->mixTargetButton); // the targets work only while SPEC is on
    EXPECT_EQ(value(BandSlot::specTarget, 3), 0.0f);
    click(strip->specButton);
    strip->refreshControls();
    // specTarget holds 0 for none, 1 for mix and 2 for vocal; clicking the target already chosen
    // clears it.
    click(strip->mixTargetButton);
    EXPECT_EQ(value(BandSlot::specTarget, 3), 1.0f);
    click(strip->mixTargetButton);
    EXPECT_EQ(value(BandSlot::specTarget, 3), 0.0f);
    click(strip->mixTargetButton);
    click(strip->vocalTargetButton);
    EXPECT_EQ(value(BandSlot::specTarget, 3), 2.0f);
    strip->refreshControls();
    EXPECT_TRUE(strip->vocalTargetButton.getToggleState());
    EXPECT_FALSE(strip->mixTargetButton.getToggleState());

    // Boost and Comp write 1 and 0 to the same parameter, so choosing one always ends the other.
    click(strip->boostButton);
    EXPECT_EQ(value(BandSlot::dynBoost, 3), 1.0f);
    click(strip->compButton);
    EXPECT_EQ(value(BandSlot::dynBoost, 3), 0.0f);
}

TEST_F(StripFixture, LayoutAtTheUsualSize)
{
    EXPECT_EQ(strip->freqKnob.getBounds(), juce::Rectangle<int>(163, 34, 62, 78));
    EXPECT_EQ(strip->qKnob.getX(), 287);
    EXPECT_EQ(strip->specButton.getBounds(), juce::Rectangle<int>(356, 41, 82, 25));
    EXPECT_EQ(strip->specDensityKnob.getX(), 627);
    EXPECT_EQ(strip->dynButton.getX(), 696);
    EXPECT_EQ(strip->boostButton.getX(), 743);
    EXPECT_EQ(strip->makeupKnob.getRight(), 1101);
    EXPECT_EQ(strip->typeBox.getBounds(), juce::Rectangle<int>(44, 34, 100, 20));
    EXPECT_FALSE(strip->zoneBox.isVisible());

    strip->setSize(700, 80);
    // Whole-number division: 74 / 3 is 24, less 1 gives 23 pixels.
    EXPECT_EQ(strip->onButton.getHeight(), (80 - 6) / 3 - 1);
    EXPECT_EQ(strip->freqKnob.getWidth(), 36);
    const auto image = strip->createComponentSnapshot(strip->getLocalBounds());
    EXPECT_EQ(image.getWidth(), 700);
}

// The tooltip window shows the tip of the component under the mouse: over a knob's value box that is
// the box, which must carry the knob's tip, also after the timer has changed it for a notch.
TEST_F(StripFixture, KnobTooltipsShowOverTheKnobAndItsValue)
{
    // Finds the deepest component at a point given relative to the control, as the mouse would,
    // and asks that one for its tip.
    const auto tipAt = [this](const juce::Component& control, juce::Point<int> local)
    {
        auto* under = strip->getComponentAt(control.getBounds().getTopLeft() + local);
        auto* client = dynamic_cast<juce::TooltipClient*>(under);
        return client == nullptr ? juce::String("(none)") : client->getTooltip();
    };
    const auto expectTip = [&](const juce::Slider& knob, const juce::String& tip)
    {
        EXPECT_EQ(tipAt(knob, {knob.getWidth() / 2, 20}), tip);
        EXPECT_EQ(tipAt(knob, {knob.getWidth() / 2, knob.getHeight() - 5}), tip) << "over the value";
    };

    // getComponentAt finds nothing in a component that is not visible, and a new component starts
    // out invisible.
    strip->setVisible(true);
    show(1);
    expectTip(strip->freqKnob, "Frequency");
    expectTip(strip->gainKnob, "Gain (dB)");
    expectTip(strip->qKnob, "Q / Bandwidth");
    expectTip(strip->specDepthKnob, "Most SPEC may cut at any frequency (dB)");
    expectTip(strip->makeupKnob, "Makeup gain for a Full-band comp (dB)");

    EXPECT_EQ(tipAt(strip->characterBox, {30, 10}), "EQ character for this band");
    EXPECT_EQ(tipAt(strip->mixTargetButton, {40, 10}),
              "SPEC compares the spectrum with the Tonal Balance target picked in the main menu");

    bands.set(BandSlot::type, 1, (float)BandType::notch);
    strip->refreshControls();
    expectTip(strip->gainKnob, "Notch Depth (dB)");
    expectTip(strip->qKnob, "Notch Width Q 10-40");
}
