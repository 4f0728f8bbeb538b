// The display's limiter and stereo views against what the engine measures: audio played through
// the processor with the window attached, the view painted, its pixels read back.
#include "EQDisplayFixture.h"

#include "ui/UiColours.h"

#include <functional>
#include <numbers>

using namespace eqdisplay_test;

namespace
{
constexpr double sampleRate = 48000.0;

juce::Image render(EQDisplay& display)
{
    juce::Image image(juce::Image::ARGB, display.getWidth(), display.getHeight(), true);
    juce::Graphics g(image);
    display.paint(g);
    return image;
}

// Plays a stereo sine of the given amplitudes, the right channel shifted by a phase, as a host
// would with the window open.
void playSine(VorelundAudioProcessor& p, double seconds, float leftGain, float rightGain,
              double rightPhase = 0.0, double hz = 997.0)
{
    constexpr int block = 512;
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    const long total = (long)(seconds * sampleRate);
    for (long n0 = 0; n0 < total; n0 += block)
    {
        for (int i = 0; i < block; ++i)
        {
            const double w = 2.0 * std::numbers::pi * hz * (double)(n0 + i) / sampleRate;
            buffer.setSample(0, i, leftGain * (float)std::sin(w));
            buffer.setSample(1, i, rightGain * (float)std::sin(w + rightPhase));
        }
        p.processBlock(buffer, midi);
    }
}

bool near(juce::Colour a, juce::Colour b, int tolerance = 6)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance &&
           std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

// The colour a fill at an opacity leaves on the background.
juce::Colour over(juce::Colour c, float alpha, juce::Colour base = uiColours.background)
{
    return base.overlaidWith(c.withAlpha(alpha));
}

// Whether the region of a painted view shows what `reference` draws on the plain background: the
// same call on an image of the same size gives the same pixels there.
bool shows(const juce::Image& shot, juce::Rectangle<int> region,
           const std::function<void(juce::Graphics&)>& reference)
{
    juce::Image expected(juce::Image::ARGB, shot.getWidth(), shot.getHeight(), true);
    {
        juce::Graphics g(expected);
        g.fillAll(uiColours.background);
        reference(g);
    }
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            if (shot.getPixelAt(x, y) != expected.getPixelAt(x, y))
                return false;
    return true;
}

// A text drawn as the views draw their readouts.
std::function<void(juce::Graphics&)> text(const juce::String& s, juce::Rectangle<float> box, float height,
                                          juce::Colour colour, juce::Justification justification)
{
    return [=](juce::Graphics& g)
    {
        g.setFont(juce::Font(juce::FontOptions(height)));
        g.setColour(colour);
        g.drawText(s, box, justification);
    };
}

class MasterViews : public ::testing::Test
{
protected:
    VorelundAudioProcessor p;
    EQDisplay display{p};

    void SetUp() override
    {
        p.prepareToPlay(sampleRate, 512);
        p.editorAttached.store(true);
        display.setBounds(0, 0, displayWidth, displayHeight);
        display.zoneMode = true;
    }
};

// The limiter view's vertical scales at the display's height.
float sampleY(float v)
{
    const float h = (float)displayHeight, half = 0.39f * h;
    return 0.51f * h - std::clamp(v * 0.95f * half, -half, half);
}

float reductionY(float db)
{
    return db / 24.0f * ((float)displayHeight - 4.0f) + 2.0f;
}

// The first row from the top, in column x, whose pixel is near the colour; -1 when none is.
int firstRowOf(const juce::Image& image, int x, juce::Colour colour, int tolerance = 6)
{
    for (int y = 0; y < image.getHeight(); ++y)
        if (near(image.getPixelAt(x, y), colour, tolerance))
            return y;
    return -1;
}

bool anyPixelOf(const juce::Image& image, juce::Rectangle<int> region, juce::Colour colour, int tolerance = 6)
{
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            if (near(image.getPixelAt(x, y), colour, tolerance))
                return true;
    return false;
}

const juce::Colour clipOrange{0xffffc21a};
} // namespace

