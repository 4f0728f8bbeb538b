#pragma once

#include "panels/Showing.h"
#include "panels/display/PlayedResponse.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class VorelundAudioProcessor;

// The large graph of the window: the response of the bands and input filters over 20 Hz .. 20 kHz,
// the live spectrum behind it, what dynamic and spectral bands do right now, a target corridor when
// one is chosen, and a handle per band and filter that the mouse edits. The bottom 14 pixels hold
// the frequency labels. Message thread only.
//
// EQDisplay.cpp: members, coordinates, which bands show; EQDisplayCurve.cpp: the curve;
// EQDisplayMouse.cpp: editing; EQDisplayPaint.cpp: the layers; EQDisplayBandCurves.cpp: dynamic and
// spectral bands; EQDisplayTarget.cpp: the target corridor; EQDisplayViews.cpp: the gate view;
// EQDisplayLimiterView.cpp and EQDisplayStereoView.cpp: the master section's views.
class EQDisplay : public juce::Component, public CatchesUpOnSight, private juce::Timer
{
public:
    void catchUpOnSight() override;
    static constexpr int labelStripHeight = 14;
    static constexpr float handleHitRadius = 14.0f;

    explicit EQDisplay(VorelundAudioProcessor& processor);
    ~EQDisplay() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    std::function<void(int band)> onBandSelected;
    std::function<void()> onFilterHandleGrabbed;
    std::function<void(float hz)> onAddBandRequested;

    // Written by the window, which repaints where it needs to.
    int bandCount = 4; // band slots shown: the integer value of "active_bands"
    int selectedBand = 0;
    bool zoneMode = false;    // the pre/post zone bands instead of the main ones; filters leave the curve
    bool limiterView = false; // with zoneMode: the limiter and clipper view
    bool stereoView = false;  // with zoneMode: the stereo view, before the limiter view
    float scopeScale = 0.25f; // the stereo view's zoom and side warnings
    double sideWarningUntilMs = 0.0, sideWarningFlashUntilMs = 0.0;
    int zoneFilter = -1;   // in zoneMode the routing shown: 0 pre, 2 post, -1 both
    bool gateView = false; // the gate view instead of everything else
    // Cleared by the window to force a new curve.
    std::uint64_t curveHash = 0;

    void setDbRange(float db);
    float getDbRange() const noexcept { return dbRange; }

    // Coordinates of the display's own pixels.
    float xToFrequency(float x) const;
    float frequencyToX(float hz) const;
    float gainToY(float db) const;
    float yToGain(float y) const;

    bool isBandShown(int band) const;
    int bandDisplayNumber(int band) const;
    int findBandAt(juce::Point<float> p) const;

    // The sections of the shown bands and filters; the per-column curve when they or the width moved.
    void rebuildCurve();

    // One tick of the band view without the on-screen check: copy the spectrum, update the curve and
    // the target overlay. The timer runs it every 33 ms while the display shows.
    void refresh();
    // The timer's work without the on-screen check: refresh a band view, then repaint what moved.
    void tick();

    const std::vector<float>& getCurveDb() const noexcept { return curveDb; }
    const std::vector<float>& getSpectrumDb() const noexcept { return spectrumDb; }
    int getDragBand() const noexcept { return dragBand; }
    bool isHighPassHeld() const noexcept { return hpDrag; }
    bool isLowPassHeld() const noexcept { return lpDrag; }
    // The smoothed spectral curve of a band, empty until it has been drawn.
    const std::vector<float>& getSmoothedSpecCurve(int band) const;
    // The aligned average spectrum of the chosen target, at its analysis frequencies.
    const std::vector<float>& getTargetLevels() const noexcept { return targetLevels; }
    const std::vector<float>& getTargetFrequencies() const noexcept { return targetHz; }

    // The held band's readout: "1.25 kHz  +3.5 dB  Q 0.71".
    static juce::String readoutText(float hz, float gainDb, float q);

    // What a band plays, from its parameters as they stand: its shape after the band rule and styles.
    vrl::dsp::BandShape bandShape(int band) const;

private:
    static constexpr int maxBands = 22;

    struct ColumnTrig
    {
        double cosW = 1.0, sinW = 0.0;
    };

    void timerCallback() override;

