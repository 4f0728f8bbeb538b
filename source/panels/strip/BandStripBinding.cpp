/*
 * Binds the strip's controls to the selected band's parameters and keeps what they show in line
 * with them. rebuildAttachments replaces the whole set of bindings, and the rebuilding flag holds
 * the type and zone handlers back meanwhile. After that each 50 ms step drops outdated memories,
 * applies the routing rule and, while the strip is shown, refreshes the controls. The Q knob has
 * two modes: for a notch it has a scale of its own and writes the parameter itself, for other
 * types it is attached like the other knobs. Values set just for display are set without
 * notification, so that showing a band does not write to it.
 */
#include "panels/strip/BandControlStrip.h"
#include "panels/strip/BandStripAttachments.h"

#include "engine/bands/BandStyles.h"
#include "engine/bands/SpectralBalancer.h"
#include "panels/Showing.h"
#include "panels/TypedNumbers.h"
#include "ui/UiColours.h"

using vrl::dsp::BandType;
using SpecTarget = SpectralBalancer::Target;

namespace
{
// Three opacities with three meanings: a section that is switched off, a control that a Full band
// cannot use, and a value or type that is chosen automatically.
constexpr float dimmed = 0.3f, faint = 0.25f, automatic = 0.45f;
constexpr int blinkTicks = 20; // one phase lasts a second
} // namespace

void BandControlStrip::installCallbacks()
{
    // The framework's attachments announce every change of a bound parameter as a change of the
    // control, so these handlers only re-show; writes come from the picks and clicks below. They read
    // the new value from the control: the parameter's cached value follows only after its attachments.
    typeBox.onChange = [this]
    {
        // Binding announces the new band's type through this handler; acting on it would rebind Q
        // in the middle of a rebuild that does so itself.
        if (rebuilding)
            return;
        bindQ(typeBox.getSelectedItemIndex() == BandType::notch);
        repaint();
    };
    typeBox.onStyleChosen = [this] { typeChosen(); };
    zoneBox.onChange = [this]
    {
        if (rebuilding)
            return;
        // The zone decides whether Full can be picked, so the list is filled again for the new
        // one.
        fillTypeCombo();
        repaint();
    };
    characterBox.onStyleChosen = [this] { characterChosen(); };

    qKnob.onUserChange = [this]
    {
        // While Q is automatic, refreshControls moves the knob back to the computed value once the
        // mouse is released. The override marks the Q as set by hand.
        if (vrl::strip::hasAutomaticQ(bands, selectedBand, globalStyleIndex()))
            bands.write(BandSlot::qOverride, selectedBand, 1.0f);
    };
    qKnob.onDoubleClick = [this]
    {
        const int type = bandType();
        // Two kinds of band can return to an automatic Q: one of type Auto-Q, and a bell whose
        // style in force, its own or the global one, is Auto-Q.
        const bool automaticKind =
            type == BandType::autoQ ||
            (type == BandType::bell &&
             vrl::strip::styleInForce(bands, selectedBand, globalStyleIndex()) == vrl::dsp::EqStyle::autoQ);
        if (!automaticKind || !bands.isOn(BandSlot::qOverride, selectedBand))
            return false;
        // Besides withdrawing the override, the Q computed from the gain is written, so the
        // parameter holds the automatic value and not the last one set by hand.
        bands.write(BandSlot::qOverride, selectedBand, 0.0f);
        bands.write(BandSlot::q, selectedBand,
                    std::clamp(autoQ(bands.value(BandSlot::gain, selectedBand)), 0.1f, 10.0f));
        return true;
    };

    const auto toggleTarget = [this](SpecTarget target)
    {
        // A click on the target in force switches it off, a click on the other one replaces it:
        // with mix in force, MIX TARGET writes off and VOCAL TARGET writes vocal.
        const int current = bands.index(BandSlot::specTarget, selectedBand);
        bands.write(BandSlot::specTarget, selectedBand,
                    (float)(current == (int)target ? SpecTarget::off : target));
    };
    // Each handler keeps its own copy of the lambda, since the local one ends with this function.
    mixTargetButton.onClick = [toggleTarget] { toggleTarget(SpecTarget::mix); };
    vocalTargetButton.onClick = [toggleTarget] { toggleTarget(SpecTarget::vocal); };
    compButton.onClick = [this] { bands.write(BandSlot::dynBoost, selectedBand, 0.0f); };
    compModelBox.onChange = [this]
    {
        if (rebuilding || attachPending)
            return;
    };
}