// A 0 dBFS sine driven 5.5 dB into a -0.5 dB ceiling: the envelope peaks at the ceiling, the trace
// sits at the 6 dB the limiter takes off, and the readouts give the settings and that reduction.
TEST_F(MasterViews, ALimitedSineShowsItsPeaksAndItsReduction)
{
    display.limiterView = true;
    set(p, ParamIds::mlimOn, 1.0f);
    set(p, ParamIds::mlimThresh, -6.0f);
    set(p, ParamIds::mlimCeiling, -0.5f);
    playSine(p, 2.0, 1.0f, 1.0f);
    const auto shot = render(display);
    const int w = displayWidth, newest = w - 2; // the frame covers the rightmost column

    const float ceilingGain = std::pow(10.0f, -0.5f / 20.0f);
    const auto envelope = over(uiColours.blue, 0.85f);
    EXPECT_NEAR(firstRowOf(shot, newest, envelope, 12), sampleY(ceilingGain), 1.5f);
    EXPECT_TRUE(near(shot.getPixelAt(newest, (int)sampleY(-ceilingGain) - 2), envelope, 12));
    EXPECT_FALSE(near(shot.getPixelAt(newest, (int)sampleY(-ceilingGain) + 2), envelope, 40));

    const float measured = p.limiterHistory.read(p.limiterHistory.nextIndex(), 0).limiterGrDb;
    ASSERT_NEAR(measured, 6.0f, 0.1f);
    EXPECT_NEAR(firstRowOf(shot, newest - 10, uiColours.red, 60), reductionY(measured) - 0.5f, 1.5f);

    const auto textDim = uiColours.textDim;
    const auto right = juce::Justification::centredRight, left = juce::Justification::centredLeft;
    EXPECT_TRUE(
        shows(shot, {w - 74, 4, 68, 12},
              text("GR -" + juce::String(measured, 1), {(float)(w - 74), 4, 68, 12}, 10, textDim, right)));
    EXPECT_TRUE(shows(shot, {4, 4, 90, 24},
                      [&](juce::Graphics& g)
                      {
                          text("CEIL -0.5", {4, 4, 90, 12}, 10, uiColours.accent, left)(g);
                          text("THR -6.0", {4, 16, 90, 12}, 10, textDim, left)(g);
                      }));
}

// Off, the limiter leaves no scale, trace or settings; its recent reduction still reads.
TEST_F(MasterViews, ALimiterSwitchedOffLeavesOnlyTheReductionReadout)
{
    display.limiterView = true;
    set(p, ParamIds::mlimOn, 0.0f);
    playSine(p, 1.0, 0.5f, 0.5f);
    const auto shot = render(display);
    const int w = displayWidth;

    EXPECT_FALSE(anyPixelOf(shot, shot.getBounds(), uiColours.red, 30));
    EXPECT_TRUE(shows(shot, {1, 1, 119, 59}, [](juce::Graphics&) {}));
    EXPECT_TRUE(shows(shot, {w - 74, 4, 68, 12},
                      text("GR 0.0", {(float)(w - 74), 4, 68, 12}, 10, uiColours.textDim,
                           juce::Justification::centredRight)));
    // The frame stays, on all four edges.
    const int h = displayHeight;
    for (const auto edge : {juce::Point<int>{0, 2}, {w - 1, 2}, {w / 2, 0}, {w / 2, h - 1}})
        EXPECT_TRUE(near(shot.getPixelAt(edge.x, edge.y), uiColours.outline, 2)) << edge.toString();
}

// Clip marks from a history the test writes: where the clipper took off more than 0.05 dB and the
// peak before it lies more than half a pixel beyond what it let through, at least 3 px tall.
TEST_F(MasterViews, ClipMarksShowWhatTheClipperTookOff)
{
    const float peak = 0.5f, drawnY = sampleY(peak);
    const float perPixel = 1.0f / (0.95f * 0.39f * (float)displayHeight); // sample value per pixel
    struct Case
    {
        const char* name;
        bool clipperOn;
        float clipperGrDb, preClipPeak;
        int expectedTop; // the mark's first row; -1 for no mark
    };
    const Case cases[] = {
        {"a deep clip", true, 2.0f, 0.8f, (int)std::ceil(sampleY(0.8f))},
        {"a light clip still shows 3 px", true, 0.5f, peak + 0.6f * perPixel, (int)std::ceil(drawnY - 3.0f)},
        {"half a pixel is no mark", true, 0.5f, peak + 0.5f * perPixel, -1},
        {"0.05 dB is no clip", true, 0.05f, 0.8f, -1},
        {"the clipper off", false, 2.0f, 0.8f, -1},
    };
    display.limiterView = true;
    set(p, ParamIds::mlimOn, 0.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        set(p, ParamIds::mclipOn, c.clipperOn ? 1.0f : 0.0f);
        for (int i = 0; i < LimiterHistory::size; ++i)
            p.limiterHistory.push({-peak, peak, 0.0f, c.clipperGrDb, -c.preClipPeak, c.preClipPeak});
        const auto shot = render(display);
        const int column = displayWidth / 2;
        const int top = firstRowOf(shot, column, clipOrange, 40);
        if (c.expectedTop < 0)
        {
            EXPECT_EQ(top, -1);
            continue;
        }
        EXPECT_NEAR(top, c.expectedTop, 1);
        // The same below the envelope, from its lowest sample down.
        EXPECT_TRUE(near(shot.getPixelAt(column, (int)sampleY(-peak) + 1), clipOrange, 40));
    }
}

