/*
 * Binds the compressor's controls to their parameters and runs three jobs from the timer tick: the
 * calibration, the watch for a changed model, and the meter. The model and the MORE state decide
 * in updateCompMode which knobs are visible, and resized places them by the same state. Each
 * model's settings are kept in a memory whose rules switchModel and calibrateLevel apply; their
 * results go back to the parameters through write and writeSettings. The box and the model
 * parameter can differ for a moment, so the layout follows the box, while memory and calibration
 * follow the parameter.
 */
#include "panels/master/CompressorGroup.h"

#include "core/NumberText.h"
#include "core/PluginProcessor.h"
#include "panels/master/GrBar.h"
#include "panels/master/MasterStyles.h"
#include "panels/meters/ReductionText.h"
#include "ui/UiColours.h"

#include <algorithm>

using namespace vrl::master;

namespace
{
constexpr int masterPage = 2;
constexpr double calPhaseSeconds = 2.5;
// Values under this read as Off. Typing "off" sets 29.0, just below the limit, so the text comes
// back as Off.
constexpr float scHpOffHz = 29.5f;

// A dial that shows another scale than the value it sets, with one decimal.
void setDialTexts(juce::Slider& slider, double (*shown)(double), double (*value)(double))
{
    // The slider keeps the parameter's own value and only its text is converted, so the two
    // functions must be inverses of each other. With the FET's input pair a stored 8 reads 40.0,
    // and typing 40 stores 8 again.
    setSliderTextFunctions(
        slider, [shown](double v) { return NumberText::decimals((float)shown(v), 1); },
        [value](const juce::String& text) { return value(text.getDoubleValue()); });
}
} // namespace

CompressorGroup::CompressorGroup(VorelundAudioProcessor& owner) : processor(owner), loadWatcher(owner)
{
    setInterceptsMouseClicks(false, true);
    auto& apvts = processor.apvts;

    stylePowerButton(compPowerButton);
    addAndMakeVisible(compPowerButton);
    addComboBox(*this, compModelBox, {"Dual", "FET", "Opto", "VCA", "Vari-Mu"});
    for (auto* knob : {&compLowKnob, &compHighKnob, &compOutputKnob})
    {
        styleKnob(*knob);
        addAndMakeVisible(*knob);
    }
    powerAttachment = std::make_unique<ButtonAttachment>(apvts, ParamIds::mcompOn, compPowerButton);
    modelAttachment = std::make_unique<ComboBoxAttachment>(apvts, ParamIds::mcompModel, compModelBox);
    lowAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::mcompLow, compLowKnob);
    highAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::mcompHigh, compHighKnob);
    outputAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::mcompOutput, compOutputKnob);

    for (auto* knob : {&compThreshKnob, &compRatioKnob, &compAttackKnob, &compReleaseKnob, &compKneeKnob,
                       &compMakeupKnob, &compMixKnob, &compScHpKnob})
    {
        styleKnob(*knob);
        addAndMakeVisible(*knob);
    }
    compMoreButton.setColour(juce::TextButton::buttonColourId, uiColours.panel);
    compMoreButton.setColour(juce::TextButton::textColourOffId, uiColours.textDim);
    compMoreButton.onClick = [this]
    {
        compExpanded = !compExpanded;
        updateCompMode();
    };
    addAndMakeVisible(compMoreButton);
    calButton.setColour(juce::TextButton::buttonColourId, uiColours.panel);
    calButton.setColour(juce::TextButton::textColourOffId, uiColours.accent);
    calButton.setTooltip("Play the loudest section, then press CAL");
    calButton.onClick = [this] { clickCal(); };
    addAndMakeVisible(calButton);

    threshAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::mcompThr, compThreshKnob);
    ratioAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::mcompRatio, compRatioKnob);
    attackAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::mcompAtk, compAttackKnob);
    releaseAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::mcompRel, compReleaseKnob);
    kneeAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::mcompKnee, compKneeKnob);
    makeupAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::mcompMakeup, compMakeupKnob);
    mixAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::mcompMix, compMixKnob);
    scHpAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::mcompSchp, compScHpKnob);

    // Set after the attachment is made, because the attachment installs text functions of its own
    // and would replace these.
    setSliderTextFunctions(
        compScHpKnob,
        [](double v)
        { return v < scHpOffHz ? juce::String("Off") : juce::String(juce::roundToInt(v)) + " Hz"; },
        [](const juce::String& text)
        {
            const auto trimmed = text.trim();
            return trimmed.equalsIgnoreCase("off") ? 29.0 : trimmed.getDoubleValue();
        });
    compScHpKnob.setTooltip(
        "Sidechain high-pass: the comp stops reacting to the low end below this frequency. "
        "The audio itself is not filtered. Fully left = Off");

    // Looked up once and then indexed by column, so the order of the ids must match CompColumn. An
    // id without a parameter leaves a null entry, which currentSettings and write pass over.
    const auto& ids = makeCompressorParamIds();
    for (size_t i = 0; i < ids.size(); ++i)
        memoryParameters[i] = apvts.getParameter(ids[i]);
    modelParameter = apvts.getParameter(ParamIds::mcompModel);
    // Loads from before this moment are not news: from here on only a changed mark counts as a
    // load. The first watch still records the present settings, because lastModel starts at -1.
    lastLoadMark = loadMark();
}

