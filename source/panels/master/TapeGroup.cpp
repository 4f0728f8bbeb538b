/*
 * Runs the TAPE page: attachments connect its controls to parameters, and a 33 ms timer carries
 * live readings from the tape stage to the screen. Each tick stores the VU level and a held
 * saturation peak in members and asks for a repaint, from which paintVuMeter draws needle and
 * lamp; the makeup gain is read directly in paint. The DELTA switch has no parameter but mirrors a
 * flag in the processor. resized lays out meter, knobs and top row, and the painting relies on
 * those bounds.
 */
#include "panels/master/TapeGroup.h"

#include "core/NumberText.h"
#include "core/PluginProcessor.h"
#include "panels/Showing.h"
#include "panels/master/MasterStyles.h"
#include "ui/UiColours.h"

#include <algorithm>
#include <cmath>

using namespace vrl::master;

namespace
{
constexpr int satHoldLength = 12; // ticks, about 400 ms
// With tape off the needle rests here: -40 dB comes out at about -47 degrees, just off the left
// end of the scale at -48.
constexpr float tapeOffNeedleDb = -40.0f;
const juce::Colour vuInk{0xff2b261d}, vuRed{0xffc0392b};
} // namespace

TapeGroup::TapeGroup(VorelundAudioProcessor& owner) : processor(owner)
{
    setInterceptsMouseClicks(false, true);
    auto& apvts = processor.apvts;

    stylePowerButton(tapePowerButton);
    // Only the power button gets this handler here; AUTO keeps one label and shows its state by
    // the toggle alone.
    tapePowerButton.onStateChange = [this] { followPowerText(tapePowerButton); };
    stylePowerButton(tapeAutoButton);
    tapeAutoButton.setButtonText("AUTO");
    addAndMakeVisible(tapePowerButton);
    addAndMakeVisible(tapeAutoButton);
    // The items go in before speedAttachment is made: a combo box attachment maps the parameter's
    // value across the items that the box holds, so it could not select a speed in an empty box.
    addComboBox(*this, tapeSpeedBox, {"15 ips", "30 ips"});
    for (auto* knob : {&tapeDriveKnob, &tapeMixKnob, &tapeDepthKnob})
    {
        styleKnob(*knob);
        addAndMakeVisible(*knob);
    }
    powerAttachment = std::make_unique<ButtonAttachment>(apvts, ParamIds::tapeOn, tapePowerButton);
    autoAttachment = std::make_unique<ButtonAttachment>(apvts, ParamIds::tapeAuto, tapeAutoButton);
    speedAttachment = std::make_unique<ComboAttachment>(apvts, ParamIds::tapeSpeed, tapeSpeedBox);
    driveAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::tapeDrive, tapeDriveKnob);
    mixAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::tapeMix, tapeMixKnob);
    depthAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::tapeDepth, tapeDepthKnob);

    const auto percent = [](double v) { return juce::String(juce::roundToInt(v)) + " %"; };
    setSliderTextFunctions(tapeMixKnob, percent,
                           [this](const juce::String& t) { return typedNumber(tapeMixKnob, t); });
    setSliderTextFunctions(tapeDepthKnob, percent,
                           [this](const juce::String& t) { return typedNumber(tapeDepthKnob, t); });
    // The sign test gets the same one-decimal precision as the printed number, so both judge the
    // same rounded value: 1.5 reads "+1.5 dB".
    setSliderTextFunctions(
        tapeDriveKnob,
        [](double v) {
            return (NumberText::readsAboveZero((float)v, 1) ? "+" : "") + NumberText::decimals((float)v, 1) +
                   " dB";
        },
        [this](const juce::String& t) { return typedNumber(tapeDriveKnob, t); });
    // Has to follow depthAttachment, which sets the slider's double-click value to the parameter's
    // default. Double-click, or a click with Alt held, now returns DEPTH to 100 %.
    tapeDepthKnob.setDoubleClickReturnValue(true, 100.0, juce::ModifierKeys::altModifier);

    tapeDriveKnob.setTooltip("Level into the tape. Peaks round first, the body passes; loud highs give way "
                             "before lows");
    tapeMixKnob.setTooltip("Tape against the dry signal (time-aligned, no comb)");
    tapeDepthKnob.setTooltip("How much of the tape tone: low-end weight and darker top. 100% = the measured "
                             "tape tone at 15 ips, 200% = double");
    tapeSpeedBox.setTooltip("15 ips: head bump ~55 Hz, softer top. 30 ips: bump ~100 Hz, near-flat top");
    tapeAutoButton.setTooltip(
        "Holds the tape at the dry signal's loudness so DRIVE changes colour, not level");

    styleAccentToggle(tapeDeltaButton);
    addAndMakeVisible(tapeDeltaButton);
    tapeDeltaButton.onClick = [this]
    {
        auto& flag = processor.tapeDeltaListen;
        flag.exchange(!flag.load());
        // Taken from the flag after the flip, so the button shows the processor's state and not
        // the one the click left.
        tapeDeltaButton.setToggleState(flag.load(), juce::dontSendNotification);
    };
    tapeDeltaButton.setTooltip("Listen: only what TAPE changes (out minus in), before the limiter -- "
                               "saturation plus the head bump. Monitoring only, never printed");

    followPowerText(tapePowerButton);
    followDeltaFlag();
    if (isVisible())
        startTimer(33);
}

