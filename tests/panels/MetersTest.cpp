/*
 * Checks the meters by painting them into images and reading single pixels, and by comparing their
 * smoothed values and texts with worked numbers. Levels are stored straight into the atomics the
 * meters read, so most cases need no audio; the loudness test plays some to have a reading to
 * clear. Time is stepped by hand, by paints for the level bar and by ticks for the band meter,
 * except where the running timer itself is tested.
 */
#include "PanelFixtures.h"

#include "panels/meters/BandGrMeter.h"
#include "panels/meters/GrMeterScale.h"
#include "panels/meters/LoudnessDisplay.h"
#include "panels/meters/MeterBar.h"

using namespace panelfixtures;

namespace
{
// Paints once and returns the picture.
juce::Image paintOnce(juce::Component& component)
{
    // Paints synchronously at the component's own size, so image pixels match component
    // coordinates. Each call counts as one paint, which matters for meters that age their state
    // while painting.
    return component.createComponentSnapshot(component.getLocalBounds());
}

// Allows 3 steps of 255 per channel for rounding when a translucent colour is blended; alpha isn't
// compared.
void expectNear(juce::Colour actual, juce::Colour expected, const juce::String& where)
{
    EXPECT_NEAR(actual.getRed(), expected.getRed(), 3) << where;
    EXPECT_NEAR(actual.getGreen(), expected.getGreen(), 3) << where;
    EXPECT_NEAR(actual.getBlue(), expected.getBlue(), 3) << where;
}

// Needs an exact colour match, so an edge row blended with its background is skipped. The end row
// is excluded, and -1 means no match.
int firstRowWithColour(const juce::Image& image, int x, juce::Colour colour, int fromY, int toY)
{
    for (int y = fromY; y < toY; ++y)
        if (image.getPixelAt(x, y) == colour)
            return y;
    return -1;
}
} // namespace

TEST(GrMeterScale, MapsReductionToFill)
{
    // The scale is linear in three pieces: 0 to 3 dB fill up to 0.55, 3 to 6 dB up to 0.8, 6 to 12
    // dB up to 1. So 4.5 dB gives 0.55 + 0.125 = 0.675. Values outside are clamped.
    const std::pair<float, float> cases[] = {{-1.0f, 0.0f}, {0.0f, 0.0f},   {1.5f, 0.275f},
                                             {3.0f, 0.55f}, {4.5f, 0.675f}, {6.0f, 0.8f},
                                             {9.0f, 0.9f},  {12.0f, 1.0f},  {20.0f, 1.0f}};
    for (const auto& [db, fill] : cases)
        EXPECT_NEAR(grMeterScale(db), fill, 1e-6f) << db;
    // NaN fails every comparison, so clamping alone may let it through; the meter must stay empty
    // instead.
    EXPECT_EQ(grMeterScale(std::nanf("")), 0.0f);
}

