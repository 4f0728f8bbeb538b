/*
 * Maps the equaliser's bands between parameter values and pixels, and drives the display's
 * refresh. The constructor looks the parameters up once; after that a timer copies the spectrum,
 * rebuilds the curve and repaints while the display shows. Reads go through the raw atomic values,
 * while edits go through the parameter objects so that the host hears of them. Handle positions,
 * hit tests and band numbers are worked out from the current values on each call.
 */
#include "editor/EQDisplay.h"

#include "core/BandSlots.h"
#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"
#include "panels/BandParameters.h"

#include <algorithm>
#include <cmath>

using vrl::dsp::BandType;

namespace
{
// The axis is logarithmic in frequency plus 20 Hz: the left edge, 40 - 20, is 20 Hz and the right
// edge, 20020 - 20, is 20000 Hz. The two conversions below must use the same offset to stay
// inverse.
const float logLow = std::log10(40.0f);
const float logHigh = std::log10(20020.0f);

constexpr int timerIntervalMs = 33;
} // namespace

EQDisplay::EQDisplay(VorelundAudioProcessor& owner) : processor(owner)
{
    setOpaque(true);
    auto& state = processor.apvts;
    for (int i = 0; i < maxBands; ++i)
    {
        freqParams[(size_t)i] = state.getParameter(bandFreqId(i));
        gainParams[(size_t)i] = state.getParameter(bandGainId(i));
        qParams[(size_t)i] = state.getParameter(bandQId(i));
        makeupParams[(size_t)i] = state.getParameter(bandDynMakeupId(i));
    }
    globals.hpEnabled = state.getRawParameterValue(ParamIds::hpEnabled);
    globals.hpFreq = state.getRawParameterValue(ParamIds::hpFreq);
    globals.hpSlope = state.getRawParameterValue(ParamIds::hpSlope);
    globals.hpQ = state.getRawParameterValue(ParamIds::hpQ);
    globals.lpEnabled = state.getRawParameterValue(ParamIds::lpEnabled);
    globals.lpFreq = state.getRawParameterValue(ParamIds::lpFreq);
    globals.lpSlope = state.getRawParameterValue(ParamIds::lpSlope);
    globals.lpQ = state.getRawParameterValue(ParamIds::lpQ);
    globals.tonalBalance = state.getRawParameterValue(ParamIds::tonalBalance);
    globals.globalEqStyle = state.getRawParameterValue(ParamIds::globalEqStyle);
    globals.processingMode = state.getRawParameterValue(ParamIds::processingMode);
    globals.oversampling = state.getRawParameterValue(ParamIds::oversamplingMode);
    globals.preChainOrder = state.getRawParameterValue(ParamIds::preChainOrder);
    globals.harmonicsOn = state.getRawParameterValue(ParamIds::ihOn);
    hpFreqParam = state.getParameter(ParamIds::hpFreq);
    lpFreqParam = state.getParameter(ParamIds::lpFreq);
    startTimer(timerIntervalMs);
}

EQDisplay::~EQDisplay()
{
    stopTimer();
}

void EQDisplay::setDbRange(float db)
{
    // A value that is not finite keeps the old range, and the floor of 1 dB keeps gainToY from
    // dividing by zero.
    dbRange = std::isfinite(db) ? std::clamp(db, 1.0f, 24.0f) : dbRange;
    repaint();
}

float EQDisplay::read(const std::atomic<float>* value) noexcept
{
    return value != nullptr ? value->load(std::memory_order_relaxed) : 0.0f;
}

float EQDisplay::bandValue(int slot, int band) const noexcept
{
    // An index out of range reads as 0, so callers may pass a band without checking it first.
    if (band < 0 || band >= maxBands || slot < 0 || slot >= BandSlot::count)
        return 0.0f;
    return read(processor.bandParams[(size_t)slot][(size_t)band]);
}

bool EQDisplay::bandEnabled(int band) const noexcept
{
    return bandValue(BandSlot::enabled, band) >= 0.5f;
}

int EQDisplay::shownBandLimit() const noexcept
{
    return std::clamp(bandCount, 0, maxBands);
}

double EQDisplay::hostRate() const noexcept
{
    const double fs = processor.currentSampleRate.load();
    return fs > 0.0 ? fs : 44100.0;
}

double EQDisplay::bandRate() const noexcept
{
    return vrl::display::bandProcessingRate(hostRate(), static_cast<int>(read(globals.processingMode)),
                                            static_cast<int>(read(globals.oversampling)));
}

float EQDisplay::xToFrequency(float x) const
{
    const float w = static_cast<float>(getWidth());
    if (w <= 0.0f)
        return 20.0f;
    // Halfway across, the power gives about 895, so 875 Hz. The floor of 1 Hz keeps a position
    // left of the display from giving a zero or negative frequency.
    return std::max(1.0f, std::pow(10.0f, logLow + (x / w) * (logHigh - logLow)) - 20.0f);
}

float EQDisplay::frequencyToX(float hz) const
{
    return (std::log10(hz + 20.0f) - logLow) / (logHigh - logLow) * static_cast<float>(getWidth());
}

float EQDisplay::gainToY(float db) const
{
    const float plot = static_cast<float>(getHeight() - labelStripHeight);
    // The 0 dB line lies in the middle of the plot: with a range of 12, +6 dB gives 1 - 18 / 24, a
    // quarter of the way down. The label strip is no part of that height.
    return (1.0f - (dbRange + db) / (2.0f * dbRange)) * plot;
}