void BandControlStrip::releaseAttachments()
{
    attachments.reset();
}

void BandControlStrip::setBand(int band)
{
    // Choosing the bound band again keeps its bindings; a strip without bindings goes on and
    // builds them.
    if (band == selectedBand && isBound())
        return;
    selectedBand = std::clamp(band, 0, BandParameters::numBands - 1);
    rebuildAttachments();
    repaint();
}

void BandControlStrip::rebuildAttachments()
{
    const juce::ScopedValueSetter<bool> binding(rebuilding, true);
    // The old bindings go before any new one is made. If both listened to a control, moving it to
    // the new band's value would also write that value into the old band.
    releaseAttachments();
    attachments = std::make_unique<Attachments>();
    auto& a = *attachments;
    const int band = selectedBand;

    const auto bc = bandColours[(size_t)(band % 22)];
    // The solo button is left out, as refreshControls sets its colours for the blink.
    for (auto* button : {&specButton, &mixTargetButton, &vocalTargetButton, &dynButton, &boostButton,
                         &compButton, &sidechainButton, &onButton})
    {
        button->setColour(juce::TextButton::buttonOnColourId, bc.withAlpha((juce::uint8)0x40));
        button->setColour(juce::TextButton::textColourOnId, bc);
        button->setColour(juce::TextButton::textColourOffId, bc.withAlpha((juce::uint8)0x80));
        button->repaint();
    }
    for (auto* knob : {&freqKnob, &gainKnob, &qKnob, &specDepthKnob, &specSharpKnob, &specSelKnob,
                       &specDensityKnob, &threshKnob, &ratioKnob, &attackKnob, &releaseKnob, &makeupKnob})
    {
        knob->setColour(juce::Slider::rotarySliderFillColourId, bc);
        knob->setColour(juce::Slider::thumbColourId, bc);
    }

    const auto slider = [this, band](std::unique_ptr<Attachments::Slider>& target, int slot, FineSlider& knob)
    {
        // Making a slider attachment replaces the knob's range and text conversions, so
        // keepValueOnNotANumber has to come after it.
        target = std::make_unique<Attachments::Slider>(apvts, bands.id(slot, band), knob);
        keepValueOnNotANumber(knob);
    };
    const auto button =
        [this, band](std::unique_ptr<Attachments::Button>& target, int slot, juce::Button& control)
    { target = std::make_unique<Attachments::Button>(apvts, bands.id(slot, band), control); };
    const auto combo =
        [this, band](std::unique_ptr<Attachments::Combo>& target, int slot, juce::ComboBox& box)
    { target = std::make_unique<Attachments::Combo>(apvts, bands.id(slot, band), box); };
    const auto userClick = [this, band](std::unique_ptr<UserClickButtonAttachment>& target, int slot,
                                        juce::Button& control, std::function<void(bool)> rule)
    {
        // Without a parameter the button stays unbound and its rule does not run.
        if (auto* parameter = bands.parameter(slot, band))
            target = std::make_unique<UserClickButtonAttachment>(*parameter, control, std::move(rule));
    };

    userClick(a.enabled, BandSlot::enabled, onButton, [this](bool nowOn) { onClicked(nowOn); });
    button(a.solo, BandSlot::solo, soloButton);
    button(a.sidechain, BandSlot::sidechain, sidechainButton);
    slider(a.frequency, BandSlot::frequency, freqKnob);
    slider(a.gain, BandSlot::gain, gainKnob);
    // The type is read from the parameter here, because the type box is bound in the next step and
    // still shows the previous band's type.
    bindQ(bandType() == BandType::notch);
    combo(a.type, BandSlot::type, typeBox);
    combo(a.msMode, BandSlot::msMode, msBox);
    selectCharacterItem();
    combo(a.routing, BandSlot::routing, zoneBox);
    // The list depends on the zone box, which shows this band's routing just from the line above
    // on, so it is filled again here.
    fillTypeCombo();
    userClick(a.spectral, BandSlot::spectral, specButton, [this](bool nowOn) { specClicked(nowOn); });
    slider(a.specDepth, BandSlot::specDepth, specDepthKnob);
    slider(a.specSharp, BandSlot::specSharpness, specSharpKnob);
    slider(a.specSel, BandSlot::specSelectivity, specSelKnob);
    slider(a.specDensity, BandSlot::spectDensity, specDensityKnob);
    userClick(a.dynamicOn, BandSlot::dynamicOn, dynButton, [this](bool nowOn) { dynClicked(nowOn); });
    button(a.dynBoost, BandSlot::dynBoost, boostButton);

    const bool boost = bands.isOn(BandSlot::dynBoost, band);
    boostButton.setToggleState(boost, juce::dontSendNotification);
    // COMP has no binding of its own and is set by hand as the opposite of BOOST.
    compButton.setToggleState(!boost, juce::dontSendNotification);
    lastBoost = boost;

    attachPending = true;
    combo(a.compModel, BandSlot::compModel, compModelBox);
    // The strip may be deleted before this message is delivered; the safe pointer is then null and
    // nothing is touched.
    juce::MessageManager::callAsync(
        [strip = juce::Component::SafePointer<BandControlStrip>(this)]
        {
            if (strip != nullptr)
                strip->attachPending = false;
        });

    slider(a.threshold, BandSlot::threshold, threshKnob);
    slider(a.ratio, BandSlot::ratio, ratioKnob);
    slider(a.attack, BandSlot::attack, attackKnob);
    slider(a.release, BandSlot::release, releaseKnob);
    slider(a.makeup, BandSlot::dynMakeup, makeupKnob);

    // What the band holds now is where its own changes start from.
    lastEnabled = onButton.getToggleState();
    onButton.setButtonText(lastEnabled ? "ON" : "OFF");
    // Without taking these over, going from a Pre band to a main one would look like a change of
    // routing, and followRouting would turn a Full band into a bell just because it was selected.
    seenRouting = bands.index(BandSlot::routing, band);
    seenGeneration = stateWatcher.stateGeneration();
    seenCountChanges = stateWatcher.bandCountChanges();
    showDynamicsCell(bandType());
}