    // Parameter reads through pointers resolved once.
    float bandValue(int slot, int band) const noexcept;
    bool bandOn(int slot, int band) const noexcept { return bandValue(slot, band) > 0.5f; }
    bool bandEnabled(int band) const noexcept;
    int bandChoice(int slot, int band) const noexcept { return static_cast<int>(bandValue(slot, band)); }
    static float read(const std::atomic<float>* value) noexcept;
    int shownBandLimit() const noexcept;
    double hostRate() const noexcept;
    double bandRate() const noexcept;
    // Where a band's handle sits: Notch and Full bands on the zero line.
    juce::Point<float> handleCentre(int band) const;
    // The gain a band plays, which its readout shows and a double-click resets.
    float handleGainDb(int band) const;
    void writeParameter(juce::RangedAudioParameter* parameter, float plainValue) const;
    juce::RangedAudioParameter* bandGainParameter(int band) const;

    // Per-column cos and sin at both rates, rebuilt when the width or a rate changes.
    void updateColumnTrig(int width, double bandRateHz, double hostRateHz);
    float columnMagnitudeDb(const std::vector<vrl::display::Section>& sections, int column) const;

    // Paint layers
    void drawStaticLayers(juce::Graphics& g);
    void drawBackground(juce::Graphics& g);
    void drawGainGrid(juce::Graphics& g);
    void drawFrequencyGrid(juce::Graphics& g);
    void drawSpectrum(juce::Graphics& g);
    void drawTargetCorridor(juce::Graphics& g);
    void drawCurve(juce::Graphics& g);
    void drawDynamicCurves(juce::Graphics& g);
    void drawSpecCurves(juce::Graphics& g);
    void drawBandHandles(juce::Graphics& g);
    void drawRangeHint(juce::Graphics& g, float x, float y, float r);
    void drawDynamicRing(juce::Graphics& g, int band, float x, float y, float r);
    void drawFilterHandles(juce::Graphics& g);
    void drawDragReadout(juce::Graphics& g);
    void drawGateView(juce::Graphics& g);
    void drawThresholdTag(juce::Graphics& g, float x, float lineY, const juce::String& label, float value,
                          bool highlighted, juce::Colour colour);
    void drawLimiterView(juce::Graphics& g);
    void drawStereoView(juce::Graphics& g);

    void updateTargetOverlay();
    // The spectrum's bins and weights under each pixel column, kept while width, bins and rate stay.
    struct SpectrumColumn
    {
        int i0, i1;
        float t;
    };
    const std::vector<SpectrumColumn>& spectrumColumnTable(int bins, float nyquist);
    // The frequency under each pixel column, kept while the width stays.
    const std::vector<float>& columnFrequencies();
    void updateCorridorPaths(float scale);

    // What the timer repaints: whether the view's inputs moved since the last repaint, whether a
    // paint would still move its eased parts, and whether the band view may draw into the strip.
    std::uint64_t bandViewSignature();
    bool specCurvesEasing();
    bool bandViewReachesStrip() const;
    std::uint64_t masterViewSignature();
    bool masterViewEasing();
    bool scopeScaleEasing() const;
    // A falling spectral curve closes half its distance per paint, a rising one 8 %.
    static constexpr float specFallRate = 0.5f, specRiseRate = 0.08f;
    // A dynamic band's overlay shows from this much gain change on.
    static constexpr float dynamicVisibleDb = 0.05f;
    // How far below its centre a handle draws: the selected glow; with a solo hint under it.
    static constexpr float handleReachPx = 21.0f, handleReachWithHintPx = 44.0f;
    // Strokes along the plot's bottom edge reach this far into the strip.
    static constexpr int stripOverlapPx = 2;
    std::uint64_t paintedSignature = 0;
    bool stripTouched = true;

    // The gate view (EQDisplayViews.cpp): its thresholds as the parameters stand, and the press and
    // drag that move them.
    struct GateLines
    {
        bool deBleed = false;
        float openDb = 0.0f, closeDb = 0.0f;
    };
    struct GateParameters
    {
        juce::RangedAudioParameter *gateOn = nullptr, *deBleedOn = nullptr, *threshold = nullptr,
                                   *hysteresis = nullptr, *deBleedThreshold = nullptr;
    };
    const GateParameters& gateParameters();
    GateLines gateLines();
    float gateY(float db) const noexcept;
    void gateMouseDown(juce::Point<float> p);
    void gateMouseDrag(juce::Point<float> p);
    // The limiter and stereo views take no mouse input; the gate view only its own.
    bool showsMasterView() const noexcept { return !gateView && zoneMode && (limiterView || stereoView); }