TapeGroup::~TapeGroup()
{
    stopTimer();
    // The handler captures this and must not run once members start to go.
    tapePowerButton.onStateChange = nullptr;
}

void TapeGroup::visibilityChanged()
{
    if (isVisible())
    {
        // A peak from before the page was shown is not what the lamp should light for.
        processor.masterChain.tape.saturationPeakDb.exchange(0.0f);
        startTimer(33);
    }
    else
        stopTimer();
}

// Compares first, so that an unchanged flag costs nothing on each tick, and sets without
// notification, so that onClick does not flip the flag back.
void TapeGroup::followDeltaFlag()
{
    const bool on = processor.tapeDeltaListen.load();
    if (tapeDeltaButton.getToggleState() != on)
        tapeDeltaButton.setToggleState(on, juce::dontSendNotification);
}

void TapeGroup::timerCallback()
{
    followDeltaFlag();
    auto& tape = processor.masterChain.tape;
    tapeVuDb = tape.vuDb.load();
    // Reads and clears in one step, so each tick gets the peak gathered since the previous one. A
    // second reader of this value would take peaks away from the lamp.
    const float s = tape.saturationPeakDb.exchange(0.0f);
    // A peak at or above the held one replaces it and restarts the count. After an 8 followed by
    // silence, twelve ticks count down with the lamp still at 8, and the thirteenth lets it drop
    // to 0. Once the count is used up, falling readings are followed directly.
    if (s >= satHold)
    {
        satHold = s;
        satHoldTicks = satHoldLength;
    }
    else if (satHoldTicks < 1)
        satHold = s;
    else
        --satHoldTicks;
    // The readings above are taken on each tick, shown or not; only the drawing is saved.
    if (isShownInItsWindow(*this))
        repaint(tapeArea);
}

// The sweep is 96 degrees, so 0.5 points straight up. The clamp at 1.06 lets the needle overshoot
// the +3 mark by almost 6 degrees, to about 53.8.
float TapeGroup::vuAngle(float fraction)
{
    return std::clamp(fraction, 0.0f, 1.06f) * 1.6755161f - 0.83775806f;
}

// Both limits belong to the lower colour: exactly 1 is still dark and exactly 10 still amber.
juce::Colour TapeGroup::lampColour(bool tapeOn, float saturation)
{
    if (!tapeOn || saturation <= 1.0f)
        return juce::Colour(0xff4a4438);
    return saturation <= 10.0f ? juce::Colour(0xffffb020) : juce::Colour(0xffff3b2f);
}