void BandControlStrip::bindQ(bool notch)
{
    if (attachments == nullptr)
        return;
    if (!notch)
    {
        // The notch handler goes first; left in place, it would convert the plain Q of the
        // attached knob as if it were a notch width and write the result.
        qKnob.onValueChange = nullptr;
        // Notch mode is told by the knob's minimum, which is 10 on the notch scale. An attached
        // knob with its normal range is left alone, so repeated announcements of the type rebuild
        // nothing.
        if (attachments->q == nullptr || qKnobInNotchMode())
        {
            attachments->q =
                std::make_unique<Attachments::Slider>(apvts, bands.id(BandSlot::q, selectedBand), qKnob);
            keepValueOnNotANumber(qKnob);
        }
        return;
    }

    // The notch width has its own scale; the knob writes "_q" through it and has no attachment.
    attachments->q.reset();
    // The handler is taken away here and installed again as the last step, so nothing in the
    // set-up between can write the parameter.
    qKnob.onValueChange = nullptr;
    qKnob.setNormalisableRange({10.0, 40.0, 0.1});
    qKnob.setDoubleClickReturnValue(false, 10.0);
    qKnob.textFromValueFunction = [](double value) { return juce::String(value, 1); };
    qKnob.valueFromTextFunction = [this](const juce::String& text)
    {
        // Typed text is held to the scale: 55 becomes 40 and 3 becomes 10. Text without a leading
        // number keeps the present value.
        const auto number = leadingNumber(text);
        return number.has_value() ? std::clamp(*number, 10.0, 40.0) : qKnob.getValue();
    };
    qKnob.setValue(vrl::strip::notchKnobFromQ(bands.value(BandSlot::q, selectedBand)),
                   juce::dontSendNotification);
    // The value may be the one the knob already had, in which case the box would keep the text of
    // the former conversion.
    qKnob.updateText();
    qKnob.onValueChange = [this]
    { bands.write(BandSlot::q, selectedBand, vrl::strip::qFromNotchKnob((float)qKnob.getValue())); };
}