float EQDisplay::yToGain(float y) const
{
    const float plot = static_cast<float>(getHeight() - labelStripHeight);
    if (plot <= 0.0f)
        return 0.0f;
    return (1.0f - y / plot) * 2.0f * dbRange - dbRange;
}

bool EQDisplay::isBandShown(int band) const
{
    const int routing = bandChoice(BandSlot::routing, band);
    // Outside zone mode the main bands alone show; in it, a negative filter lets every routing
    // through.
    if (!zoneMode)
        return routing == BandRouting::main;
    return zoneFilter < 0 || routing == zoneFilter;
}

// Gathers the bands that share this one's routing and sorts them; the place in that order is the
// number. Main bands at 100, 1000 and 5000 Hz are numbered 3, 2 and 1. A band at or beyond the
// shown limit is not gathered and gets 1.
int EQDisplay::bandDisplayNumber(int band) const
{
    const int routing = bandChoice(BandSlot::routing, band);
    std::array<int, maxBands> members{};
    int count = 0;
    for (int j = 0; j < shownBandLimit(); ++j)
        if (bandChoice(BandSlot::routing, j) == routing)
            members[(size_t)count++] = j;

    // Main bands count from the top of the spectrum down; zone bands in the order they run.
    const int slot = routing == BandRouting::main ? BandSlot::frequency : BandSlot::zoneOrder;
    const bool descending = routing == BandRouting::main;
    std::sort(members.begin(), members.begin() + count,
              [&](int a, int b)
              {
                  const float va = bandValue(slot, a), vb = bandValue(slot, b);
                  return descending ? va > vb : va < vb;
              });
    for (int k = 0; k < count; ++k)
        if (members[(size_t)k] == band)
            return k + 1;
    return 1;
}

vrl::dsp::BandShape EQDisplay::bandShape(int band) const
{
    vrl::dsp::BandShapeInput input;
    input.frequencyHz = bandValue(BandSlot::frequency, band);
    input.gainDb = bandValue(BandSlot::gain, band);
    input.makeupDb = bandValue(BandSlot::dynMakeup, band);
    input.q = bandValue(BandSlot::q, band);
    input.type = bandChoice(BandSlot::type, band);
    input.style = vrl::dsp::bandStyle(bandChoice(BandSlot::eqStyle, band),
                                      static_cast<int>(read(globals.globalEqStyle)));
    input.qOverride = bandOn(BandSlot::qOverride, band);
    input.dynamicOn = bandOn(BandSlot::dynamicOn, band);
    return vrl::dsp::shapeBand(input);
}

juce::Point<float> EQDisplay::handleCentre(int band) const
{
    const int type = bandChoice(BandSlot::type, band);
    const float x = frequencyToX(bandValue(BandSlot::frequency, band));
    // These types keep their handle on the 0 dB line whatever their gain, so the frequency alone
    // moves it.
    if (type == BandType::notch || type == BandType::full)
        return {x, gainToY(0.0f)};
    return {x, gainToY(bandValue(BandSlot::gain, band))};
}

float EQDisplay::handleGainDb(int band) const
{
    // A Full band plays its make-up and a notch cuts whichever sign its gain has.
    const int type = bandChoice(BandSlot::type, band);
    if (type == BandType::full)
        return bandValue(BandSlot::dynMakeup, band);
    // Stored gains of +6 and -6 dB both give -6.
    if (type == BandType::notch)
        return -std::fabs(bandValue(BandSlot::gain, band));
    return bandValue(BandSlot::gain, band);
}

juce::RangedAudioParameter* EQDisplay::bandGainParameter(int band) const
{
    if (band < 0 || band >= maxBands)
        return nullptr;
    // The choice matches handleGainDb: a Full band is edited through its make-up, since its own
    // gain is not what it plays.
    return bandChoice(BandSlot::type, band) == BandType::full ? makeupParams[(size_t)band]
                                                              : gainParams[(size_t)band];
}

void EQDisplay::writeParameter(juce::RangedAudioParameter* parameter, float plainValue) const
{
    if (parameter != nullptr && std::isfinite(plainValue))
        parameter->setValueNotifyingHost(parameter->convertTo0to1(plainValue));
}

int EQDisplay::findBandAt(juce::Point<float> p) const
{
    // Where two handles overlap, the lower band index wins. A disabled band, or one the current
    // view leaves out, cannot be hit.
    for (int i = 0; i < shownBandLimit(); ++i)
        if (bandEnabled(i) && isBandShown(i) && handleCentre(i).getDistanceFrom(p) <= handleHitRadius)
            return i;
    return -1;
}

void EQDisplay::resized()
{
    // The buffer gets one entry per pixel column before the curve is rebuilt for the new width.
    curveDb.resize((size_t)std::max(0, getWidth()), 0.0f);
    rebuildCurve();
}

void EQDisplay::refresh()
{
    processor.spectrumAnalyzer.copyFastSpectrum(spectrumDb);
    rebuildCurve();
    updateTargetOverlay();
}

void EQDisplay::timerCallback()
{
    if (!isShowing())
        return;
    // The gate, limiter and stereo views take the curve's place, so its data is not refreshed
    // under them, though the repaint still runs. The limiter and stereo flags count in zone mode
    // alone.
    if (!(gateView || (zoneMode && (limiterView || stereoView))))
        refresh();
    repaint();
}

const std::vector<float>& EQDisplay::getSmoothedSpecCurve(int band) const
{
    // The result is a reference, so the empty curve has to outlive the call.
    static const std::vector<float> none;
    if (band < 0 || band >= static_cast<int>(smoothedSpecCurves.size()))
        return none;
    return smoothedSpecCurves[(size_t)band];
}