void TapeGroup::resized()
{
    const auto p = pageGeometry(getWidth(), getHeight());
    // The meter starts 48 px below the top of tapeArea, so from innerH 88 up both end at the same
    // height and the timer's repaint of tapeArea covers the meter.
    const int vh = std::max(p.innerH - 48, 40);
    const int vw = std::min((int)((float)vh * 1.65f), 170);
    // The meter takes its width first and the four columns share the rest after a 12 px gap. With
    // innerW 700 and innerH 160, vh is 112, vw is capped at 170, kp is capped at 110 and the block
    // is 622 px wide, starting at marginX + 39.
    const int kp = std::min((p.innerW - vw - 12) / 4, 110);
    const int z = 4 * kp + vw, tw = z + 12;
    const int tx = marginX + p.innerW / 2 - tw / 2;
    const int y = marginY + 48;
    tapeArea = {tx, marginY + 28, tw, p.innerH};
    vuArea = {tx, marginY + 76, vw, vh};

    const bool narrow = tw < 44;
    tapePowerButton.setBounds(tx + 2, y, narrow ? z + 8 : 40, 20);
    // This equals tw - 44, the row without the power button's 40 px and a margin of 2 on either
    // side, so it cannot be negative when the row is not narrow. DELTA takes up to 52 from the
    // right, then AUTO; both fit in full from tw = 148.
    const int r = narrow ? 0 : z - 32;
    const int d = std::min(r, 52);
    const int x0 = tx + (narrow ? z + 14 : 46);
    const int r2 = r - d;
    const int a = std::min(r2, 52);
    tapeDeltaButton.setBounds(x0 + r2, y, std::max(d - 4, 0), 20);
    tapeAutoButton.setBounds(x0 + r2 - a, y, std::max(a - 4, 0), 20);

    tapeDriveKnob.setBounds(tx + vw + 12, p.knobRowY, kp, knobHeight);
    tapeDepthKnob.setBounds(tx + vw + 2 * kp + 12, p.knobRowY, kp, knobHeight);
    tapeMixKnob.setBounds(tx + vw + 3 * kp + 12, p.knobRowY, kp, knobHeight);
    // SPEED fills the second column, between DRIVE and DEPTH, inset by 10 px on each side.
    tapeSpeedBox.setBounds(tx + vw + kp + 22, marginY + p.innerH - 31, kp - 20, 22);
}

juce::String TapeGroup::makeupText(float makeupDb)
{
    return "MAKEUP " + NumberText::signedDecimals(makeupDb, 1) + " dB";
}

void TapeGroup::paint(juce::Graphics& g)
{
    g.setColour(uiColours.accent);
    g.setFont(juce::Font(juce::FontOptions(11.0f)));
    g.drawText("TAPE", tapeArea.getX(), tapeArea.getY(), tapeArea.getWidth(), 16,
               juce::Justification::centred, false);

    if (tapePowerButton.getToggleState() && tapeAutoButton.getToggleState())
    {
        const float makeup = processor.masterChain.tape.autoGainDb.load();
        const auto& power = tapePowerButton;
        g.setColour(uiColours.textDim);
        g.setFont(juce::Font(juce::FontOptions(9.5f)));
        // The text gets the space between the power button and AUTO, less 4 px at each end.
        g.drawText(makeupText(makeup), power.getRight() + 4, power.getY(),
                   tapeAutoButton.getX() - power.getWidth() - power.getX() - 8, power.getHeight(),
                   juce::Justification::centred, false);
    }

    drawCaption(g, tapeDriveKnob, "DRIVE");
    drawCaption(g, tapeDepthKnob, "DEPTH");
    drawCaption(g, tapeMixKnob, "MIX");
    g.setColour(uiColours.textDim);
    g.setFont(juce::Font(juce::FontOptions(9.5f)));
    g.drawText("SPEED", tapeSpeedBox.getX(), tapeSpeedBox.getBottom() + 4, tapeSpeedBox.getWidth(), 12,
               juce::Justification::centred, false);

    // Below 30 px of face width the meter is left out altogether.
    if (vuArea.getWidth() - 2 >= 30)
        paintVuMeter(g);
}