CompressorGroup::~CompressorGroup() = default;

int CompressorGroup::loadMark() const noexcept
{
    // Both only ever grow, so their sum changes whenever either does.
    return loadWatcher.stateGeneration() + processor.stateChangeCount.load();
}

int CompressorGroup::modelInForce() const noexcept
{
    return modelParameter == nullptr ? model()
                                     : (int)modelParameter->convertFrom0to1(modelParameter->getValue());
}

int CompressorGroup::model() const noexcept
{
    // A box with nothing selected reports -1, which is taken as the first entry, Dual.
    return std::max(compModelBox.getSelectedItemIndex(), 0);
}

bool CompressorGroup::isExpanded() const noexcept
{
    // The flag alone is not enough: compExpanded stays set while Dual is chosen or another page is
    // shown, so that going back to another model opens the wide layout again.
    return currentPage == masterPage && model() != CompModel::dual && compExpanded;
}

CompSettings CompressorGroup::currentSettings() const
{
    // Values are in plain units, as the memory's rows hold them. A column without a parameter
    // stays 0.
    CompSettings settings{};
    for (size_t i = 0; i < settings.size(); ++i)
        if (auto* p = memoryParameters[i])
            settings[i] = p->convertFrom0to1(p->getValue());
    return settings;
}

void CompressorGroup::write(int column, float plainValue) const
{
    // Snapping comes before normalising, so a computed value that falls between steps or outside
    // the range lands on a legal setting. The attached knob follows through its attachment.
    if (auto* p = memoryParameters[(size_t)column])
        p->setValueNotifyingHost(p->convertTo0to1(p->getNormalisableRange().snapToLegalValue(plainValue)));
}

void CompressorGroup::writeSettings(const CompSettings& settings) const
{
    // Starts at the ratio and leaves the threshold out, because the models other than the FET
    // share one. Callers write it separately when it has to change.
    for (int column = CompColumn::ratio; column <= CompColumn::mix; ++column)
        write(column, settings[(size_t)column]);
}

void CompressorGroup::setPage(int page)
{
    // Must be set before updateCompMode, which reads it. That call also hides the three Dual knobs
    // again if the loop has just shown them while another model is selected.
    currentPage = page;
    for (juce::Component* c :
         {(juce::Component*)&compPowerButton, (juce::Component*)&compModelBox, (juce::Component*)&compLowKnob,
          (juce::Component*)&compHighKnob, (juce::Component*)&compOutputKnob})
        c->setVisible(page == masterPage);
    updateCompMode();
}

