/*
 * Maps between pixels and frequency or gain, reads band and global settings through parameter
 * pointers, and decides about 30 times a second whether to paint again. In the band view a tick
 * first refreshes the spectrum, the curve and the target overlay; then it hashes what the view is
 * drawn from and repaints only when that hash has moved or a smoothed value is still on its way.
 * The gate, stereo and limiter views share this path with a signature of their own. The timer
 * stops while the window is marked out of sight, and catchUpOnSight() starts it again.
 */
#include "panels/display/EQDisplay.h"
#include "panels/display/WordHash.h"

#include "core/BandSlots.h"
#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"
#include "panels/BandParameters.h"
#include "panels/Showing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using vrl::dsp::BandType;

namespace
{
// The frequency axis is logarithmic in hz + 20, so these are 20 Hz and 20000 Hz with 20 added.
// Halfway across lies sqrt(40 * 20020) - 20, about 875 Hz.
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
    // A NaN would pass through clamp, so a value that is not finite keeps the old range. The floor
    // of 1 keeps gainToY() from dividing by zero.
    dbRange = std::isfinite(db) ? std::clamp(db, 1.0f, 24.0f) : dbRange;
    repaint();
}

float EQDisplay::read(const std::atomic<float>* value) noexcept
{
    // Relaxed order is enough, since each value is used on its own. A parameter that was not found
    // reads as 0.
    return value != nullptr ? value->load(std::memory_order_relaxed) : 0.0f;
}

float EQDisplay::bandValue(int slot, int band) const noexcept
{
    // An index out of range reads as 0, so such a band counts as disabled.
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
    // Loops over bands run to this limit, which keeps their indices inside the fixed arrays of
    // maxBands.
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
    // Left of the plot the power minus 20 can fall to zero or below; the floor of 1 Hz keeps the
    // result usable in a logarithm or a division.
    return std::max(1.0f, std::pow(10.0f, logLow + (x / w) * (logHigh - logLow)) - 20.0f);
}

float EQDisplay::frequencyToX(float hz) const
{
    return (std::log10(hz + 20.0f) - logLow) / (logHigh - logLow) * static_cast<float>(getWidth());
}

float EQDisplay::gainToY(float db) const
{
    const float plot = static_cast<float>(getHeight() - labelStripHeight);
    // With dbRange 12 and a plot 300 px high, +12 dB gives 0, 0 dB gives 150 and -6 dB gives 225.
    // Gains outside the range land outside the plot, as nothing is clamped here.
    return (1.0f - (dbRange + db) / (2.0f * dbRange)) * plot;
}

float EQDisplay::yToGain(float y) const
{
    const float plot = static_cast<float>(getHeight() - labelStripHeight);
    if (plot <= 0.0f)
        return 0.0f;
    // The inverse of gainToY(): 225 of 300 px at dbRange 12 gives 0.25 * 24 - 12 = -6 dB.
    return (1.0f - y / plot) * 2.0f * dbRange - dbRange;
}

bool EQDisplay::isBandShown(int band) const
{
    const int routing = bandChoice(BandSlot::routing, band);
    if (!zoneMode)
        return routing == BandRouting::main;
    // A negative zoneFilter shows the bands of all routings, main included.
    return zoneFilter < 0 || routing == zoneFilter;
}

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
    // Main bands at 100, 1000 and 5000 Hz are numbered 3, 2 and 1.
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
    // These types do not use the gain as a height, so their handle stays on the 0 dB line.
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
    if (type == BandType::notch)
        return -std::fabs(bandValue(BandSlot::gain, band));
    return bandValue(BandSlot::gain, band);
}

juce::RangedAudioParameter* EQDisplay::bandGainParameter(int band) const
{
    if (band < 0 || band >= maxBands)
        return nullptr;
    // Picks the parameter that handleGainDb() reads for this type, so an edit changes the value
    // shown for the band.
    return bandChoice(BandSlot::type, band) == BandType::full ? makeupParams[(size_t)band]
                                                              : gainParams[(size_t)band];
}

void EQDisplay::writeParameter(juce::RangedAudioParameter* parameter, float plainValue) const
{
    // plainValue is in the parameter's own unit, such as Hz or dB. A NaN or infinity is dropped
    // here, before it can reach the host.
    if (parameter != nullptr && std::isfinite(plainValue))
        parameter->setValueNotifyingHost(parameter->convertTo0to1(plainValue));
}

