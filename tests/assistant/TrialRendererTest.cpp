/*
 * Runs the trial renderer and the EQ gain search against a real Assistant::Engine, feeding them
 * noise from fixed seeds. The first test demands exact equality between what the renderer returns
 * and direct calls to the engine's render and measuring methods. The second follows a whole
 * correction: render an empty proposal, find the excursion, derive a bell from it, search its
 * gain, then render again at the gain found. The renderer keeps only the spectrum of its latest
 * trial, so lastSpectrum has to be read before the next trial call.
 */
#include "assistant/TrialRenderer.h"

#include "assistant/AssistantEngine.h"
#include "assistant/EqProposals.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

TEST(TrialRenderer, BindsTheEnginesRenderClampAndTones)
{
    constexpr double rate = 48000.0;
    Assistant::Engine engine(rate);
    Assistant::Settings settings;
    settings.tonalBalance = 3;
    engine.setSettings(settings);

    juce::AudioBuffer<float> input(2, 24000);
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample(ch, i, noise(random));

    const auto trials = Assistant::TrialRenderer::of(engine, input);
    EXPECT_EQ(trials.clamp("mlim_thresh", -30.0f), engine.clampToParameter("mlim_thresh", -30.0f));

    // A cut the trial renders shows in its tones as a direct render's would; the master entries
    // stay out, so a limiter in the map changes nothing.
    const Assistant::ParameterMap cut{
        {"band1_enabled", 1.0f}, {"band1_gain", -9.0f}, {"band1_freq", 1000.0f}};
    auto withLimiter = cut;
    withLimiter["mlim_on"] = 1.0f;
    withLimiter["mlim_thresh"] = -12.0f;
    const auto tones = trials.tones(withLimiter);
    const auto direct = engine.render(input, cut, true, true);
    EXPECT_EQ(trials.lastSpectrum(), direct.spectrumDb);
    const auto expected = engine.measureTones(direct);
    EXPECT_EQ(tones.zone.overDb, expected.zone.overDb);
    EXPECT_EQ(tones.corridor.overDb, expected.corridor.overDb);
    EXPECT_EQ(trials.corridor(cut).overDb, engine.corridorDeviation(direct).overDb);

    // And the cut is there: the trial's spectrum is several dB down at 1 kHz.
    const auto cutSpectrum = trials.lastSpectrum();
    // The empty map renders the input without the cut and replaces the stored spectrum, which is
    // why cutSpectrum was copied first. Smoothing averages the levels around 1 kHz, so the check
    // asks for 3 dB of the 9 dB cut.
    trials.corridor({});
    const auto plainSpectrum = trials.lastSpectrum();
    EXPECT_LT(Assistant::smoothedLevelAt(cutSpectrum, static_cast<float>(rate), 1000.0f),
              Assistant::smoothedLevelAt(plainSpectrum, static_cast<float>(rate), 1000.0f) - 3.0f);
}

TEST(EqGainSearch, ThroughTheEngineCutsAPlantedExcessToTheCorridorEdge)
{
    // Pink noise with 8 dB too much around 600 Hz: the search's model of the band (spectra at 0
    // and at full gain) must hold up against real renders.
    constexpr double rate = 48000.0;
    juce::AudioBuffer<float> input(2, 96000);
    std::mt19937 random(9);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    // These are the states of three one-pole low-passes with gains at DC of about 42, 8 and 2.4
    // and corners roughly a factor of 15 apart. Their sum with a little white noise falls by about
    // 3 dB per octave. They must live outside the loop, since each sample builds on the last.
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        const double w = white(random);
        b0 = 0.99765 * b0 + 0.0990460 * w;
        b1 = 0.96300 * b1 + 0.2965164 * w;
        b2 = 0.57000 * b2 + 1.0526913 * w;
        const auto x = static_cast<float>(0.02 * (b0 + b1 + b2 + 0.1848 * w));
        input.setSample(0, i, x);
        input.setSample(1, i, x);
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        // A filter made anew for each channel starts with empty state, so both channels stay
        // identical.
        juce::dsp::IIR::Filter<float> bump(
            juce::dsp::IIR::Coefficients<float>::makePeakFilter(rate, 600.0, 1.0f, 6.3f));
        float* x = input.getWritePointer(ch);
        for (int i = 0; i < input.getNumSamples(); ++i)
            x[i] = bump.processSample(x[i]);
    }

    Assistant::Engine engine(rate);
    Assistant::Settings settings;
    settings.tonalBalance = 2;
    engine.setSettings(settings);
    const auto renderer = Assistant::TrialRenderer::of(engine, input);
    const Assistant::ParameterMap proposal;
    const auto overs = Assistant::findExcursions(renderer.corridor(proposal), 1, 0.15f);
    const auto region =
        std::find_if(overs.begin(), overs.end(),
                     [](const Assistant::Excursion& r) { return r.lo < 600.0f && r.hi > 600.0f; });
    // The iterator is dereferenced from here on, so a missing region has to end the test.
    ASSERT_NE(region, overs.end());

    // The narrower the region, the higher the Q: a peak at 600 Hz in a region from 400 to 900 Hz
    // gives 600 / 500 * 0.7 = 0.84. A region of a single point has width 0; the lower bound of 1
    // Hz avoids the division by zero, and the clamp then yields 3.
    const float q = std::clamp(region->peakHz / std::max(1.0f, region->hi - region->lo) * 0.7f, 0.7f, 3.0f);
    const Assistant::eqBandTones trial{proposal,       6.0f,       "band1_", Assistant::BandType::bell,
                                       region->peakHz, {false, q}, renderer};
    int renders = 0;
    const Assistant::ToneTrial counted = [&](float gain)
    {
        ++renders;
        return trial(gain);
    };
    const Assistant::RenderMeasure measure = [&](const Assistant::Render& r)
    { return engine.measureTones(r); };
    // Starts as true, so the check below passes only if the search itself clears it.
    bool notEnough = true;
    const float gain =
        Assistant::searchEqGain(engine, -1, counted, measure, region->lo, region->hi, notEnough);

    EXPECT_FALSE(notEnough);
    EXPECT_LE(renders, 11);
    EXPECT_LT(gain, -1.0f);
    // Calls trial directly, so these renders are not counted. The limit is the 0.15 dB that
    // findExcursions used, so a region that passes would no longer be reported.
    EXPECT_LE(Assistant::maxDeviationIn(trial(gain).corridor, region->lo, region->hi), 0.15f);
    // Not much more cut than needed: a quarter less no longer fits.
    EXPECT_GT(Assistant::maxDeviationIn(trial(0.75f * gain).corridor, region->lo, region->hi), 0.15f);
}
