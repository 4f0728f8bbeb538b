#include "EQDisplayFixture.h"

#include "ui/UiColours.h"

using namespace eqdisplay_test;

namespace
{
// The gate view at the window's size: 0 dB at the top edge, -48 dB at the bottom, 10 px per dB.
class GateView : public ::testing::Test
{
protected:
    VorelundAudioProcessor p;
    EQDisplay display{p};
    std::vector<int> selected;
    int addRequests = 0;

    void SetUp() override
    {
        display.setBounds(0, 0, displayWidth, displayHeight);
        display.bandCount = 4;
        display.gateView = true;
        display.onBandSelected = [this](int b) { selected.push_back(b); };
        display.onFilterHandleGrabbed = [this] { selected.push_back(-1); };
        display.onAddBandRequested = [this](float) { ++addRequests; };
    }

    static float yOf(float db) { return (float)displayHeight * db / -48.0f; }

    void pressDragRelease(juce::Point<float> from, float toDb)
    {
        display.mouseDown(mouseAt(display, from));
        const juce::Point<float> to{from.x, yOf(toDb)};
        display.mouseDrag(mouseAt(display, to));
        display.mouseUp(mouseAt(display, to));
    }

    juce::Image render()
    {
        juce::Image image(juce::Image::ARGB, display.getWidth(), display.getHeight(), true);
        juce::Graphics g(image);
        display.paint(g);
        return image;
    }