void TapeGroup::paintVuMeter(juce::Graphics& g)
{
    const bool on = tapePowerButton.getToggleState();
    const float vx = (float)vuArea.getX(), vy = (float)vuArea.getY();
    const float fw = (float)std::max(vuArea.getWidth() - 2, 0),
                fh = (float)std::max(vuArea.getHeight() - 2, 0);
    const juce::Rectangle<float> face(vx + 1.0f, vy + 1.0f, fw, fh);

    g.setColour(juce::Colour(on ? 0xffe9dfbf : 0xff6b675c));
    g.fillRoundedRectangle(face, 4.0f);
    g.setColour(juce::Colour(0xff3a3428));
    g.drawRoundedRectangle(face, 4.0f, 1.0f);

    // The pivot sits below the face, so the scale is a shallow arc across its upper part.
    const float cx = vx + 1.0f + fw / 2.0f, cy = vy + 1.0f + fh + 0.35f * fh;
    // For a face 110 px high the pivot lies 38.5 px below its lower edge and the radius is 115.5
    // px.
    const float radius = 1.05f * fh;
    // Angles run clockwise from straight up, as in addCentredArc, so levelAngle serves the arc,
    // the ticks and the needle alike. The cosine is subtracted because y grows downwards.
    const auto at = [cx, cy](float angle, float r)
    { return juce::Point<float>(cx + r * std::sin(angle), cy - r * std::cos(angle)); };
    // Full scale is +3 dB, where the fraction is 1. 0 VU gives 0.708, about 20 degrees right of
    // centre, and -20 gives 0.071, about -41 degrees.
    const auto levelAngle = [](float db) { return vuAngle(std::pow(10.0f, (db - 3.0f) / 20.0f)); };

    // The clip holds until the function returns. The needle starts below the face and, at its
    // stop, can reach past the side, so without the clip it would be drawn over the page.
    const juce::Graphics::ScopedSaveState saved(g);
    g.reduceClipRegion(vuArea.getX() + 2, vuArea.getY() + 2, std::max(vuArea.getWidth() - 4, 0),
                       std::max(vuArea.getHeight() - 4, 0));

    juce::Path redZone;
    redZone.addCentredArc(cx, cy, 0.86f * radius, 0.86f * radius, 0.0f, levelAngle(0.0f), levelAngle(3.0f),
                          true);
    g.setColour(vuRed);
    g.strokePath(redZone, juce::PathStrokeType(3.0f));

    g.setFont(juce::Font(juce::FontOptions(std::clamp(0.11f * fh, 7.0f, 10.0f))));
    for (int q : {-20, -10, -7, -5, -3, -2, -1, 0, 1, 2, 3})
    {
        const float t = levelAngle((float)q);
        g.setColour(q > 0 ? vuRed : vuInk);
        g.drawLine(juce::Line<float>(at(t, 0.84f * radius), at(t, 0.92f * radius)), 1.2f);
        // The scale widens towards the right but -2, -1, 1 and 2 get ticks only. Labels drop the
        // minus sign, so -3 and 3 both read "3" and the colour tells them apart.
        if (q == -20 || q == -10 || q == -7 || q == -5 || q == -3 || q == 0 || q == 3)
        {
            const auto label = at(t, 0.99f * radius);
            g.drawText(juce::String(std::abs(q)), (int)label.x - 10, (int)label.y - 6, 20, 12,
                       juce::Justification::centred, false);
        }
    }

    g.setColour(vuInk);
    g.setFont(juce::Font(juce::FontOptions(11.0f, juce::Font::bold)));
    g.drawText("VU", (int)cx - 15, (int)(vy + 1.0f + 0.64f * fh), 30, 14, juce::Justification::centred,
               false);

    const float needle = levelAngle(on ? tapeVuDb : tapeOffNeedleDb);
    g.setColour(juce::Colour(0xff111111));
    g.drawLine(juce::Line<float>(at(needle, 0.3f * radius), at(needle, 0.95f * radius)), 1.4f);

    const float l = std::clamp(0.06f * fh, 3.0f, 6.0f);
    // l is the lamp's radius, so its right edge stays 6 px inside the face at any size.
    const float lampX = vx + 1.0f + fw - 6.0f - 2.0f * l;
    g.setColour(lampColour(on, satHold));
    g.fillEllipse(lampX, vy + 7.0f, 2.0f * l, 2.0f * l);
    g.setColour(vuInk);
    g.setFont(juce::Font(juce::FontOptions(8.5f)));
    g.drawText("SAT", (int)lampX - 24, (int)(vy + 7.0f + l) - 6, 20, 12, juce::Justification::centredRight,
               false);
}