void BandControlStrip::fillTypeCombo()
{
    // Before the first binding the zone box has nothing selected, so the main zone is assumed.
    const int routing = isBound() ? zoneBox.getSelectedItemIndex() : BandRouting::main;
    const bool fullAllowed = routing == BandRouting::pre || routing == BandRouting::post;
    // Clearing the list loses the selection, so it is kept here and put back. Neither step
    // notifies, or the attachment would write the refill into the band as a new type.
    const int previous = typeBox.getSelectedId();
    typeBox.clear(juce::dontSendNotification);
    typeBox.addItemList({"Bell", "Hi Shelf", "Lo Shelf", "Notch", "Full", "Auto-Q"}, 1);
    // Item ids are the type plus one, since id 0 means that nothing is selected.
    typeBox.setItemEnabled(BandType::full + 1, fullAllowed);
    // A Full band in the main zone is shown as a Bell, but its parameter is left as it is;
    // typeChosen writes the Bell once the user picks it.
    if (previous == BandType::full + 1 && !fullAllowed)
        typeBox.setSelectedId(BandType::bell + 1, juce::dontSendNotification);
    else if (previous > 0)
        typeBox.setSelectedId(previous, juce::dontSendNotification);
}

// The character box has no attachment, because it shows the style in force and not simply the
// band's own parameter. It is therefore set from here, at each binding and each refresh.
void BandControlStrip::selectCharacterItem()
{
    // The style in force: the band's own, or the global one while the band says "Global".
    const int id = vrl::strip::styleInForce(bands, selectedBand, globalStyleIndex()) + 1;
    if (characterBox.getSelectedId() != id)
        characterBox.setSelectedId(id, juce::dontSendNotification);
}

void BandControlStrip::typeChosen()
{
    // The guard is up while applyCleanCharacter runs, so a type that it sets is not marked as the
    // user's own pick.
    if (typeWriteGuard)
        return;
    // A main band that is Full by other means is listed as a Bell; picking that Bell must make it one,
    // although the box, already showing it, tells its attachment nothing.
    const int picked = typeBox.getSelectedItemIndex();
    if (picked >= 0 && picked != bandType())
        bands.write(BandSlot::type, selectedBand, (float)picked);
    // Written even when the type stays the same: picking the type already shown is a decision too,
    // and it ends the dimming of a suggested type.
    bands.write(BandSlot::typeOverride, selectedBand, 1.0f);
    // The type is read back from the band and not taken from the pick, which is -1 if nothing is
    // selected.
    vrl::strip::keepShelfUnique(bands, selectedBand, bandType());
}

void BandControlStrip::characterChosen()
{
    const int id = characterBox.getSelectedId();
    // Id 0 means that nothing is selected, and writing it would set the band to "Global".
    if (id < 1)
        return;
    bands.write(BandSlot::eqStyle, selectedBand, (float)id);
    // The box lists the band's own choices after "Global", so an item's id is its choice.
    if (id != vrl::dsp::EqStyle::clean + 1)
        return;
    const juce::ScopedValueSetter<bool> guard(typeWriteGuard, true);
    vrl::strip::applyCleanCharacter(bands, selectedBand, globalStyleIndex());
}

void BandControlStrip::forgetMemoriesAfterLoads()
{
    // The values kept for SPEC and DYN belong to the bands as they were. After a load or a change
    // in the number of bands the same index can mean another band, so they are dropped.
    modeMemories.forgetUnlessSame(stateWatcher.stateGeneration(), stateWatcher.bandCountChanges());
}

void BandControlStrip::specClicked(bool nowOn)
{
    // A load may have come since the last tick, so the memories are checked again before the
    // switch makes use of them. dynClicked keeps the same order.
    forgetMemoriesAfterLoads();
    modeMemories.specSwitched(bands, selectedBand, nowOn);
}

void BandControlStrip::dynClicked(bool nowOn)
{
    forgetMemoriesAfterLoads();
    modeMemories.dynSwitched(bands, selectedBand, nowOn);
}

void BandControlStrip::onClicked(bool nowOn)
{
    // refreshControls disables the solo button of a band that is off, so a solo left on could not
    // be ended from this strip. Switching the band off therefore ends it.
    if (!nowOn && bands.isOn(BandSlot::solo, selectedBand))
        bands.write(BandSlot::solo, selectedBand, 0.0f);
}