TEST(MeterBar, ZonesAndHeldPeak)
{
    MeterBar meter;
    meter.setBounds(0, 0, 27, 476);
    // 0.7 * 476 is 333.2, cut to 333 rows for the level bar; the rest of the height lies below it.
    constexpr int meterH = (int)(0.7 * 476);
    // Row 0 is +6 dB and the bar's bottom is -60 dB, 66 dB in all: 0 dB lands at row 30 and -30 dB
    // at row 181.
    const auto yOf = [](float db) { return (int)((1.0f - (db + 60.0f) / 66.0f) * (float)meterH); };

    struct Case
    {
        float rmsDb;
        bool green, yellow, red;
    };
    const Case cases[] = {{-6.0f, true, false, false},
                          {0.0f, true, true, false},
                          {3.0f, true, true, true},
                          {-90.0f, false, false, false}};
    for (const auto& c : cases)
    {
        // -90 stands for silence and is stored as a true 0, which has no finite level in dB.
        const float linear = c.rmsDb < -80.0f ? 0.0f : std::pow(10.0f, c.rmsDb / 20.0f);
        meter.levels.rmsLeft.store(linear);
        // Puts the held peak below the scale, so that its line can't cover a sampled pixel.
        meter.peakHoldDb = {-100.0f, -100.0f};
        const auto image = paintOnce(meter);
        // Two rows further down is about 0.4 dB lower, which keeps the sample off the edge of the
        // fill.
        const auto at = [&](float db) { return image.getPixelAt(5, yOf(db) + 2); };
        SCOPED_TRACE(c.rmsDb);
        EXPECT_EQ(at(-30.0f).getGreen() > 150, c.green) << c.rmsDb;
        // Yellow is strong in both red and green, and red in red alone, so the two zones can't be
        // taken for each other or for the dark background.
        EXPECT_EQ(at(-3.0f).getRed() > 150 && at(-3.0f).getGreen() > 120, c.yellow) << c.rmsDb;
        EXPECT_EQ(at(1.0f).getRed() > 150 && at(1.0f).getGreen() < 120, c.red) << c.rmsDb;
    }

    // A peak of +1 dB is held for 60 paints, then falls half a dB per paint.
    meter.levels.rmsLeft.store(0.0f);
    meter.levels.peakLeft.store(std::pow(10.0f, 1.0f / 20.0f));
    // This paint picks up the peak and starts the hold; the 60 that follow must leave it alone,
    // and the next one makes the first step down.
    paintOnce(meter);
    meter.levels.peakLeft.store(0.0f);
    for (int i = 0; i < 60; ++i)
        paintOnce(meter);
    EXPECT_NEAR(meter.peakHoldDb[0], 1.0f, 1e-4f);
    const auto image = paintOnce(meter);
    EXPECT_NEAR(meter.peakHoldDb[0], 0.5f, 1e-4f);
    // 5.5 / 66 * 333 is 27.75. Row 27 is only partly covered by the line, so the first row in its
    // pure colour is 28.
    const float holdY = (1.0f - 60.5f / 66.0f) * (float)meterH;
    EXPECT_EQ(firstRowWithColour(image, 5, juce::Colour(0xffe05a4a), 0, meterH), (int)std::ceil(holdY));
}

// The bar grows from x = 20, to the right for positive values and to the left for negative ones.
// Each case samples a pixel on the side that should be filled.
TEST(MeterBar, CorrelationFillsFromTheCentre)
{
    MeterBar meter;
    meter.setBounds(0, 0, 40, 200);
    const int meterH = (int)(0.7 * 200);
    const int y = meterH + 11 + 20; // the middle of the correlation track
    struct Case
    {
        float correlation;
        juce::Colour colour;
        int x;
    };
    const Case cases[] = {{1.0f, juce::Colour(0xff4ae080), 34},
                          {0.3f, juce::Colour(0xffe2b44a), 24},
                          {-0.3f, juce::Colour(0xffe05a4a), 16},
                          {-5.0f, juce::Colour(0xffe05a4a), 4}};
    for (const auto& c : cases)
    {
        meter.levels.correlation.store(c.correlation);
        const auto pixel = paintOnce(meter).getPixelAt(c.x, y);
        expectNear(pixel, juce::Colour(0xff323850).interpolatedWith(c.colour, 0.8f),
                   juce::String(c.correlation));
    }
    // At 0 nothing is filled, so the bare track shows and the match can be exact.
    meter.levels.correlation.store(0.0f);
    EXPECT_EQ(paintOnce(meter).getPixelAt(10, y), juce::Colour(0xff323850));
}