    VorelundAudioProcessor& processor;

    // Resolved once: every band parameter the display reads, the four it writes, the globals.
    std::array<juce::RangedAudioParameter*, maxBands> freqParams{}, gainParams{}, qParams{}, makeupParams{};
    struct Globals
    {
        std::atomic<float>*hpEnabled = nullptr, *hpFreq = nullptr, *hpSlope = nullptr, *hpQ = nullptr,
        *lpEnabled = nullptr, *lpFreq = nullptr, *lpSlope = nullptr, *lpQ = nullptr, *tonalBalance = nullptr,
        *globalEqStyle = nullptr, *processingMode = nullptr, *oversampling = nullptr,
        *preChainOrder = nullptr, *harmonicsOn = nullptr;
    } globals;
    juce::RangedAudioParameter *hpFreqParam = nullptr, *lpFreqParam = nullptr;

    float dbRange = 18.0f;
    juce::Image backgroundCache;
    // Background, grid and labels in device pixels, and what they were drawn for.
    juce::Image staticLayers;
    float staticScale = 0.0f, staticRangeDb = 0.0f;
    bool staticLabels = false;
    std::vector<float> spectrumDb;
    std::vector<float> curveDb;
    std::vector<vrl::display::Section> coefficientSets;
    // The static shown bands of the phase-linear modes, one list per filter they play in: Natural
    // Phase splits them where a band processor or the input harmonics stand between, as the engine
    // does (at most one filter more than half the bands), Linear Phase keeps one.
    static constexpr int maxFirRuns = maxBands / 2 + 1;
    std::array<std::vector<LinearPhaseFir::Band>, maxFirRuns> firRuns;
    std::array<vrl::display::PlayedFir, maxFirRuns> playedFirs;
    bool playsInFir(int band) const noexcept; // a static stereo band, which the 512 taps play
    void collectFirRuns(bool split);
    std::vector<ColumnTrig> bandRateTrig, hostRateTrig;
    int trigWidth = -1;
    double trigBandRate = 0.0, trigHostRate = 0.0;

    int dragBand = -1;
    juce::Point<float> mouseDownPos;
    bool hpDrag = false, lpDrag = false, gateOpenDrag = false, gateCloseDrag = false;

    GateParameters gateParams; // resolved on first use
    juce::Path gateColumns, gateTrace, gateArea;

    // The limiter view's parameters, resolved once, and its paint scratch (EQDisplayLimiterView.cpp).
    struct LimiterViewParameters
    {
        explicit LimiterViewParameters(VorelundAudioProcessor& owner);
        const std::atomic<float>*limiterOn, *limiterCeiling, *limiterThreshold, *clipperOn, *clipperCeiling,
            *clipperSoft;
    };
    LimiterViewParameters limiterViewParameters{processor};
    juce::Path limiterTrace;

    std::vector<std::vector<float>> smoothedSpecCurves;
    std::vector<float> specSource, columnScratch; // paint scratch
    std::vector<char> specValid;
    std::vector<vrl::display::Section> dynamicScratch;

    // The target overlay, recomputed every few ticks: the average moves over seconds.
    std::vector<float> averageSpectrum, targetHz, targetLevels;
    int targetCountdown = 0;
    int targetShown = 0;
    int targetAlignments = 0; // counts new alignments, so the measured line's stroke knows its age

    std::vector<float> columnHz;
    std::vector<SpectrumColumn> spectrumColumns;
    int spectrumColumnsBins = -1;
    float spectrumColumnsNyquist = 0.0f;
    juce::Path spectrumLine, spectrumFill; // paint scratch

    // The corridor moves only with the target, the range and the size, and the measured line only
    // with a new alignment: their outlines are kept in the form the renderer fills, with what they
    // were made for.
    struct CorridorPaths
    {
        juce::Path area, topStroke, bottomStroke, measuredStroke;
        int target = 0, width = -1, height = -1, alignment = -1;
        float rangeDb = 0.0f, scale = 0.0f;
    } corridorPaths;

    // The curve changes only with its coefficients: its fill and stroke outline are kept with the
    // curve's hash and the frame they were made for.
    struct CurvePaths
    {
        juce::Path area, stroke;
        std::uint64_t curve = 0;
        int width = -1, height = -1;
        float rangeDb = 0.0f, scale = 0.0f;
    } curvePaths;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EQDisplay)
};