void CompressorGroup::updateCompMode()
{
    const int m = model();
    // Noted so that tick can tell when the box has moved to another model since the controls were
    // last arranged.
    shownModel = m;
    const bool shown = currentPage == masterPage;
    const bool nonDual = shown && m >= CompModel::fet;
    const bool big = nonDual && compExpanded;

    for (auto* knob : {&compLowKnob, &compHighKnob, &compOutputKnob})
        knob->setVisible(shown && m < CompModel::fet);
    for (juce::Component* c :
         {(juce::Component*)&compThreshKnob, (juce::Component*)&compMakeupKnob,
          (juce::Component*)&compScHpKnob, (juce::Component*)&compMoreButton, (juce::Component*)&calButton})
        c->setVisible(nonDual);
    for (auto* knob : {&compRatioKnob, &compAttackKnob, &compReleaseKnob, &compMixKnob})
        knob->setVisible(big);
    // The FET shows no knee knob. Its slot in the expanded row stays empty, so the knobs after it
    // keep their places.
    compKneeKnob.setVisible(big && m != CompModel::fet);

    // These four knobs serve each model but Dual, so their text functions are set anew on every
    // pass; a FET scale left in place would misstate another model's values. On the FET an attack
    // of 0.1 ms reads 1.0 and one of 100 ms reads 7.0.
    if (m == CompModel::fet)
    {
        setDialTexts(compThreshKnob, fetInputText, fetInputValue);
        setDialTexts(compMakeupKnob, fetOutputText, fetOutputValue);
        setDialTexts(compAttackKnob, fetAttackText, fetAttackValue);
        setDialTexts(compReleaseKnob, fetReleaseText, fetReleaseValue);
    }
    else
        for (auto* knob : {&compThreshKnob, &compMakeupKnob, &compAttackKnob, &compReleaseKnob})
            setSliderTextFunctions(*knob, nullptr, nullptr);

    const juce::String moreText = compExpanded ? "LESS" : "MORE";
    if (compMoreButton.getButtonText() != moreText)
        compMoreButton.setButtonText(moreText);

    if (shown)
    {
        // A new model or a press on MORE changes the layout but not this component's size, so JUCE
        // would not call resized by itself.
        resized();
        repaint();
    }
    // Runs at the end of every pass, a page change included, so the listener must accept a call in
    // which the mode is the same as before.
    if (onModeChanged)
        onModeChanged();
}

void CompressorGroup::resized()
{
    const auto p = pageGeometry(getWidth(), getHeight());
    // The meter takes up to 84 pixels at the right end of the column and the knobs share what is
    // left. The min and max steps here and below keep a very small screen from producing negative
    // sizes.
    const int t = std::max(p.compW - 2 * columnPad, 0);
    const int mw = std::min(t, 84);
    const int top = marginY + std::min(p.innerH, 12);
    const int rest = p.innerH - std::min(p.innerH, 12);
    compMeterArea = {p.compX + columnPad + t - mw, top + 28, mw, std::max(rest - 22, 0)};

    const int buttonY = top + 30, buttonH = std::max(std::min(rest, 20) - 4, 0);
    compPowerButton.setBounds(p.compX + 10, buttonY, 40, buttonH);
    compMoreButton.setBounds(p.compX + 60, buttonY, 40, buttonH);
    calButton.setBounds(p.compX + 110, buttonY, 40, buttonH);
    compModelBox.setBounds(p.compX + p.compW / 2 - 50, top + std::min(rest, 20) + 28, 100,
                           std::min(rest - std::min(rest, 20), 20));

    const int m = model();
    if (m != CompModel::dual && compExpanded)
    {
        // Eight equal slots run from the left edge of the harmonics column to 6 pixels before the
        // meter; 400 pixels between them give 50 to each knob. If the meter starts further left
        // than the slots would, the width becomes 0 instead of negative.
        const int a = p.harmX + columnPad, b = compMeterArea.getX() - 6;
        const int w = std::max(b - a, 0) / 8;
        juce::Slider* order[]{&compThreshKnob, &compRatioKnob, &compAttackKnob, &compReleaseKnob,
                              &compKneeKnob,   &compScHpKnob,  &compMakeupKnob, &compMixKnob};
        for (int k = 0; k < 8; ++k)
            order[k]->setBounds(std::min(a, b) + k * w, p.knobRowY, w, knobHeight);
    }
    else
    {
        // Three slots beside the meter: of 240 pixels inside the padding, 84 go to the meter and 6
        // to the gap, and the other 150 give 50 to each knob.
        const int rowW = t - mw;
        const int w = (rowW - std::min(rowW, 6)) / 3;
        juce::Slider* dual[]{&compLowKnob, &compHighKnob, &compOutputKnob};
        juce::Slider* other[]{&compThreshKnob, &compScHpKnob, &compMakeupKnob};
        for (int k = 0; k < 3; ++k)
            (m == CompModel::dual ? dual : other)[k]->setBounds(p.compX + columnPad + k * w, p.knobRowY, w,
                                                                knobHeight);
    }
}