// A reduction that lays the trace through each row of readouts in turn: every readout shows at its
// place as on a clean background, with no trace between its letters, while the trace runs on beside.
TEST_F(MasterViews, TheReadoutsStayLegibleOverTheReductionTrace)
{
    display.limiterView = true;
    set(p, ParamIds::mlimOn, 1.0f);
    set(p, ParamIds::mlimCeiling, -0.5f);
    set(p, ParamIds::mlimThresh, -6.0f);
    set(p, ParamIds::mclipOn, 1.0f);
    set(p, ParamIds::mclipCeiling, -1.0f);
    set(p, ParamIds::mclipSoft, 50.0f);
    const int w = displayWidth;
    const juce::Font font(juce::FontOptions(10.0f));
    const auto left = juce::Justification::centredLeft, right = juce::Justification::centredRight;

    for (const int rowTop : {4, 16, 28, 40})
    {
        const float traceY = (float)rowTop + 6.0f;
        const float gr = (traceY - 2.0f) / ((float)displayHeight - 4.0f) * 24.0f;
        SCOPED_TRACE("trace at y " + std::to_string(traceY));
        for (int i = 0; i < LimiterHistory::size; ++i)
            p.limiterHistory.push({-0.5f, 0.5f, gr, 0.0f, -0.5f, 0.5f});
        const auto shot = render(display);

        struct Readout
        {
            juce::String text;
            juce::Rectangle<float> box;
            juce::Colour colour;
            juce::Justification justification;
        };
        const Readout readouts[] = {
            {"CEIL -0.5", {4, 4, 90, 12}, uiColours.accent, left},
            {"THR -6.0", {4, 16, 90, 12}, uiColours.textDim, left},
            {"CLIP -1.0", {4, 28, 90, 12}, clipOrange, left},
            {"SOFT 50 %", {4, 40, 100, 12}, uiColours.textDim, left},
            {"GR -" + juce::String(gr, 1), {(float)(w - 74), 4, 68, 12}, uiColours.textDim, right},
            {"CLIP 0.0", {(float)(w - 74), 16, 68, 12}, uiColours.textDim, right},
        };
        for (const auto& r : readouts)
        {
            // Where the letters lie: from the box's left or to its right, as wide as the text.
            const int width = juce::GlyphArrangement::getStringWidthInt(font, r.text);
            const auto box = r.box.toNearestInt();
            const auto letters =
                r.justification == left ? box.withWidth(width) : box.withLeft(box.getRight() - width);
            EXPECT_TRUE(shows(shot, letters, text(r.text, r.box, 10, r.colour, r.justification))) << r.text;
        }
        EXPECT_GE(firstRowOf(shot, w / 2, uiColours.red, 60), (int)traceY - 2);
        EXPECT_LE(firstRowOf(shot, w / 2, uiColours.red, 60), (int)traceY + 1);
    }
}

TEST_F(MasterViews, AWideDisplayDrawsHistoryInItsRightmost2047Columns)
{
    display.limiterView = true;
    display.setBounds(0, 0, 2100, displayHeight);
    for (int i = 0; i < LimiterHistory::size; ++i)
        p.limiterHistory.push({-0.5f, 0.5f, 0.0f, 0.0f, -0.5f, 0.5f});
    const auto shot = render(display);
    const int y = (int)sampleY(0.25f);
    EXPECT_EQ(shot.getPixelAt(2100 - 2048, y), uiColours.background);
    EXPECT_TRUE(near(shot.getPixelAt(2100 - 2047, y), over(uiColours.blue, 0.85f)));
}

