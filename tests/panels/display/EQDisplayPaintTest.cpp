#include "EQDisplayFixture.h"

#include "panels/display/TargetOverlay.h"

#include <functional>
#include <random>

using namespace eqdisplay_test;
using vrl::dsp::BandType;

namespace
{
juce::Image render(EQDisplay& display)
{
    juce::Image image(juce::Image::ARGB, display.getWidth(), display.getHeight(), true);
    juce::Graphics g(image);
    display.paint(g);
    return image;
}

// Which colour channel a layer raised most at a pixel: 0 red, 1 green, 2 blue, -1 unchanged.
int strongestRise(const juce::Image& base, const juce::Image& with, int x, int y)
{
    const auto a = base.getPixelAt(x, y), b = with.getPixelAt(x, y);
    const int rises[] = {b.getRed() - a.getRed(), b.getGreen() - a.getGreen(), b.getBlue() - a.getBlue()};
    const int best = (int)(std::max_element(std::begin(rises), std::end(rises)) - std::begin(rises));
    return rises[best] > 2 ? best : -1;
}

// Plays stereo noise with a loud tone through the processor as a host would, with the window open.
void play(VorelundAudioProcessor& p, double seconds, float toneHz = 1000.0f, float toneLevel = 0.5f)
{
    constexpr int block = 512;
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    const double fs = p.currentSampleRate.load();
    const long total = (long)(seconds * fs);
    for (long n0 = 0; n0 < total; n0 += block)
    {
        for (int i = 0; i < block; ++i)
        {
            const float tone =
                toneLevel * (float)std::sin(2.0 * std::numbers::pi * toneHz * (double)(n0 + i) / fs);
            buffer.setSample(0, i, tone + noise(random));
            buffer.setSample(1, i, tone + noise(random));
        }
        p.processBlock(buffer, midi);
    }
}

class EQDisplayPaint : public ::testing::Test
{
protected:
    VorelundAudioProcessor p;
    EQDisplay display{p};