TEST(LoudnessDisplay, TextsAndRestart)
{
    // Up to and including -69.5 the reading counts as silence; just above it the number is shown
    // with one decimal.
    const std::pair<float, const char*> loudness[] = {
        {-70.0f, "-inf"}, {-69.5f, "-inf"}, {-69.4f, "-69.4"}, {-14.24f, "-14.2"}};
    for (const auto& [lufs, text] : loudness)
        EXPECT_EQ(LoudnessDisplay::loudnessText(lufs), text);
    const std::pair<float, const char*> peaks[] = {{0.0f, "-inf"},
                                                   {0.00001f, "-inf"},
                                                   {std::pow(10.0f, 0.04f / 20.0f), "0.0"},
                                                   {std::pow(10.0f, 0.05f / 20.0f), "0.1"},
                                                   {0.5f, "-6.0"}};
    for (const auto& [linear, text] : peaks)
        EXPECT_EQ(LoudnessDisplay::truePeakText(linear), text) << linear;
    // The rounded value has to agree with the text: 0.05 dB reads as 0.1 and counts as above zero,
    // while 0.04 dB reads as 0.0 and doesn't.
    EXPECT_GT(LoudnessDisplay::roundedTruePeakDb(std::pow(10.0f, 0.05f / 20.0f)), 0.0f);
    EXPECT_EQ(LoudnessDisplay::roundedTruePeakDb(std::pow(10.0f, 0.04f / 20.0f)), 0.0f);

    VorelundAudioProcessor processor;
    processor.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> block(2, 512);
    juce::MidiBuffer midi;
    // 200 blocks are about 2.1 s of a sine that runs on from block to block.
    for (int i = 0; i < 200; ++i)
    {
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < 512; ++s)
                block.setSample(c, s, 0.3f * std::sin(0.05f * (float)(i * 512 + s)));
        processor.processBlock(block, midi);
    }
    // Without a real reading here, the fall to -70 after the click would prove nothing.
    ASSERT_GT(processor.loudnessMeter.integratedLufs.load(), -40.0f);
    const float shortTerm = processor.loudnessMeter.shortTermLufs.load();

    LoudnessDisplay display(processor);
    display.setBounds(0, 0, 56, 156);
    // The click clears the integrated value at once and leaves the short-term one alone. The
    // restart itself is left to the audio thread through a request flag, which the next block
    // takes back.
    click(display);
    EXPECT_EQ(processor.loudnessMeter.integratedLufs.load(), -70.0f);
    EXPECT_EQ(processor.loudnessMeter.shortTermLufs.load(), shortTerm);
    // The audio thread starts the integration again from silence at its next block.
    block.clear();
    processor.processBlock(block, midi);
    EXPECT_EQ(processor.loudnessMeter.integratedLufs.load(), -70.0f);
    EXPECT_FALSE(processor.loudnessResetRequested.load());
    paintOnce(display);
}