namespace
{
// The stereo view's geometry at the display's size.
struct Stereo
{
    float side = std::max((float)displayHeight - 36.0f, 60.0f), r = side / 2.0f;
    float left = std::max(0.3f * (float)displayWidth - r, 18.0f), cx = left + r, cy = 18.0f + r;
    float px = left + side + 56.0f, pw = std::min(460.0f, (float)displayWidth - px - 48.0f);
};

// The correlation the bar shows: how much of it is filled on each side of its centre, with the
// fill's own colour for full cover.
float correlationOfBar(const juce::Image& shot, const Stereo& s, juce::Colour fill)
{
    const int y = (int)(s.cy - 36.0f);
    const auto full = over(fill, 0.85f, uiColours.panel);
    const float centre = s.px + s.pw * 0.5f;
    float leftCover = 0.0f, rightCover = 0.0f;
    for (int x = (int)s.px + 2; x < (int)(s.px + s.pw) - 2; ++x)
    {
        const auto pixel = shot.getPixelAt(x, y);
        float cover = 0.0f;
        for (const auto channel : {&juce::Colour::getRed, &juce::Colour::getGreen, &juce::Colour::getBlue})
        {
            const float span = (float)((full.*channel)() - (uiColours.panel.*channel)());
            if (std::abs(span) > 40.0f)
                cover = std::max(cover, (float)((pixel.*channel)() - (uiColours.panel.*channel)()) / span);
        }
        ((float)x + 0.5f < centre ? leftCover : rightCover) += std::clamp(cover, 0.0f, 1.0f);
    }
    return (rightCover - leftCover) / (s.pw * 0.5f);
}
} // namespace

// Signals of known correlation and side level: the bar ends where the correlation lies, in its
// colour, and the readouts give the engine's values.
TEST_F(MasterViews, CorrelationAndSideLevelReadAsTheEngineMeasures)
{
    struct Case
    {
        const char* name;
        float rightGain;
        double phase;
        float correlation;
        const char* sideToMid;
        juce::Colour bar;
    };
    const double pi = std::numbers::pi;
    const Case cases[] = {
        {"60 degrees apart", 0.5f, pi / 3.0, 0.5f, "-4.8 dB", uiColours.green},
        {"mono", 0.5f, 0.0, 1.0f, "mono", uiColours.green},
        {"nearly a quarter apart", 0.5f, std::acos(0.15), 0.15f, "-1.3 dB", uiColours.accent},
        {"opposite", -0.5f, 0.0, -1.0f, "60.0 dB", uiColours.red},
    };
    display.stereoView = true;
    const Stereo s;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        p.prepareToPlay(sampleRate, 512);
        playSine(p, 2.0, 0.5f, c.rightGain, c.phase);
        const float measured = p.scopeCorrelation.load();
        ASSERT_FALSE(p.scopeNoSignal.load());
        ASSERT_NEAR(measured, c.correlation, 0.01f);
        const auto shot = render(display);

        EXPECT_NEAR(correlationOfBar(shot, s, c.bar), c.correlation, 0.03f); // the ends lie under the outline
        const float barMiddle = s.px + (c.correlation * 0.25f + 0.5f) * s.pw;
        EXPECT_TRUE(
            near(shot.getPixelAt((int)barMiddle, (int)(s.cy - 36.0f)), over(c.bar, 0.85f, uiColours.panel)));

        const juce::Rectangle<int> valueEnd((int)(s.px + s.pw) - 70, 0, 70, 0);
        const auto right = juce::Justification::centredRight;
        EXPECT_TRUE(shows(
            shot, valueEnd.withY((int)s.cy - 66).withHeight(16),
            text(juce::String(measured, 2), {s.px, s.cy - 66.0f, s.pw, 16.0f}, 13, uiColours.text, right)));
        EXPECT_TRUE(shows(shot, valueEnd.withY((int)s.cy + 12).withHeight(16),
                          text(c.sideToMid, {s.px, s.cy + 12.0f, s.pw, 16.0f}, 13, uiColours.text, right)));
    }
}