void CompressorGroup::tick(bool masterPageOnScreen)
{
    // Comes before the page check, so that a calibration started here goes on while another page
    // is open.
    stepCalibration();
    followPowerText(compPowerButton);
    if (!masterPageOnScreen)
        return;
    watchModel();
    // The parameter can change before its attachment has moved the box. watchModel may then have
    // arranged the controls by the old selection, and this arranges them again once the box has
    // caught up.
    if (model() != shownModel)
        updateCompMode();
    updateMeters();
}

// Sorts each tick into three cases. A changed load mark makes the present settings the memory of
// the model in force. A changed model without a load is a switch: going from FET to VCA puts the
// current values into the FET's row and sends the VCA's row to the parameters. If neither has
// changed, no setting is touched.
void CompressorGroup::watchModel()
{
    // A host may load on its own thread; holding the state's lock keeps a load from landing between
    // telling it from a user's switch and writing the switched model's settings.
    const juce::ScopedLock lock(processor.wholeStateLock);
    const int mark = loadMark();
    const int g = modelInForce();
    const int f = lastModel;
    if (mark != lastLoadMark)
    {
        // A load brought its own settings: they become the memory of its model, and what the other
        // models held before is dropped so that no switch writes it over the loaded values.
        memory.forget();
        lastModel = g;
        memory.save(g, currentSettings());
        if (g != f)
            updateCompMode();
    }
    else if (g != f)
    {
        lastModel = g;
        // On the first pass there is no earlier model to save for, so the settings are recorded
        // under the present one and nothing is written.
        if (f < 0)
            memory.save(g, currentSettings());
        else
        {
            // The parameters still hold the old model's values at this point, so they have to be
            // read and saved before the first write below.
            const auto change = switchModel(memory, f, g, currentSettings());
            if (change.writeSettings)
                writeSettings(change.settings);
            if (change.writeThreshold)
                write(CompColumn::threshold, change.threshold);
        }
        updateCompMode();
    }
    lastLoadMark = mark;
}

void CompressorGroup::showCalText(const juce::String& text, bool on)
{
    // stepCalibration comes here tick after tick, so the text is set only when it differs.
    if (calButton.getButtonText() != text)
        calButton.setButtonText(text);
    calButton.setToggleState(on, juce::dontSendNotification);
}

void CompressorGroup::clickCal()
{
    auto& comp = processor.masterChain.compressor;
    if (calState != CalStep::idle)
    {
        // A press during a run cancels it. The stop flag is raised whichever step was active, and
        // settings that the level step has already written stay as they are.
        calState = CalStep::idle;
        comp.makeupMeasureStop.exchange(true);
        showCalText("CAL", false);
    }
    else
    {
        // stepCalibration reads this count as audio heard so far. A full count left from the last
        // run would end the level step at once, so it is zeroed here as well as requesting the
        // histogram's reset.
        comp.histogramSamples.exchange(0);
        comp.histogramResetRequest.exchange(true);
        calState = CalStep::waitingForAudio;
        calBlinkCounter = 0;
        calButton.setToggleState(true, juce::dontSendNotification);
    }
    calButton.repaint();
}