TEST(BandGrMeter, BallisticsAndBandRange)
{
    VorelundAudioProcessor processor;
    BandGrMeter meter(processor);
    meter.setBounds(0, 0, 56, 156);
    meter.bandIndex = 2;
    processor.dynamicBands[2].currentGainDb.store(-10.0f);
    meter.advance();
    // One step covers 0.42 of the way up to 10 dB; falling is slower, at 0.124 of the distance per
    // step, so 4.2 drops to about 3.68.
    EXPECT_NEAR(meter.smoothedGr, 4.2f, 1e-5f);
    processor.dynamicBands[2].currentGainDb.store(0.0f);
    meter.advance();
    EXPECT_NEAR(meter.smoothedGr, 4.2f * (1.0f - 0.124f), 1e-5f);

    processor.dynamicBands[2].currentGainDb.store(6.0f); // a boost shows no reduction
    meter.smoothedGr = 0.0f;
    meter.advance();
    EXPECT_EQ(meter.smoothedGr, 0.0f);
    // With an index of 22 the meter must read nothing, even though band 0 has 10 dB of reduction
    // stored.
    meter.bandIndex = 22;
    processor.dynamicBands[0].currentGainDb.store(-10.0f);
    meter.advance();
    EXPECT_EQ(meter.smoothedGr, 0.0f);

    // Hidden, itself or through its parent: the timer leaves it alone.
    meter.bandIndex = 0;
    juce::Component window, column; // the window is drawn without a display, as a snapshot does
    window.addAndMakeVisible(column);
    // Added without being made visible, so at first the meter itself is hidden. Later it is
    // visible inside a hidden column, and only with both visible may the timer move it.
    column.addChildComponent(meter);
    pumpMessages(120);
    EXPECT_EQ(meter.smoothedGr, 0.0f);
    meter.setVisible(true);
    column.setVisible(false);
    pumpMessages(120);
    EXPECT_EQ(meter.smoothedGr, 0.0f);
    column.setVisible(true);
    pumpMessages(120);
    EXPECT_GT(meter.smoothedGr, 0.0f);
    column.removeChildComponent(&meter);
    window.removeChildComponent(&column);

    // 3 dB fill 55 % of the bar from the top, in the band's colour.
    meter.smoothedGr = 3.0f;
    const auto image = paintOnce(meter);
    // The bar starts at row 16 and is 124 high, so 0.55 of it is 68 rows and the fill ends at row
    // 84. The probes sit at rows 82 and 87, either side of that edge.
    const int barH = 156 - 32;
    const auto fill = juce::Colour(0xff1b1f2c).interpolatedWith(juce::Colour(0xff53b2ff), 0.85f);
    expectNear(image.getPixelAt(10, 16 + juce::roundToInt(0.55f * barH) - 2), fill, "inside");
    expectNear(image.getPixelAt(10, 16 + juce::roundToInt(0.55f * barH) + 3), juce::Colour(0xff1b1f2c),
               "below");
}

// A tick repaints the meter whenever what it draws changed, and stops soon after the reduction has
// gone: not for the many seconds it keeps creeping towards 0 unseen.
TEST(BandGrMeter, RepaintsWhatMovesAndRestsOnceNothingShows)
{
    // JUCE passes repaint requests to a component's cached image, so counting them here shows what
    // a tick asked for. Returning true lets the request go on as usual.
    struct Recorder : juce::CachedComponentImage
    {
        int asked = 0;
        void paint(juce::Graphics&) override {}
        bool invalidateAll() override { return ++asked, true; }
        bool invalidate(const juce::Rectangle<int>&) override { return ++asked, true; }
        void releaseResources() override {}
    };
    VorelundAudioProcessor processor;
    BandGrMeter meter(processor);
    meter.setBounds(0, 0, 56, 156);
    // Must come before the ticks, as JUCE ignores repaint requests for an invisible component.
    meter.setVisible(true);
    auto* recorder = new Recorder; // owned by the meter
    meter.setCachedComponentImage(recorder);
    meter.bandIndex = 1;
    // The cast reaches the Timer base whatever its access in the meter, so ticks can be run one at
    // a time without waiting.
    auto& timer = (juce::Timer&)meter;
    const auto same = [](const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                    return false;
        return true;
    };

    int lastRepaint = -1, repaints = 0;
    for (int n = 0; n < 400; ++n)
    {
        // Ten ticks bring the meter close to 9 dB, and the other 390 let it fall back.
        processor.dynamicBands[1].currentGainDb.store(n < 10 ? -9.0f : 0.0f);
        const auto before = paintOnce(meter);
        const int asked = recorder->asked;
        timer.timerCallback();
        const bool repainted = recorder->asked > asked;
        // Works one way only: a changed picture needs a repaint, but a repaint without a visible
        // change is allowed here and limited by the checks at the end.
        if (!same(before, paintOnce(meter)))
        {
            EXPECT_TRUE(repainted) << "tick " << n << ": the meter changed but was not repainted";
        }
        if (repainted)
        {
            lastRepaint = n;
            ++repaints;
        }
    }
    // Rules out a meter that never moved, for which the check in the loop would pass without
    // testing anything.
    EXPECT_GE(repaints, 20);
    // After 90 falling ticks about 0.00006 dB is left, far less than a pixel, so repainting must
    // have stopped by then.
    EXPECT_LT(lastRepaint, 100);
}