void BandControlStrip::followRouting()
{
    // A band moved to the main zone by the user or the host cannot stay Full; a load or a band
    // removal brings its type as it was saved.
    const juce::ScopedLock lock(processor.wholeStateLock);
    // Routing and counters are read under one lock. Otherwise a load that takes the same lock
    // could fall between the reads and pair its new routing with the old counters, which would
    // pass for a move.
    const int routing = bands.index(BandSlot::routing, selectedBand);
    const int generation = stateWatcher.stateGeneration();
    const int countChanges = stateWatcher.bandCountChanges();
    // From Pre to main with both counters unchanged is a move; the same change together with a new
    // generation came from a load and leaves the type alone.
    const bool moved =
        routing != seenRouting && generation == seenGeneration && countChanges == seenCountChanges;
    if (moved && routing == BandRouting::main && bandType() == BandType::full)
        bands.write(BandSlot::type, selectedBand, (float)BandType::bell);
    // Taken over whether or not it was a move, so a routing that came with a load does not count
    // as one on the next tick.
    seenRouting = routing;
    seenGeneration = generation;
    seenCountChanges = countChanges;
}

void BandControlStrip::showDynamicsCell(int type)
{
    // The model belongs to a Full band; the pair stays while BOOST is on, so it can be switched off.
    const bool boost = bands.isOn(BandSlot::dynBoost, selectedBand);
    // A Full band with BOOST off shows the model box. In the other cases COMP and BOOST show,
    // which share its place.
    const bool showModel = type == BandType::full && !boost;
    compModelBox.setVisible(showModel);
    compButton.setVisible(!showModel);
    boostButton.setVisible(!showModel);
}

void BandControlStrip::timerCallback()
{
    // The rules run also while another view covers the strip; the controls only while it shows.
    forgetMemoriesAfterLoads();
    if (!isBound())
        return;
    // Runs before the refresh, so the controls already show a type that this rule has changed.
    followRouting();
    if (isShownInItsWindow(*this))
        refreshControls();
}

void BandControlStrip::catchUpOnSight()
{
    // Runs a whole step at once, so a strip that comes back into view does not show old states
    // until the next tick.
    timerCallback();
}