// The goniometer: mono stands upright, the left channel alone on its diagonal, and the loudest
// point reaches 92 % of the circle.
TEST_F(MasterViews, TheGoniometerScalesItsLoudestPointTo92PercentOfTheCircle)
{
    display.stereoView = true;
    const Stereo s;
    struct Case
    {
        const char* name;
        float rightGain;
        float topX; // where the highest point lies, in radii from the centre
        float topY;
    };
    const float reach = 0.92f;
    const Case cases[] = {
        {"mono", 0.5f, 0.0f, reach},
        {"left alone", 0.0f, -reach * 0.70710677f, reach * 0.70710677f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        p.prepareToPlay(sampleRate, 512);
        display.scopeScale = 0.25f;
        playSine(p, 0.2, 0.5f, c.rightGain);
        const auto shot = render(display);
        int top = -1, topX = -1;
        for (int y = 0; y < (int)s.cy && top < 0; ++y)
            for (int x = (int)s.left; x < (int)(s.left + s.side); ++x)
                if (const auto pixel = shot.getPixelAt(x, y); pixel.getBlue() - pixel.getRed() > 50)
                {
                    top = y;
                    topX = x;
                    break;
                }
        EXPECT_NEAR((float)top, s.cy - c.topY * s.r, 2.0f);
        EXPECT_NEAR((float)topX, s.cx + c.topX * s.r, 2.0f);
    }
}

// The warning starts below -0.2 with a signal, and stays up after the correlation recovers.
TEST_F(MasterViews, TheSideWarningStartsBelowMinusPointTwoAndOutlastsTheDrop)
{
    display.stereoView = true;
    const Stereo s;
    const juce::Rectangle<int> warningText((int)s.px + 18, (int)s.cy + 40, 200, 14);
    const auto warning = text("Side louder than mid -- mono will sound smaller than this",
                              {s.px + 18.0f, s.cy + 40.0f, s.pw - 18.0f, 14.0f}, 11, uiColours.red,
                              juce::Justification::centredLeft);
    struct Case
    {
        const char* name;
        float correlation;
        bool noSignal, starts;
    };
    const Case cases[] = {
        {"-0.2 exactly", -0.2f, false, false},
        {"-0.21", -0.21f, false, true},
        {"no signal", -0.9f, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        display.sideWarningUntilMs = display.sideWarningFlashUntilMs = 0.0;
        p.scopeNoSignal.store(c.noSignal);
        p.scopeCorrelation.store(c.correlation);
        const double before = juce::Time::getMillisecondCounterHiRes();
        const auto shot = render(display);
        EXPECT_EQ(shows(shot, warningText, warning), c.starts);
        if (!c.starts)
        {
            EXPECT_EQ(display.sideWarningUntilMs, 0.0);
            continue;
        }
        EXPECT_NEAR(display.sideWarningUntilMs - before, 2500.0, 50.0);
        EXPECT_TRUE(near(shot.getPixelAt((int)s.px + 6, (int)s.cy + 47), uiColours.red));

        // Recovered: the dot dims within 120 ms, the text stays until 2.5 s after the drop.
        p.scopeCorrelation.store(0.9f);
        juce::Thread::sleep(150);
        const auto later = render(display);
        EXPECT_TRUE(shows(later, warningText, warning));
        EXPECT_FALSE(near(later.getPixelAt((int)s.px + 6, (int)s.cy + 47), uiColours.red, 30));
        display.sideWarningUntilMs = juce::Time::getMillisecondCounterHiRes();
        EXPECT_FALSE(shows(render(display), warningText, warning));
    }
}

// Beside the circle the panel takes at most 460 px and is left out when less than 120 px remain.
TEST_F(MasterViews, TheReadoutPanelFitsBesideTheCircleOrIsLeftOut)
{
    display.stereoView = true;
    p.scopeNoSignal.store(false);

    display.setBounds(0, 0, 400, 300); // circle 18..282, panel 14 px wide
    EXPECT_TRUE(shows(render(display), {290, 0, 110, 300}, [](juce::Graphics&) {}));

    display.setBounds(0, 0, 1160, 300); // circle from 216, panel from 536, 460 wide
    const auto shot = render(display);
    const int barRow = (int)(18.0f + 132.0f - 43.0f); // inside the bar, above its fill
    EXPECT_EQ(shot.getPixelAt(536 + 458, barRow), uiColours.panel);
    EXPECT_EQ(shot.getPixelAt(536 + 462, barRow), uiColours.background);
}
