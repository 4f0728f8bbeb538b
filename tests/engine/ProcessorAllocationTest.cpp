// The processing block touches the heap in no block, whatever the host and the user change.
#include "AllocationCounter.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace testing_engine;

TEST(ProcessorAllocation, NoBlockAllocatesWhileModesFactorsAndBandsChange)
{
    if (!vrl::test::allocationsAreCounted)
        GTEST_SKIP() << "allocations are not counted under a sanitiser";
    VorelundAudioProcessor p;
    setParameter(p, "active_bands", 6.0f);
    for (int b = 0; b < 6; ++b)
    {
        setBand(p, b, "_freq", 100.0f * (float)(b + 1) * (float)(b + 1));
        setBand(p, b, "_gain", b % 2 == 0 ? 6.0f : -6.0f);
    }
    p.prepareToPlay(48000.0, 512);
    p.editorAttached = true;

    // Each step changes something between blocks, as the host or the editor would; the parameter
    // writes themselves happen outside the guarded call.
    struct Step
    {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Step> steps{
        {"the first block", [] {}},
        {"2x", [&] { setParameter(p, "oversampling_mode", 1.0f); }},
        {"8x", [&] { setParameter(p, "oversampling_mode", 3.0f); }},
        {"a dynamic band with look-ahead",
         [&]
         {
             setBand(p, 1, "_dynon", 1.0f);
             setBand(p, 1, "_lookahead", 12.0f);
             setBand(p, 1, "_thresh", -40.0f);
         }},
        {"a spectral band on mid",
         [&]
         {
             setBand(p, 2, "_spectral", 1.0f);
             setBand(p, 2, "_msmode", 1.0f);
             setBand(p, 2, "_spectarget", 1.0f);
             setParameter(p, "tonal_balance", 3.0f);
         }},
        {"a keyed side band",
         [&]
         {
             setBand(p, 3, "_dynon", 1.0f);
             setBand(p, 3, "_msmode", 2.0f);
             setBand(p, 3, "_sidechain", 1.0f);
             setBand(p, 3, "_compmodel", 4.0f);
         }},
        {"styles and a moving band",
         [&]
         {
             setParameter(p, "global_eq_style", 5.0f);
             setBand(p, 0, "_freq", 2345.0f);
             setBand(p, 4, "_type", 5.0f);
         }},
        {"solo", [&] { setBand(p, 4, "_solo", 1.0f); }},
        {"4x while soloed", [&] { setParameter(p, "oversampling_mode", 2.0f); }},
        {"solo off, input filters, auto gain",
         [&]
         {
             setBand(p, 4, "_solo", 0.0f);
             setParameter(p, "hp_enabled", 1.0f);
             setParameter(p, "hp_slope", 2.0f);
             setParameter(p, "lp_enabled", 1.0f);
             setParameter(p, "lp_delta", 1.0f);
             setParameter(p, "auto_gain", 1.0f);
         }},
        {"linear phase", [&] { setParameter(p, "processing_mode", 2.0f); }},
        {"linear phase with a moved band", [&] { setBand(p, 0, "_gain", 3.0f); }},
        {"natural phase", [&] { setParameter(p, "processing_mode", 1.0f); }},
        {"back to zero latency at 8x",
         [&]
         {
             setParameter(p, "processing_mode", 0.0f);
             setParameter(p, "oversampling_mode", 3.0f);
         }},
        {"listen matrix and fade-in",
         [&]
         {
             p.spaceViewActive = true;
             p.spaceListenMode = 2;
             p.assistFadeLength = 4000;
             p.assistFadeStartDb = -12.0f;
             p.assistFadeSamplesLeft = 4000;
         }},
        {"a restored auto gain",
         [&]
         {
             p.autoGainRestoreDb = -2.0f;
             p.autoGainRestorePending = true;
         }},
        {"more bands", [&] { setParameter(p, "active_bands", 22.0f); }},
        {"natural phase split into as many filters as the bands allow",
         [&]
         {
             // A static band before the harmonics, then static and dynamic bands taking turns.
             setParameter(p, "processing_mode", 1.0f);
             setParameter(p, "pre_chain_order", 2.0f);
             setParameter(p, "ih_on", 1.0f);
             for (int b = 0; b < 22; ++b)
             {
                 setBand(p, b, "_routing", b == 0 ? 0.0f : 1.0f);
                 setBand(p, b, "_zoneorder", (float)b);
                 setBand(p, b, "_gain", b % 3 == 0 ? 3.0f : -2.0f);
                 setBand(p, b, "_dynon", b > 0 && b % 2 == 0 ? 1.0f : 0.0f);
                 setBand(p, b, "_spectral", 0.0f);
                 setBand(p, b, "_msmode", 0.0f);
             }
         }},
        {"the harmonics moved ahead of the bands", [&] { setParameter(p, "pre_chain_order", 0.0f); }},
    };

    // Four channels (the last two the sidechain) and blocks longer than prepared.
    juce::AudioBuffer<float> buffer(4, 1500);
    juce::MidiBuffer midi;
    for (const auto& step : steps)
    {
        step.change();
        for (int k = 0; k < 4; ++k)
        {
            const int n = k == 3 ? 1500 : 1 + 311 * k;
            juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), 4, 0, n);
            fillNoise(view, k, 0.3f);
            const vrl::test::AllocationGuard guard;
            p.processBlock(view, midi);
            EXPECT_EQ(guard.allocations(), 0) << step.what << ", block of " << n;
            EXPECT_EQ(guard.deallocations(), 0) << step.what << ", block of " << n;
        }
    }
}

#if defined(__GLIBC__)
// A new instance, created and prepared at 48 kHz for blocks of 512, holds less than 30 MB of heap;
// so does the first of the process, which also builds the tables that instances share.
TEST(ProcessorAllocation, APreparedInstanceHoldsLessThanThirtyMegabytes)
{
    if (!vrl::test::allocationsAreCounted)
        GTEST_SKIP() << "a sanitiser brings its own allocator";
    const auto heapBytes = []
    {
        const auto info = mallinfo2();
        return (double)(info.uordblks + info.hblkhd);
    };
    constexpr double limitBytes = 30.0 * 1024.0 * 1024.0;
    std::vector<std::unique_ptr<VorelundAudioProcessor>> instances;
    for (const char* which : {"first", "second"})
    {
        const double before = heapBytes();
        instances.push_back(std::make_unique<VorelundAudioProcessor>());
        instances.back()->prepareToPlay(48000.0, 512);
        EXPECT_LT(heapBytes() - before, limitBytes) << which;
        EXPECT_GT(heapBytes() - before, 0.0) << which;
    }
}
#endif