void BandControlStrip::refreshControls()
{
    if (!isBound())
        return;
    const int band = selectedBand;
    const int type = bandType();
    selectCharacterItem();

    const bool on = onButton.getToggleState();
    // The section tints in paint depend on this state, so a change needs the whole strip drawn
    // again.
    if (on != lastEnabled)
    {
        lastEnabled = on;
        repaint();
    }
    onButton.setButtonText(on ? "ON" : "OFF");
    soloButton.setEnabled(on);
    // While the band is off, clicks on the solo button go to the strip behind it.
    soloButton.setInterceptsMouseClicks(on, on);

    const bool boost = boostButton.getToggleState();
    if (boost != lastBoost)
        lastBoost = boost;
    compButton.setToggleState(!boost, juce::dontSendNotification);

    if (++tickCount >= blinkTicks)
    {
        tickCount = 0;
        blinkPhase = !blinkPhase;
    }
    const bool solo = bands.isOn(BandSlot::solo, band);
    const auto accent2 = uiColours.accent2;
    // The colours are read before they are set, so that the comparison below can tell whether this
    // tick changed them.
    const auto shownOn = soloButton.findColour(juce::TextButton::buttonOnColourId),
               shownText = soloButton.findColour(juce::TextButton::textColourOnId);
    soloButton.setColour(juce::TextButton::buttonOnColourId,
                         accent2.withAlpha((juce::uint8)(solo ? (blinkPhase ? 0xe6 : 0x0d) : 0x40)));
    soloButton.setColour(juce::TextButton::textColourOnId,
                         solo ? (blinkPhase ? juce::Colour(0xffffffff) : accent2.withAlpha((juce::uint8)0x26))
                              : accent2);
    // Only a blinking solo changes the button from tick to tick.
    if (soloButton.findColour(juce::TextButton::buttonOnColourId) != shownOn ||
        soloButton.findColour(juce::TextButton::textColourOnId) != shownText)
        soloButton.repaint();

    const bool notch = type == BandType::notch;
    setKnobTooltip(gainKnob, notch ? "Notch Depth (dB)" : "Gain (dB)");
    gainKnob.setVisible(true);
    setKnobTooltip(qKnob, notch ? "Notch Width Q 10-40" : "Q / Bandwidth");
    // In this mode no attachment follows the parameter, so changes from the host or a load reach
    // the knob here.
    if (notch)
    {
        if (!qKnobInNotchMode())
            bindQ(true);
        const float target = vrl::strip::notchKnobFromQ(bands.value(BandSlot::q, band));
        // The tolerance is half the knob's step of 0.1, so a value that the knob has rounded to
        // its step is not set again on each tick.
        if (std::abs(qKnob.getValue() - target) > 0.05)
            qKnob.setValue(target, juce::dontSendNotification);
    }
    else if (qKnobInNotchMode())
        bindQ(false);

    const bool spec = specButton.getToggleState();
    for (auto* knob : {&specDepthKnob, &specSharpKnob, &specSelKnob, &specDensityKnob})
    {
        knob->setEnabled(spec);
        knob->setAlpha(spec ? 1.0f : dimmed);
    }
    const int target = bands.index(BandSlot::specTarget, band);
    mixTargetButton.setToggleState(target == (int)SpecTarget::mix, juce::dontSendNotification);
    vocalTargetButton.setToggleState(target == (int)SpecTarget::vocal, juce::dontSendNotification);
    for (auto* button : {&mixTargetButton, &vocalTargetButton})
    {
        button->setEnabled(spec);
        button->setAlpha(spec ? 1.0f : dimmed);
    }

    const bool dyn = dynButton.getToggleState();
    // The makeup knob is left out, as its use also depends on the band type; it is handled at the
    // end.
    for (auto* knob : {&threshKnob, &ratioKnob, &attackKnob, &releaseKnob})
    {
        knob->setEnabled(dyn);
        knob->setAlpha(dyn ? 1.0f : dimmed);
    }
    // These three are dimmed but not disabled, so they can be set up while DYN is off.
    for (juce::Component* control :
         {(juce::Component*)&compModelBox, (juce::Component*)&compButton, (juce::Component*)&boostButton})
        control->setAlpha(dyn ? 1.0f : dimmed);
    showDynamicsCell(type);

    const bool automaticQ = vrl::strip::hasAutomaticQ(bands, band, globalStyleIndex());
    qKnob.setAlpha(automaticQ ? automatic : 1.0f);

    // Packs what paint depends on into one number: type 2, style 3 and global style 1 with SPEC
    // and the band on give 2000 + 300 + 10 + 400000 + 200000 = 602310. The parts stay apart as
    // long as each index is below ten. The stored key starts at -1, so the first refresh repaints.
    const int key = 1000 * type + 100 * bands.index(BandSlot::eqStyle, band) + 10 * globalStyleIndex() +
                    (spec ? 400000 : 0) + (on ? 200000 : 0) + (dyn ? 100000 : 0) + (solo ? 2 : 0) +
                    (solo && blinkPhase ? 1 : 0); // the blink shows only on a soloed band
    if (key != lastRepaintKey)
    {
        lastRepaintKey = key;
        repaint();
    }

    // Left alone while the mouse holds the knob, or each tick would pull it out of the user's
    // hand. The computed Q is shown without being written to the parameter.
    if (automaticQ && !qKnob.isMouseButtonDown())
    {
        const double shown = std::clamp(autoQ(bands.value(BandSlot::gain, band)), 0.1f, 10.0f);
        if (std::abs(qKnob.getValue() - shown) > 0.005)
            qKnob.setValue(shown, juce::dontSendNotification);
    }

    const bool suggests =
        vrl::strip::suggestBandType(vrl::strip::styleInForce(bands, band, globalStyleIndex()),
                                    bands.value(BandSlot::frequency, band))
            .has_value();
    // Dimmed while the style in force suggests a type for this frequency and the user has not
    // picked one.
    typeBox.setAlpha(suggests && !bands.isOn(BandSlot::typeOverride, band) ? automatic : 1.0f);

    const bool full = type == BandType::full;
    gainKnob.setEnabled(!full);
    gainKnob.setAlpha(full ? faint : 1.0f);
    // A Full band uses makeup whether DYN is on or not; other types need DYN, and a notch does not
    // use it.
    const bool makeupUsed = full || (dyn && !notch);
    makeupKnob.setEnabled(makeupUsed);
    makeupKnob.setAlpha(makeupUsed ? 1.0f : dimmed);
    qKnob.setEnabled(!full);
    // Comes last because it must win over the opacity set for an automatic Q above.
    if (full)
        qKnob.setAlpha(faint);
}
