// Settled filters: one that its owner ran by hand keeps the timing of its control updates, and
// several run together play what they play one after another.
#include "engine/filters/SettledCascade.h"
#include "engine/filters/SmoothedBiquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// The targets are written before prepare(), so the filter starts on them: the tests expect
// isSettled() right away, with no glide from default values.
SmoothedBiquad bell()
{
    SmoothedBiquad f;
    f.type = 0;
    f.targetFrequency = 1000.0f;
    f.targetGainDb = 6.0f;
    f.targetQ = 1.0f;
    f.prepare({48000.0, 512, 2});
    return f;
}

// One generator fills channel 0 and then channel 1, so the two differ, and the same seed gives the
// same audio again. Values lie from -0.5 up to 0.5.
void fill(juce::AudioBuffer<float>& b, int seed)
{
    juce::Random random(seed);
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample(c, i, random.nextFloat() - 0.5f);
}
} // namespace

TEST(SettledFilter, SkippingSamplesKeepsTheControlTiming)
{
    // The counts include no samples at all, both sides of 16, and 513, one more than the block
    // size given to prepare().
    for (const int skipped : {0, 1, 15, 16, 17, 100, 513})
    {
        auto ran = bell();
        auto skipper = bell();
        EXPECT_TRUE(ran.isSettled());

        // With nothing to skip, the buffer still holds one sample, and the sub-block cut from it
        // below has length 0.
        juce::AudioBuffer<float> audio(2, std::max(1, skipped));
        fill(audio, skipped);
        auto block = juce::dsp::AudioBlock<float>(audio).getSubBlock(0, (size_t)skipped);
        ran.process(juce::dsp::ProcessContextReplacing<float>(block));
        skipper.skipSamples(skipped);
        skipper.states = ran.states; // as if its owner had filtered the same audio

        // A glide starts: both must update on the same samples.
        for (auto* f : {&ran, &skipper})
            f->targetFrequency = 3000.0f;
        EXPECT_FALSE(ran.isSettled());
        juce::AudioBuffer<float> a(2, 300), b(2, 300);
        fill(a, 99);
        b.makeCopyOf(a);
        juce::dsp::AudioBlock<float> blockA(a), blockB(b);
        ran.process(juce::dsp::ProcessContextReplacing<float>(blockA));
        skipper.process(juce::dsp::ProcessContextReplacing<float>(blockB));
        // Equality is exact because both filters do the same arithmetic from the same states. A
        // control update even one sample early or late would change the coefficients under some
        // samples and show here.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 300; ++i)
                ASSERT_EQ(a.getSample(c, i), b.getSample(c, i))
                    << "after skipping " << skipped << ", sample " << i;
    }
}

TEST(SettledFilter, IsSettledOnlyOnceTheGlideHasEndedAndTheDesignCaughtUp)
{
    auto f = bell();
    EXPECT_TRUE(f.isSettled());
    f.type = 2; // a new shape takes effect at the next control update
    EXPECT_FALSE(f.isSettled());
    // The targets have not moved since prepare(), so only the outdated design kept the filter
    // unsettled, and one update by hand is enough.
    f.updateCoefficients();
    EXPECT_TRUE(f.isSettled());

    f.targetGainDb = -3.0f;
    juce::AudioBuffer<float> audio(2, 512);
    juce::dsp::AudioBlock<float> block(audio);
    bool settled = false;
    int blocks = 0;
    // Silence will do, as the glide runs on samples and not on level. The count includes the block
    // in which the filter settled; 15 ms are 720 samples, so one block of 512 ends too early. The
    // limit of 200 stops a glide that never ends.
    for (; blocks < 200 && !settled; ++blocks)
    {
        audio.clear();
        f.process(juce::dsp::ProcessContextReplacing<float>(block));
        settled = f.isSettled();
    }
    EXPECT_TRUE(settled);
    EXPECT_GT(blocks, 1); // a 15 ms glide takes more than one block of 512
    EXPECT_EQ(f.gainDb, -3.0f);
}

TEST(SettledCascade, PlaysWhatTheFiltersPlayOneAfterAnother)
{
    for (const bool fma : {false, true})
    {
        if (fma && !vrl::dsp::cascadeCanUseFma())
            continue;
        for (const int count : {1, 3, 4, 7})
        {
            std::vector<SmoothedBiquad> alone, together;
            for (int k = 0; k < count; ++k)
            {
                auto f = bell();
                f.type = k % 3; // bells and shelves
                f.targetFrequency = 40.0f * std::pow(2.0f, (float)k * 1.3f);
                f.targetGainDb = k % 2 == 0 ? 9.0f : -7.0f;
                // bell() was prepared at 1 kHz. Preparing again puts the filter on its new
                // targets; otherwise it would still be gliding, and the cascade is for settled
                // filters.
                f.prepare({48000.0, 512, 2});
                alone.push_back(f);
                together.push_back(f);
            }
            // Pointers are taken only once the vector is full, since push_back may move its
            // elements.
            std::vector<SmoothedBiquad*> pointers;
            for (auto& f : together)
                pointers.push_back(&f);

            juce::AudioBuffer<float> a(2, 2000), b(2, 2000);
            fill(a, count);
            b.makeCopyOf(a);
            juce::dsp::AudioBlock<float> block(a);
            for (auto& f : alone)
                f.process(juce::dsp::ProcessContextReplacing<float>(block));
            vrl::dsp::runSettledCascade(pointers.data(), count, b.getWritePointer(0), b.getWritePointer(1),
                                        2000, fma);

            // The filters alone round to float between sections; together they stay in double.
            float worst = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 2000; ++i)
                    worst = std::max(worst, std::fabs(a.getSample(c, i) - b.getSample(c, i)));
            EXPECT_LT(worst, 2.0e-6f) << count << " sections" << (fma ? " with fused multiply-adds" : "");
            // The cascade must also leave its states in the filters it was given, so that each
            // could carry on alone from there.
            for (int k = 0; k < count; ++k)
                EXPECT_NEAR(alone[(size_t)k].states[1][0].s1, together[(size_t)k].states[1][0].s1, 1.0e-5);
        }
    }
}

TEST(SettledCascade, FlatSectionsWithSilentStatesAreRecognised)
{
    auto flat = bell();
    flat.targetGainDb = 0.0f;
    // bell() is already settled at 6 dB, so the new gain of 0 dB has to be jumped to before the
    // section counts as flat.
    flat.snapToTargets();
    EXPECT_TRUE(vrl::dsp::passesUnchanged(flat));
    flat.states[1][0].s2 = 1.0e-9; // a tail still ringing out
    EXPECT_FALSE(vrl::dsp::passesUnchanged(flat));
    // Here the states are silent and the 6 dB gain alone rules the section out.
    EXPECT_FALSE(vrl::dsp::passesUnchanged(bell()));
}