// Advances the calibration by at most one step per tick. Time is counted in samples the compressor
// has measured, not by the clock: at 48000 Hz a phase ends after 120000 samples, and while the
// count stays at 0 the button keeps asking for playback. A sample rate of 0 counts as no audio.
void CompressorGroup::stepCalibration()
{
    if (calState == CalStep::idle)
        return;
    auto& comp = processor.masterChain.compressor;
    const double fs = processor.currentSampleRate.load();
    const int m = modelInForce();

    if (calState == CalStep::measuringMakeup)
    {
        if (fs > 0.0 && comp.makeupSamples.load() / fs >= calPhaseSeconds)
        {
            // If Dual was chosen during the measurement, the result is dropped, but the
            // measurement is still stopped and the button reset.
            if (m > CompModel::dual)
            {
                const float e = calibratedMakeup(m, comp.makeupDb.load(), calLevelOffset);
                // Row and parameter receive the same makeup, so the memory agrees with the knob.
                memory.rows[(size_t)m][CompColumn::makeup] = e;
                write(CompColumn::makeup, e);
            }
            comp.makeupMeasureStop.exchange(true);
            calState = CalStep::idle;
            showCalText("CAL", false);
        }
        calButton.repaint();
        return;
    }

    const double seconds = fs > 0.0 ? comp.histogramSamples.load() / fs : 0.0;
    if (seconds >= calPhaseSeconds)
    {
        const auto current = currentSettings();
        // The order of the two conditions matters. calibrateLevel also fills the rows of the other
        // models when Dual is in force; only the writing to the parameters is held back then. A
        // level below -60 dB makes it return false, and no knob moves.
        if (calibrateLevel(memory, m, current[CompColumn::ratio], current[CompColumn::threshold],
                           comp.topLevelDb.load(), calLevelOffset) &&
            m >= CompModel::fet)
        {
            writeSettings(memory.rows[(size_t)m]);
            // writeSettings leaves the threshold out, so it is sent on its own.
            write(CompColumn::threshold, memory.rows[(size_t)m][CompColumn::threshold]);
        }
        if (m == CompModel::dual)
        {
            // Dual shows no makeup knob, so the level step is its last.
            calState = CalStep::idle;
            showCalText("CAL", false);
        }
        else
        {
            // Requested only after the new threshold and settings are written, since the makeup to
            // be measured depends on them.
            comp.makeupMeasureStart.exchange(true);
            calState = CalStep::measuringMakeup;
            showCalText("CAL", true);
        }
    }
    else if (seconds > 0.0)
    {
        calState = CalStep::measuringLevel;
        showCalText("CAL", true);
    }
    else
    {
        // The button is lit and dark in turns of eight ticks, about a quarter of a second each at
        // 33 ms a tick.
        ++calBlinkCounter;
        showCalText("PLAY", (calBlinkCounter / 8) % 2 == 0);
    }
    calButton.repaint();
}

void CompressorGroup::updateMeters()
{
    const auto& comp = processor.masterChain.compressor;
    // Both values are kept as 0 or more. The reduction arrives negative and is turned round; a
    // reading on the wrong side of zero counts as 0.
    const float a = std::max(comp.upMeterDb.load(), 0.0f);
    const float b = std::max(-comp.grMeterDb.load(), 0.0f);
    // The factors are the share of the distance covered in one tick, larger for a rise than for a
    // fall. From 0 towards 10 a bar reaches 4.2 and then 6.64; from 10 back towards 0 it passes
    // 8.76 first. A different timer interval would change the speed.
    const auto follow = [](float& s, float x) { s += (x - s) * (x > s ? 0.42f : 0.124f); };
    follow(compGrSmoothed[0], a);
    follow(compGrSmoothed[1], b);
    compGrHold = std::max(compGrHold, compGrSmoothed[0]);
}

void CompressorGroup::catchUpOnSight()
{
    // The meters' fall took their ticks while nobody saw them; they show where they would have come to.
    const auto& comp = processor.masterChain.compressor;
    compGrSmoothed[0] = std::max(comp.upMeterDb.load(), 0.0f);
    compGrSmoothed[1] = std::max(-comp.grMeterDb.load(), 0.0f);
    compGrHold = std::max(compGrHold, compGrSmoothed[0]);
}

