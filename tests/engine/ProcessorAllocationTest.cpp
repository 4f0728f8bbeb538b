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

// A change of layout in the FIR modes plays the old chain on beside a new one that first catches up
// on the recent input: neither the catching up, the crossing, the hand-over of the shared states nor
// a change in the middle of any of them allocates, after set-up calls at other rates and block sizes,
// with blocks of 1 to 1500 samples and a sidechain pair.
TEST(ProcessorAllocation, NoBlockAllocatesWhileTheFirModesCrossBetweenLayouts)
{
    if (!vrl::test::allocationsAreCounted)
        GTEST_SKIP() << "allocations are not counted under a sanitiser";
    struct Step
    {
        const char* what;
        std::function<void(VorelundAudioProcessor&)> change;
        int blocks; // host blocks after the change; few enough lands the next change mid-fade
    };
    juce::MemoryBlock saved; // the state at the start, restored in the middle of a fade
    auto dyn = [](int band, bool on)
    { return [=](auto& p) { setBand(p, band, "_dynon", on ? 1.0f : 0.0f); }; };
    const std::vector<Step> steps{
        {"twelve filters: static bands between eleven processors",
         [](auto& p)
         {
             for (int b = 0; b < 22; ++b)
                 setBand(p, b, "_dynon", b % 2 == 1 ? 1.0f : 0.0f);
         },
         12},
        {"a band turns static", dyn(3, false), 12},
        {"another, while the new chain still catches up", dyn(5, false), 1},
        {"and back, while the chains cross", dyn(5, true), 4},
        {"a keyed band joins",
         [](auto& p)
         {
             setBand(p, 7, "_sidechain", 1.0f);
             setBand(p, 7, "_msmode", 2.0f);
         },
         12},
        {"the input harmonics join between the zones",
         [](auto& p)
         {
             setParameter(p, "pre_chain_order", 2.0f);
             setParameter(p, "ih_on", 1.0f);
             setBand(p, 0, "_routing", 0.0f);
         },
         12},
        {"the harmonics move ahead of the filters", [](auto& p) { setParameter(p, "pre_chain_order", 0.0f); },
         3},
        {"bands removed", [](auto& p) { setParameter(p, "active_bands", 9.0f); }, 12},
        {"bands added again", [](auto& p) { setParameter(p, "active_bands", 22.0f); }, 12},
        {"zone order", [](auto& p) { setBand(p, 4, "_zoneorder", 15.0f); }, 4},
        {"the first state restored in the middle of a fade",
         [&](auto& p) { p.setStateInformation(saved.getData(), (int)saved.getSize()); }, 12},
    };

    const std::vector<int> sizes{1, 1500, 7, 333, 64, 1023, 2, 512};
    juce::AudioBuffer<float> buffer(4, 1500);
    juce::MidiBuffer midi;
    for (const int mode : {1, 2})
        for (const auto& [rate, block] : std::vector<std::pair<double, int>>{{96000.0, 1500}, {44100.0, 64}})
        {
            VorelundAudioProcessor p;
            setParameter(p, "active_bands", 22.0f);
            for (int b = 0; b < 22; ++b)
            {
                setBand(p, b, "_freq", 40.0f * (float)(b + 1) * (float)(b + 1));
                setBand(p, b, "_gain", b % 3 == 0 ? 4.0f : -3.0f);
                setBand(p, b, "_thresh", -30.0f);
                setBand(p, b, "_lookahead", b % 4 == 1 ? 5.0f : 0.0f);
            }
            setParameter(p, "processing_mode", (float)mode);
            // The first set-up call at another rate and size than the one that plays.
            p.prepareToPlay(rate == 96000.0 ? 44100.0 : 96000.0, rate == 96000.0 ? 64 : 1500);
            p.prepareToPlay(rate, block);
            p.getStateInformation(saved);
            int k = 0;
            for (const auto& step : steps)
            {
                step.change(p);
                for (int b = 0; b < step.blocks; ++b, ++k)
                {
                    const int n = sizes[(size_t)k % sizes.size()];
                    juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), 4, 0, n);
                    fillNoise(view, k, 0.3f);
                    const vrl::test::AllocationGuard guard;
                    p.processBlock(view, midi);
                    ASSERT_EQ(guard.allocations(), 0)
                        << "mode " << mode << " at " << rate << ", " << step.what << ", block of " << n;
                    ASSERT_EQ(guard.deallocations(), 0)
                        << "mode " << mode << " at " << rate << ", " << step.what << ", block of " << n;
                }
            }
        }
}