int EQDisplay::findBandAt(juce::Point<float> p) const
{
    // Where handles overlap the lowest band index wins; -1 means no band.
    for (int i = 0; i < shownBandLimit(); ++i)
        if (bandEnabled(i) && isBandShown(i) && handleCentre(i).getDistanceFrom(p) <= handleHitRadius)
            return i;
    return -1;
}

void EQDisplay::resized()
{
    curveDb.resize((size_t)std::max(0, getWidth()), 0.0f);
    rebuildCurve();
}

void EQDisplay::refresh()
{
    processor.spectrumAnalyzer.copyFastSpectrum(spectrumDb);
    rebuildCurve();
    updateTargetOverlay();
}

void EQDisplay::catchUpOnSight()
{
    // timerCallback() stops the timer in a window marked out of sight, so it has to be started
    // here; the direct tick spares the view the first 33 ms wait.
    if (!isTimerRunning())
        startTimer(timerIntervalMs);
    if (getPeer() != nullptr && isShownInItsWindow(*this))
        tick();
}

void EQDisplay::timerCallback()
{
    // Only the window's mark stops the timer, as the window's catchUpOnSight() call restarts it. A
    // view hidden in another way keeps ticking without work and so resumes by itself.
    if (isInWindowOutOfSight(*this))
    {
        stopTimer();
        return;
    }

    // Out of sight nothing is drawn; the window catches up when it comes back. Unlike isShowing,
    // this asks the window system nothing on each tick.
    if (getPeer() != nullptr && isShownInItsWindow(*this))
        tick();
}

void EQDisplay::tick()
{
    // gateView wins in either mode, while the limiter and stereo views count only in zone mode.
    // refresh() has to come before the signature, which hashes the arrays it fills.
    const bool bandView = !(gateView || (zoneMode && (limiterView || stereoView)));
    if (bandView)
        refresh();
    // A tick repaints only when what the view is drawn from moved, and the band view only its plot
    // unless something it draws may reach into the label strip; the strip is repainted once more
    // after that, to take away what was there.
    const auto signature = bandView ? bandViewSignature() : masterViewSignature();
    // The easing test runs only when the signatures match, and lets a smoothed curve go on moving
    // after its input has come to rest.
    if (signature == paintedSignature && !(bandView ? specCurvesEasing() : masterViewEasing()))
        return;
    paintedSignature = signature;
    const bool reachesStrip = !bandView || bandViewReachesStrip();
    if (reachesStrip || stripTouched)
        repaint();
    else
        repaint(0, 0, getWidth(), std::max(0, getHeight() - labelStripHeight) + stripOverlapPx);
    stripTouched = reachesStrip;
}

namespace
{
// What a view was drawn from; it paints in floats, so a double counts as moved only when its float does.
struct Signature : WordHash
{
    using WordHash::mix;
    // The using line keeps the inherited overloads visible, which this one would otherwise hide.
    void mix(double v) noexcept { WordHash::mix(static_cast<float>(v)); }
};

// Where the spectral smoothing would still move a point on the next paint.
bool stillEasing(const std::vector<float>& current, const float* target, size_t count, float fall, float rise)
{
    // A curve of another size has not been smoothed for this target yet, so it counts as moving.
    if (current.size() != count)
        return true;
    for (size_t k = 0; k < count; ++k)
    {
        const float c = current[k];
        // From c = 0 towards -6 with fall 0.5 the next value is -3, so it still moves. The test
        // ends once a step is too small to change the float, even if the target is not quite
        // reached.
        if (c + (target[k] - c) * (target[k] < c ? fall : rise) != c)
            return true;
    }
    return false;
}
} // namespace

const std::vector<float>& EQDisplay::columnFrequencies()
{
    const int width = std::max(0, getWidth());
    if ((int)columnHz.size() != width)
    {
        columnHz.resize((size_t)width);
        for (int x = 0; x < width; ++x)
            columnHz[(size_t)x] = xToFrequency(static_cast<float>(x));
    }
    return columnHz;
}