void CompressorGroup::clearGrHold()
{
    compGrHold = 0.0f;
    repaint(compMeterArea.expanded(2));
}

void CompressorGroup::paint(juce::Graphics& g)
{
    if (currentPage != masterPage)
        return;
    paintCaptions(g);
    paintMeter(g);
}

void CompressorGroup::paintCaptions(juce::Graphics& g) const
{
    // The captions are painted by this component and not by the knobs, so the cases here must
    // match the visibility set in updateCompMode, or a caption would stand where no knob is.
    const int m = model();
    const bool fet = m == CompModel::fet;
    if (m == CompModel::dual)
    {
        drawCaption(g, compLowKnob, "LOW");
        drawCaption(g, compHighKnob, "HIGH");
        drawCaption(g, compOutputKnob, "OUTPUT");
        return;
    }
    drawCaption(g, compThreshKnob, fet ? "INPUT" : "THRESH");
    drawCaption(g, compScHpKnob, "SC HP");
    drawCaption(g, compMakeupKnob, fet ? "OUTPUT" : "MAKEUP");
    if (!compExpanded)
        return;
    drawCaption(g, compRatioKnob, "RATIO");
    drawCaption(g, compAttackKnob, "ATTACK");
    drawCaption(g, compReleaseKnob, "RELEASE");
    if (!fet)
        drawCaption(g, compKneeKnob, "KNEE");
    drawCaption(g, compMixKnob, "MIX");
}

void CompressorGroup::paintMeter(juce::Graphics& g) const
{
    const auto [x, y, w, h] = std::tuple{compMeterArea.getX(), compMeterArea.getY(), compMeterArea.getWidth(),
                                         compMeterArea.getHeight()};
    juce::ignoreUnused(w);
    const bool dual = model() == CompModel::dual;

    // Only Dual shows upward gain, so the left bar and its marks belong to it alone. The reduction
    // bar keeps its place in every model.
    if (dual)
        drawGrBar(g, {x + 24, y, 18, h}, compGrSmoothed[0], uiColours.green, false);
    drawGrBar(g, {x + 50, y, 18, h}, compGrSmoothed[1], uiColours.red, true);

    g.setFont(juce::Font(juce::FontOptions(11.0f)));
    for (const int t : {0, 1, 2, 3, 6, 12})
    {
        // The offset counts up from the bottom for upward gain and down from the top for
        // reduction. A scale value of 0.25 on a height of 200 puts the marks 50 pixels from either
        // end.
        const int d = juce::roundToInt((float)h * grMeterScale((float)t));
        g.setColour(uiColours.outline);
        if (dual)
            g.fillRect(x + 24, y + h - d, 18, 1);
        g.fillRect(x + 50, y + d, 18, 1);
        g.setColour(uiColours.textDim);
        if (dual)
            g.drawText(juce::String(t), x, y + h - d - 6, 22, 12, juce::Justification::centredRight, false);
        g.drawText(juce::String(-t), x + 70, y + d - 6, 22, 12, juce::Justification::centredLeft, false);
    }

    g.setColour(uiColours.text);
    if (dual)
        holdReadout().draw(g, juce::Justification::centred);
    reductionReadout().draw(g, juce::Justification::centred);
}

int CompressorGroup::valueY() const
{
    return pageGeometry(getWidth(), getHeight()).contentArea.getBottom() - 20;
}

Readout CompressorGroup::holdReadout() const
{
    return holdLayout(reductionText(compGrHold), 13.0f, {compMeterArea.getX(), valueY(), 42, 14});
}

Readout CompressorGroup::reductionReadout() const
{
    // The reduction is stored as a positive number and gets its minus sign back only here, while
    // the held upward gain is passed as it is.
    return reductionLayout(reductionText(-compGrSmoothed[1]), 13.0f,
                           {compMeterArea.getX() + 44, valueY(), 30, 14});
}