    void SetUp() override
    {
        p.prepareToPlay(48000.0, 512);
        display.setBounds(0, 0, displayWidth, displayHeight);
        display.bandCount = 1;
        set(p, ParamIds::activeBands, 1);
        set(p, bandTypeId(0), (float)BandType::bell);
        set(p, bandFreqId(0), 1000.0f);
        set(p, bandQId(0), 1.0f);
        display.selectedBand = -1;
    }
};

// A cutting dynamic band shades its band colour between the static and the moving shape, a boosting
// one green; below 0.05 dB, or in spectral mode, nothing shows.
TEST_F(EQDisplayPaint, DynamicBandShowsItsMovement)
{
    set(p, bandDynOnId(0), 1.0f);
    auto& gain = p.dynamicBands[0].currentGainDb;
    const int x = (int)display.frequencyToX(1000.0f);
    const int yCut = (int)display.gainToY(-3.0f), yBoost = (int)display.gainToY(3.0f);

    gain.store(0.0f);
    const auto still = render(display);
    gain.store(-0.04f);
    EXPECT_EQ(strongestRise(still, render(display), x, yCut), -1);

    gain.store(-6.0f);
    EXPECT_EQ(strongestRise(still, render(display), x, yCut), 2); // band 0 is blue
    gain.store(6.0f);
    EXPECT_EQ(strongestRise(still, render(display), x, yBoost), 1); // green

    set(p, bandSpectralId(0), 1.0f);
    EXPECT_EQ(strongestRise(still, render(display), x, yBoost), -1);
}

// A dynamic Full band moves its whole level, so the shading spans the width.
TEST_F(EQDisplayPaint, DynamicFullBandShadesEverywhere)
{
    set(p, bandTypeId(0), (float)BandType::full);
    set(p, bandDynOnId(0), 1.0f);
    p.dynamicBands[0].currentGainDb.store(0.0f);
    const auto still = render(display);
    p.dynamicBands[0].currentGainDb.store(-6.0f);
    const auto moving = render(display);
    for (const float hz : {40.0f, 1000.0f, 15000.0f})
        EXPECT_EQ(strongestRise(still, moving, (int)display.frequencyToX(hz), (int)display.gainToY(-3.0f)), 2)
            << hz;
}

// A spectral band's curve follows a deeper cut by half the distance per paint and a recovery by 8 %.
TEST_F(EQDisplayPaint, SpectralCurveSmoothsTowardTheBalancer)
{
    set(p, bandSpectralId(0), 1.0f);
    set(p, bandSpecDepthId(0), 12.0f);
    p.editorAttached.store(true);
    play(p, 3.0);
    std::array<float, SpectralBalancer::displayPoints> live{};
    p.spectralBalancers[0].copyDisplayCurve(live.data());
    const auto deepest = std::min_element(live.begin(), live.end());
    ASSERT_LT(*deepest, -0.5f) << "the balancer should cut the tone";
    const auto k = (size_t)(deepest - live.begin());

    render(display);
    ASSERT_EQ(display.getSmoothedSpecCurve(0).size(), live.size());
    EXPECT_NEAR(display.getSmoothedSpecCurve(0)[k], 0.5f * live[k], 1e-4f);
    render(display);
    EXPECT_NEAR(display.getSmoothedSpecCurve(0)[k], 0.75f * live[k], 1e-4f);

    // Off and on again: it resumes from where it was, not from 0 dB.
    set(p, bandSpectralId(0), 0.0f);
    render(display);
    set(p, bandSpectralId(0), 1.0f);
    render(display);
    EXPECT_NEAR(display.getSmoothedSpecCurve(0)[k], 0.875f * live[k], 1e-4f);
}

// With a target chosen the average of what plays is laid on the target's corridor; the gain numbers
// go, and with no target the overlay is gone.
TEST_F(EQDisplayPaint, TargetOverlayFollowsTheChoice)
{
    p.editorAttached.store(true);
    set(p, ParamIds::tonalBalance, 1.0f);
    play(p, 4.0, 1000.0f, 0.05f);
    ASSERT_GT(p.spectrumAnalyzer.getAverageFrames(), 0);
    display.refresh();
    ASSERT_EQ(display.getTargetLevels().size(), 160u);
    EXPECT_NEAR(display.getTargetFrequencies().front(), 30.0f, 1e-3f);
    EXPECT_NEAR(display.getTargetFrequencies().back(), 16000.0f, 1.0f);

    set(p, ParamIds::tonalBalance, 0.0f);
    display.refresh();
    EXPECT_TRUE(display.getTargetLevels().empty());
}

bool regionDiffers(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return true;
    return false;
}

// A soloed spectral band that has grabbed no peak shows the range hint under its handle; unsoloed
// it does not.
TEST_F(EQDisplayPaint, RangeHintOnlyForASoloedSpectralBand)
{
    set(p, bandSpectralId(0), 1.0f);
    const auto plain = render(display);
    set(p, bandSoloId(0), 1.0f);
    const auto soloed = render(display);
    const juce::Point<int> handle{(int)display.frequencyToX(1000.0f), (int)display.gainToY(0.0f)};
    EXPECT_TRUE(regionDiffers(plain, soloed, {handle.x - 60, handle.y + 20, 120, 10}));
    set(p, bandSpectralId(0), 0.0f);
    EXPECT_FALSE(regionDiffers(plain, render(display), {handle.x - 60, handle.y + 20, 120, 10}));
}

// The gain numbers belong to the EQ's decibels; with a target the axis carries the target's units.
TEST_F(EQDisplayPaint, GainLabelsOnlyWithoutATarget)
{
    const auto without = render(display);
    set(p, ParamIds::tonalBalance, 3.0f);
    const auto with = render(display);
    const int y = (int)display.gainToY(9.0f);
    EXPECT_TRUE(regionDiffers(without, with, {displayWidth - 32, y - 7, 28, 14}));
    const int x = (int)display.frequencyToX(1000.0f);
    EXPECT_FALSE(regionDiffers(without, with, {x - 16, displayHeight - 14, 32, 14}));
}

// A louder or quieter passage lands on the same place: the alignment takes out the level.
TEST(TargetOverlay, LevelDoesNotMoveTheAlignedSpectrum)
{
    std::vector<float> spectrum(8193), louder(8193);
    for (size_t i = 0; i < spectrum.size(); ++i)
    {
        const float hz = std::max(1.0f, (float)i * 24000.0f / 8192.0f);
        spectrum[i] = -30.0f - 3.0f * std::log2(hz / 100.0f) + 4.0f * std::sin((float)i * 0.01f);
        louder[i] = spectrum[i] + 12.0f;
    }
    for (int target = 1; target <= 8; ++target)
    {
        std::vector<float> hzA, a, hzB, b;
        vrl::display::alignedSpectrum(spectrum, 48000.0f, targetCurves[(size_t)target], hzA, a);
        vrl::display::alignedSpectrum(louder, 48000.0f, targetCurves[(size_t)target], hzB, b);
        ASSERT_EQ(a.size(), 160u);
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_NEAR(a[i], b[i], 1e-3f) << target << " at " << hzA[i];
    }
    std::vector<float> hz, level;
    vrl::display::alignedSpectrum({}, 48000.0f, targetCurves[1], hz, level);
    EXPECT_TRUE(hz.empty());
}

// The display keeps the outlines of its corridor, measured line and curve between paints. After each
// change in turn a display that has painted all along must paint what one made afresh paints.
TEST_F(EQDisplayPaint, KeptOutlinesFollowWhatTheyWereDrawnFor)
{
    p.editorAttached.store(true);
    set(p, ParamIds::tonalBalance, 1.0f);
    set(p, bandGainId(0), 3.0f);
    play(p, 2.0, 1000.0f, 0.05f);
    struct Step
    {
        const char* change;
        std::function<void(EQDisplay&)> apply;
        float scale;
    };
    int width = displayWidth, height = displayHeight;
    float range = 18.0f;
    const Step steps[] = {
        {"first paint", [](EQDisplay&) {}, 1.0f},
        {"range", [&](EQDisplay& d) { d.setDbRange(range = 12.0f); }, 1.0f},
        {"target", [&](EQDisplay&) { set(p, ParamIds::tonalBalance, 3.0f); }, 1.0f},
        {"band gain", [&](EQDisplay&) { set(p, bandGainId(0), -6.0f); }, 1.0f},
        {"size", [&](EQDisplay& d) { d.setBounds(0, 0, width = 800, height = 400); }, 1.0f},
        {"pixel scale", [](EQDisplay&) {}, 1.5f},
    };
    const auto paintAt = [](EQDisplay& d, float scale)
    {
        juce::Image image(juce::Image::ARGB, juce::roundToInt((float)d.getWidth() * scale),
                          juce::roundToInt((float)d.getHeight() * scale), true);
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(scale));
        d.paint(g);
        return image;
    };
    for (const auto& step : steps)
    {
        step.apply(display);
        display.refresh();
        const auto kept = paintAt(display, step.scale);
        EQDisplay fresh(p);
        fresh.setBounds(0, 0, width, height);
        fresh.bandCount = display.bandCount;
        fresh.selectedBand = display.selectedBand;
        fresh.setDbRange(range);
        fresh.refresh();
        const auto made = paintAt(fresh, step.scale);
        int differing = 0;
        for (int y = 0; y < made.getHeight(); ++y)
            for (int x = 0; x < made.getWidth(); ++x)
                differing += kept.getPixelAt(x, y) != made.getPixelAt(x, y);
        EXPECT_EQ(differing, 0) << "after " << step.change;
    }
}