const std::vector<EQDisplay::SpectrumColumn>& EQDisplay::spectrumColumnTable(int bins, float nyquist)
{
    const int width = std::max(0, getWidth());
    // The table holds for one width, bin count and Nyquist frequency; a change in one of them
    // rebuilds it. The caller makes sure that nyquist is above 0 and bins at least 1.
    if ((int)spectrumColumns.size() != width || spectrumColumnsBins != bins ||
        spectrumColumnsNyquist != nyquist)
    {
        spectrumColumns.resize((size_t)width);
        spectrumColumnsBins = bins;
        spectrumColumnsNyquist = nyquist;
        const auto& hz = columnFrequencies();
        for (int x = 0; x < width; ++x)
        {
            // With 1025 bins and a Nyquist of 24000 Hz, 1000 Hz gives p = 42.67: bins 42 and 43,
            // with t = 0.67.
            const float p = hz[(size_t)x] / nyquist * static_cast<float>(bins - 1);
            // Above Nyquist both indices stop at the last bin, so the blend gives that bin's level
            // whatever t is.
            const int i0 = std::min(static_cast<int>(p), bins - 1);
            spectrumColumns[(size_t)x] = {i0, std::min(i0 + 1, bins - 1),
                                          p - static_cast<float>(static_cast<int>(p))};
        }
    }
    return spectrumColumns;
}

std::uint64_t EQDisplay::bandViewSignature()
{
    // What the band view paints from has to be mixed in here: a value left out could change
    // without a repaint.
    Signature s;
    s.mix(getWidth());
    s.mix(getHeight());
    s.mix(dbRange);
    s.mix(bandCount);
    s.mix(selectedBand);
    s.mix(dragBand);
    s.mix(hpDrag);
    s.mix(lpDrag);
    s.mix(zoneMode);
    s.mix(zoneFilter);
    // The spectrum and the dynamic gains as far as they show: silence keeps sinking below the
    // plot and a released band creeps towards 0 dB long after either draws any differently.
    if (!spectrumDb.empty())
    {
        const int n = static_cast<int>(spectrumDb.size());
        const float nyquist = 0.5f * static_cast<float>(processor.spectrumAnalyzer.getSampleRate());
        const float range = std::max(1.0f, processor.spectrumAnalyzer.displayRangeDb.load());
        const float plot = static_cast<float>(getHeight() - labelStripHeight);
        if (nyquist > 0.0f)
            for (const auto& c : spectrumColumnTable(n, nyquist))
            {
                const float v = (1.0f - c.t) * spectrumDb[(size_t)c.i0] + c.t * spectrumDb[(size_t)c.i1];
                // With a range of 90 dB, levels of -100 and -120 dB both clamp to the plot's
                // bottom edge and hash alike.
                s.mix(std::clamp(plot - (v + range) / range * plot, 0.0f, plot));
            }
    }
    s.mix(curveDb);
    s.mix(targetHz);
    s.mix(targetLevels);
    s.mix(processor.spectrumAnalyzer.getSampleRate());
    s.mix(processor.spectrumAnalyzer.displayRangeDb.load());
    s.mix(hostRate());
    for (auto* value : {globals.hpEnabled, globals.hpFreq, globals.hpSlope, globals.hpQ, globals.lpEnabled,
                        globals.lpFreq, globals.lpSlope, globals.lpQ, globals.tonalBalance,
                        globals.globalEqStyle, globals.processingMode, globals.oversampling})
        s.mix(read(value));
    for (int band = 0; band < shownBandLimit(); ++band)
    {
        for (int slot = 0; slot < BandSlot::count; ++slot)
            s.mix(bandValue(slot, band));
        const float dynamicDb = processor.dynamicBands[(size_t)band].currentGainDb.load();
        s.mix(std::fabs(dynamicDb) < dynamicVisibleDb ? 0.0f : dynamicDb);
        s.mix(processor.spectralBalancers[(size_t)band].getGrabbedPeakCount());
        if (bandOn(BandSlot::spectral, band))
        {
            // Sized before the copy, which gets only a bare pointer. specCurvesEasing() uses the
            // same buffer.
            specSource.resize(SpectralBalancer::displayPoints);
            processor.spectralBalancers[(size_t)band].copyDisplayCurve(specSource.data());
            s.mix(specSource);
        }
    }
    return s.value;
}