    // Plays a tone of the given peak (0 for silence) through the processor, in host blocks.
    void play(double seconds, float peak)
    {
        constexpr int block = 512;
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        for (long n0 = 0; n0 < (long)(seconds * 48000.0); n0 += block)
        {
            for (int i = 0; i < block; ++i)
            {
                const float x =
                    peak * (float)std::sin(2.0 * std::numbers::pi * 440.0 * (double)(n0 + i) / 48000.0);
                buffer.setSample(0, i, x);
                buffer.setSample(1, i, x);
            }
            p.processBlock(buffer, midi);
        }
    }
};

bool isBackground(juce::Colour c)
{
    const auto bg = uiColours.background;
    return std::abs(c.getRed() - bg.getRed()) + std::abs(c.getGreen() - bg.getGreen()) +
               std::abs(c.getBlue() - bg.getBlue()) <=
           6;
}

bool isAccentish(juce::Colour c)
{
    return c.getRed() > 120 && c.getRed() > c.getBlue() + 40;
}

// Presses on a tag, on a line or beside them, and drags to a level: which threshold moves and how.
TEST_F(GateView, DraggingMovesTheThresholdThatWasGrabbed)
{
    const float w = (float)displayWidth;
    const float openTagCentre = (w - 10.0f) * 0.5f - 52.0f, closeTagCentre = (w + 10.0f) * 0.5f + 52.0f;
    struct Case
    {
        const char* what;
        bool deBleed;
        float threshold, hysteresis;
        juce::Point<float> press;
        float toDb;
        float wantThreshold, wantHysteresis, wantDeBleedThreshold;
    } cases[] = {
        // The close level -23 lies above -30: the hysteresis runs out at 0.
        {"open tag down", false, -20.0f, 3.0f, {openTagCentre, yOf(-20.0f)}, -30.0f, -30.0f, 0.0f, -8.0f},
        // The close level stays at -23.
        {"open tag up", false, -20.0f, 3.0f, {openTagCentre, yOf(-20.0f)}, -10.0f, -10.0f, 13.0f, -8.0f},
        {"open line, left half",
         false,
         -20.0f,
         3.0f,
         {40.0f, yOf(-20.0f) + 5.0f},
         -25.0f,
         -25.0f,
         0.0f,
         -8.0f},
        {"close tag above open",
         false,
         -20.0f,
         3.0f,
         {closeTagCentre, yOf(-23.0f)},
         -10.0f,
         -20.0f,
         0.0f,
         -8.0f},
        {"close line, right half",
         false,
         -20.0f,
         3.0f,
         {w - 40.0f, yOf(-23.0f) - 6.0f},
         -35.0f,
         -20.0f,
         15.0f,
         -8.0f},
        // A click on the close line in the left half grabs nothing, nor one beside the open line.
        {"close line, left half", false, -20.0f, 3.0f, {40.0f, yOf(-23.0f)}, -40.0f, -20.0f, 3.0f, -8.0f},
        {"open line, right half", false, -20.0f, 3.0f, {w - 40.0f, yOf(-20.0f)}, -40.0f, -20.0f, 3.0f, -8.0f},
        {"away from the lines",
         false,
         -20.0f,
         3.0f,
         {40.0f, yOf(-20.0f) + 9.0f},
         -40.0f,
         -20.0f,
         3.0f,
         -8.0f},
        {"past the bottom", false, -20.0f, 3.0f, {openTagCentre, yOf(-20.0f)}, -90.0f, -48.0f, 0.0f, -8.0f},
        {"close past the bottom",
         false,
         -20.0f,
         3.0f,
         {closeTagCentre, yOf(-23.0f)},
         -90.0f,
         -20.0f,
         20.0f,
         -8.0f},
        // DeBleed shows its own threshold and no close line.
        {"DeBleed open line", true, -20.0f, 3.0f, {w - 40.0f, yOf(-8.0f)}, -31.0f, -20.0f, 3.0f, -31.0f},
        {"DeBleed open tag", true, -20.0f, 3.0f, {openTagCentre, yOf(-8.0f)}, -0.0f, -20.0f, 3.0f, 0.0f},
        {"DeBleed, no close line", true, -20.0f, 3.0f, {w - 40.0f, yOf(-23.0f)}, -40.0f, -20.0f, 3.0f, -8.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        set(p, ParamIds::mgateDbOn, c.deBleed ? 1.0f : 0.0f);
        set(p, ParamIds::mgateThresh, c.threshold);
        set(p, ParamIds::mgateHysteresis, c.hysteresis);
        set(p, ParamIds::mgateDbThresh, -8.0f);
        pressDragRelease(c.press, c.toDb);
        EXPECT_NEAR(value(p, ParamIds::mgateThresh), c.wantThreshold, 0.051f);
        EXPECT_NEAR(value(p, ParamIds::mgateHysteresis), c.wantHysteresis, 0.051f);
        EXPECT_NEAR(value(p, ParamIds::mgateDbThresh), c.wantDeBleedThreshold, 0.051f);
    }
    EXPECT_TRUE(selected.empty());
}

// Bands are not drawn in the gate, limiter and stereo views: no press, drag, double-click or wheel
// there selects, moves, resets or adds one.
TEST_F(GateView, BandHandlesAreOutOfReachInEveryOtherView)
{
    set(p, bandGainId(2), 3.0f);
    set(p, bandQId(2), 1.0f);
    struct View
    {
        const char* what;
        bool gate, zone, limiter, stereo;
    } views[] = {{"gate", true, false, false, false},
                 {"limiter", false, true, true, false},
                 {"stereo", false, true, false, true}};
    for (const auto& v : views)
    {
        SCOPED_TRACE(v.what);
        display.gateView = v.gate;
        display.zoneMode = v.zone;
        display.zoneFilter = -1;
        display.limiterView = v.limiter;
        display.stereoView = v.stereo;
        // A main band under the gate view, a post-EQ band under the master views: either would be
        // grabbed where its handle lies in the band view.
        set(p, bandRoutingId(2), v.zone ? 2.0f : 1.0f);
        const juce::Point<float> at{display.frequencyToX(value(p, bandFreqId(2))), display.gainToY(3.0f)};
        ASSERT_EQ(display.findBandAt(at), 2);

        display.mouseDown(mouseAt(display, at));
        display.mouseDrag(mouseAt(display, at + juce::Point<float>(60.0f, 40.0f)));
        display.mouseUp(mouseAt(display, at));
        display.mouseDoubleClick(mouseAt(display, at, {}, 2));
        display.mouseDoubleClick(mouseAt(display, {5.0f, 5.0f}, {}, 2));
        display.mouseWheelMove(mouseAt(display, at), wheelBy(1.0f));
        EXPECT_TRUE(selected.empty());
        EXPECT_EQ(addRequests, 0);
        EXPECT_EQ(value(p, bandGainId(2)), 3.0f);
        EXPECT_EQ(value(p, bandQId(2)), 1.0f);
    }
}

// The level columns and the gain trace show what the gate measured: a tone of -12 dB peak reaches
// the -12 dB mark, and the gain falls to the range once the tone stops.
TEST_F(GateView, DrawsTheMeasuredLevelAndGain)
{
    set(p, ParamIds::mgateOn, 1.0f);
    set(p, ParamIds::mgateRange, -40.0f);
    p.prepareToPlay(48000.0, 512);
    play(1.0, 0.25f); // -12.04 dB
    const int column = displayWidth - 1 - 100;
    auto image = render();
    EXPECT_TRUE(isBackground(image.getPixelAt(column, (int)yOf(-12.0f) - 3)));
    for (const float db : {-13.0f, -20.0f, -30.0f})
        EXPECT_FALSE(isBackground(image.getPixelAt(column, (int)yOf(db)))) << db;
    EXPECT_NEAR(p.drumGate.grDb.load(), 0.0f, 0.01f);

    play(1.5, 0.0f);
    image = render();
    EXPECT_NEAR(p.drumGate.grDb.load(), -40.0f, 0.5f);
    bool traceNearRange = false; // the gain glides: the trace lies within a pixel or two of -40 dB
    for (int y = (int)yOf(-40.0f) - 3; y <= (int)yOf(-40.0f) + 1; ++y)
        traceNearRange = traceNearRange || isAccentish(image.getPixelAt(column, y));
    EXPECT_TRUE(traceNearRange);
    EXPECT_FALSE(isAccentish(image.getPixelAt(column, (int)yOf(-40.0f) + 4)));
    EXPECT_FALSE(isBackground(image.getPixelAt(column, (int)yOf(-30.0f)))); // the area above the trace
    EXPECT_TRUE(isBackground(image.getPixelAt(column, (int)yOf(-44.0f))));  // no level in silence
}

// A display wider than the history shows it in its rightmost 2047 columns only.
TEST_F(GateView, HistoryFillsAtMostTheNewest2047Columns)
{
    display.setBounds(0, 0, 2400, displayHeight);
    set(p, ParamIds::mgateOn, 1.0f);
    p.prepareToPlay(48000.0, 512);
    play(2.3, 0.5f);
    const auto image = render();
    const int firstColumn = 2400 - 2047;
    EXPECT_FALSE(isBackground(image.getPixelAt(firstColumn + 2, (int)yOf(-30.0f))));
    EXPECT_TRUE(isBackground(image.getPixelAt(firstColumn - 2, (int)yOf(-30.0f))));
}

// The hint to press FIND shows in DeBleed mode while nothing is learned and nothing else is said.
TEST_F(GateView, FindHintOnlyWhileDeBleedHasNothingLearned)
{
    const auto hintPixels = [&]
    {
        const auto image = render();
        int count = 0;
        for (int y = 10; y < 30; ++y)
            for (int x = 200; x < displayWidth - 200; ++x)
                count += isAccentish(image.getPixelAt(x, y)) ? 1 : 0;
        return count;
    };
    EXPECT_EQ(hintPixels(), 0);
    set(p, ParamIds::mgateDbOn, 1.0f);
    EXPECT_GT(hintPixels(), 100);
    p.drumLearnGain.store(0.4f);
    EXPECT_EQ(hintPixels(), 0);
}
} // namespace