// The screen keeps what the display painted until the display asks for an area again. Ticking
// through changes that move the drawing, such a screen must always show what a whole paint shows:
// whatever the timer leaves out of its repaint must not have moved.
TEST_F(EQDisplayPaint, WhatTheTickRepaintsCoversEverythingThatMoved)
{
    struct Recorder : juce::CachedComponentImage
    {
        juce::Component& owner;
        juce::RectangleList<int> asked;
        explicit Recorder(juce::Component& c) : owner(c) {}
        void paint(juce::Graphics& g) override { owner.paintEntireComponent(g, false); }
        bool invalidateAll() override { return invalidate(owner.getLocalBounds()); }
        bool invalidate(const juce::Rectangle<int>& area) override
        {
            asked.add(area);
            return true;
        }
        void releaseResources() override {}
    };
    auto* recorder = new Recorder(display);
    display.setCachedComponentImage(recorder);
    display.setVisible(true);
    p.editorAttached.store(true);

    struct Case
    {
        const char* what;
        float rangeDb;
        float target; // 0: none
        float toneHz, toneLevel;
        float bandGainDb = 0.0f;
        int view = 0;               // 0 the bands, 1 the gate, 2 the limiter and clipper
        juce::String switched = {}; // switched on from the start, its threshold moved halfway
        juce::String moved = {};
        float movedTo = 0.0f;
    };
    // A narrow range puts the measured line, the corridor, the spectrum or a handle below the plot.
    const Case cases[] = {
        {"spectrum, wide range", 18.0f, 0.0f, 1000.0f, 0.5f},
        {"handle at the plot's floor", 3.0f, 0.0f, 500.0f, 0.5f, -3.0f},
        {"target and measured line, wide range", 18.0f, 1.0f, 200.0f, 0.5f},
        {"target and measured line, narrow range", 3.0f, 1.0f, 3000.0f, 0.3f},
        {"other target, narrow range", 3.0f, 3.0f, 80.0f, 0.6f},
        {"gate view", 18.0f, 0.0f, 120.0f, 0.5f, 0.0f, 1, ParamIds::mgateOn, ParamIds::mgateThresh, -20.0f},
        {"limiter view", 18.0f, 0.0f, 120.0f, 0.9f, 0.0f, 2, ParamIds::mlimOn, ParamIds::mlimThresh, -9.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        display.setDbRange(c.rangeDb);
        set(p, ParamIds::tonalBalance, c.target);
        set(p, bandGainId(0), c.bandGainDb);
        display.gateView = c.view == 1;
        display.zoneMode = display.limiterView = c.view == 2;
        if (c.switched.isNotEmpty())
            set(p, c.switched, 1.0f);
        juce::Image screen(juce::Image::ARGB, displayWidth, displayHeight, true);
        recorder->asked = juce::RectangleList<int>(display.getLocalBounds());
        for (int n = 0; n < 40; ++n)
        {
            // The music changes every few ticks, so each new alignment of the target moves its line.
            if (n == 20 && c.moved.isNotEmpty())
                set(p, c.moved, c.movedTo);
            play(p, 0.035, c.toneHz * (float)(1 + (n / 8) % 3), c.toneLevel / (float)(1 + (n / 8) % 2));
            display.tick();
            {
                juce::Graphics g(screen);
                for (const auto& area : recorder->asked)
                {
                    juce::Graphics::ScopedSaveState saved(g);
                    g.reduceClipRegion(area);
                    display.paint(g);
                }
            }
            recorder->asked.clear();
            const auto whole = render(display);
            int stale = 0, firstStaleY = -1;
            for (int y = 0; y < displayHeight; ++y)
                for (int x = 0; x < displayWidth; ++x)
                    if (screen.getPixelAt(x, y) != whole.getPixelAt(x, y))
                    {
                        ++stale;
                        firstStaleY = firstStaleY < 0 ? y : firstStaleY;
                    }
            ASSERT_EQ(stale, 0) << "tick " << n << ", first at row " << firstStaleY;
        }
    }
}

// Everything on at once draws without fault at every scale the window uses, with a live spectrum.
TEST_F(EQDisplayPaint, AllLayersDrawAtEveryScale)
{
    set(p, ParamIds::activeBands, 4);
    display.bandCount = 4;
    set(p, bandDynOnId(1), 1.0f);
    set(p, bandSpectralId(2), 1.0f);
    set(p, bandSoloId(2), 1.0f);
    set(p, ParamIds::hpEnabled, 1.0f);
    set(p, ParamIds::lpEnabled, 1.0f);
    set(p, ParamIds::lpFreq, 12000.0f);
    set(p, ParamIds::tonalBalance, 4.0f);
    p.editorAttached.store(true);
    play(p, 1.0);
    display.refresh();
    ASSERT_FALSE(display.getSpectrumDb().empty());
    display.mouseDown(mouseAt(display, {display.frequencyToX(500.0f), display.gainToY(0.0f)}));
    ASSERT_EQ(display.getDragBand(), 1);
    for (const float scale : {0.5f, 1.0f, 1.5f})
    {
        const auto image = display.createComponentSnapshot(display.getLocalBounds(), true, scale);
        EXPECT_EQ(image.getWidth(), juce::roundToInt(displayWidth * scale));
    }
}
} // namespace