bool EQDisplay::specCurvesEasing()
{
    for (int band = 0; band < shownBandLimit(); ++band)
    {
        if (!bandEnabled(band) || !isBandShown(band) || !bandOn(BandSlot::spectral, band))
            continue;
        specSource.resize(SpectralBalancer::displayPoints);
        processor.spectralBalancers[(size_t)band].copyDisplayCurve(specSource.data());
        // A band without a smoothed curve yet also asks for a paint.
        if ((size_t)band >= smoothedSpecCurves.size() ||
            stillEasing(smoothedSpecCurves[(size_t)band], specSource.data(), specSource.size(), specFallRate,
                        specRiseRate))
            return true;
    }
    return false;
}

bool EQDisplay::bandViewReachesStrip() const
{
    // The held band's readout, the dynamic and spectral overlays and a target's corridor and
    // measured line (none clamped to the plot) and a handle with its glow, ring or hint low enough
    // may all draw into the label strip.
    if (dragBand >= 0 || static_cast<int>(read(globals.tonalBalance)) > 0)
        return true;
    const float plot = static_cast<float>(getHeight() - labelStripHeight);
    for (int band = 0; band < shownBandLimit(); ++band)
    {
        if (!bandEnabled(band) || !isBandShown(band))
            continue;
        if (bandOn(BandSlot::dynamicOn, band) || bandOn(BandSlot::spectral, band))
            return true;
        const float reach = bandOn(BandSlot::solo, band) ? handleReachWithHintPx : handleReachPx;
        if (handleCentre(band).y + reach >= plot)
            return true;
    }
    // 0 dB lies halfway down, so this holds only for a plot no taller than twice handleReachPx,
    // whatever the bands do.
    return gainToY(0.0f) + handleReachPx >= plot;
}

std::uint64_t EQDisplay::masterViewSignature()
{
    Signature s;
    s.mix(getWidth());
    s.mix(getHeight());
    s.mix(gateView);
    s.mix(stereoView);
    s.mix(limiterView);
    s.mix(gateOpenDrag);
    s.mix(gateCloseDrag);
    if (gateView)
    {
        // The history is followed by its next index, not by its entries.
        s.mix(processor.drumGate.history.nextIndex());
        s.mix(processor.drumGate.grDb.load());
        s.mix(processor.drumLearnGain.load());
        s.mix(static_cast<std::uint64_t>(processor.getDrumLearnStatus().hashCode64()));
        const auto lines = gateLines();
        s.mix(lines.deBleed);
        s.mix(lines.openDb);
        s.mix(lines.closeDb);
        const auto& params = gateParameters();
        for (const auto* parameter : {params.gateOn, params.deBleedOn})
            s.mix(parameter != nullptr ? parameter->getValue() : 0.0f);
    }
    else if (stereoView)
    {
        s.mix(processor.scopeRing.nextIndex());
        s.mix(processor.scopeCorrelation.load());
        s.mix(processor.scopeSideToMidDb.load());
        s.mix(processor.scopeNoSignal.load());
    }
    else
    {
        s.mix(processor.limiterHistory.nextIndex());
        const auto& params = limiterViewParameters;
        for (auto* value : {params.limiterOn, params.limiterCeiling, params.limiterThreshold,
                            params.clipperOn, params.clipperCeiling, params.clipperSoft})
            s.mix(read(value));
    }
    return s.value;
}

bool EQDisplay::masterViewEasing()
{
    // The goniometer's scale eases towards the signal paint by paint, and the side warning dims and
    // ends by the clock.
    if (gateView || !stereoView)
        return false;
    // Stays true for one second past the warning's end: with an end at 5000 ms it holds until
    // 6000. So paints still follow the moment it ends, and it does not stay on screen.
    return sideWarningUntilMs >= juce::Time::getMillisecondCounterHiRes() - 1000.0 || scopeScaleEasing();
}

const std::vector<float>& EQDisplay::getSmoothedSpecCurve(int band) const
{
    // Returned by reference, so the empty curve has to outlive the call. A reference into
    // smoothedSpecCurves holds only until that vector is resized.
    static const std::vector<float> none;
    if (band < 0 || band >= static_cast<int>(smoothedSpecCurves.size()))
        return none;
    return smoothedSpecCurves[(size_t)band];
}
