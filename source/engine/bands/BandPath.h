#pragma once

#include "engine/bands/DynamicBand.h"
#include "engine/bands/SpectralBalancer.h"
#include "engine/filters/BiquadSection.h"
#include "engine/primitives/DelayLine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

// The equaliser bands of one block. Normally three zone passes of bands in series, each band on the
// stereo signal or on its mid or side part (the other part delayed by the band's look-ahead, so both
// stay aligned). While any band is soloed, the sum of the soloed bands instead, each limited to its
// own region, and each delayed so that the sum keeps the delay of the normal pass.
//
// The band processors belong to the owner (meters and displays read them); the path routes audio
// through them. Audio thread only, apart from prepare.
class BandPath
{
public:
    static constexpr int numBands = 22;

    struct StereoMode
    {
        static constexpr int stereo = 0, mid = 1, side = 2;
    };

    struct Zone
    {
        static constexpr int pre = 0, main = 1, post = 2;
    };

    // How one band takes part in this block.
    struct Band
    {
        bool enabled = false;
        bool inBandPath = true; // false: the FIR equaliser of the phase-linear modes carries it
        bool spectral = false;  // its spectral balancer runs after its filter
        bool solo = false;
        bool keyed = false; // its detector listens to the sidechain
        int stereoMode = StereoMode::stereo;
        int zone = Zone::main;
        float zoneOrder = 0.0f;
        float regionFrequencyHz = 1000.0f; // centre of the solo region
        float regionQ = 0.707f;            // the band's effective Q; sets the region's width
    };

    BandPath(std::array<DynamicBand, numBands>& dynamicBands,
             std::array<SpectralBalancer, numBands>& balancers);

    // Sizes every buffer and delay line for host blocks of maxBlockSize at up to eight times
    // sampleRate, so that processing never allocates; clears all state.
    void prepare(double sampleRate, int maxBlockSize);
    void reset();
    // One band's delay that keeps mid and side aligned, its place in the chain and its spectral
    // balancer's signal state, from a path prepared alike; allocates nothing.
    void copyStateFrom(const BandPath& other, int band);

    // The routing of the bands below count for the coming block, at the rate the bands run at.
    void setBands(const std::array<Band, numBands>& bands, int count, double processingRate);

    // The routing the last setBands replaced, back again for this block: places and moves are as
    // they were before it.
    void restoreBands(const std::array<Band, numBands>& bands, int count, double processingRate);

    // Where the input harmonics play in this block (after the pre zone, or ahead of every zone) and
    // whether they are on; and whether a band that moves across another stage fades across the move.
    void setHarmonics(bool afterPreZone, bool on, bool fadeMoves);

    // Any band below the count has its solo switch on, enabled or not.
    bool isSoloed() const noexcept { return soloed; }

    // The bands of one zone, by zone order, in series on the work buffer.
    // Called once before each pass of audio through the bands.
    void beginPass() noexcept;
    void processZone(int zone, juce::AudioBuffer<float>& work, const juce::AudioBuffer<float>* sidechain);
    // Entries from .. to - 1 of the zone's list only, for a caller that plays something in between.
    void processZoneRange(int zone, int from, int to, juce::AudioBuffer<float>& work,
                          const juce::AudioBuffer<float>* sidechain);

    // The zone's bands in the order they play.
    int zoneSize(int zone) const noexcept { return zoneSizes[(size_t)zone]; }
    int zoneBand(int zone, int position) const noexcept { return zoneLists[(size_t)zone][(size_t)position]; }

    // The sum of the soloed bands in place of the work buffer.
    void processSolo(juce::AudioBuffer<float>& work, const juce::AudioBuffer<float>* sidechain);

    // The look-ahead of the bands that play, in samples at the processing rate: the delay of the path.
    int totalLookahead() const noexcept;

private:
    static constexpr int maxChannels = 2;

    // Adds signals in at a chosen delay and reads their sum out in order: the solo sum keeps the
    // delay of the normal pass, whatever look-ahead each soloed band has of its own.
    struct AligningSum
    {
        std::array<std::vector<float>, maxChannels> ring;
        int readPos = 0;
        int pending = 0; // samples from readPos on that may hold something

        void prepare(int capacity);
        void clear();
        void add(int channel, const float* x, int n, int delay);
        void read(float* const* out, int channels, int n);
    };

    struct RegionFilter
    {
        float frequencyHz = 0.0f; // the centre the state belongs to
        std::array<std::array<vrl::dsp::BiquadState, 2>, maxChannels> states{}; // low-pass, high-pass
    };

    std::array<DynamicBand, numBands>& dynamicBands;
    std::array<SpectralBalancer, numBands>& balancers;

    std::array<Band, numBands> bands{};
    int count = 0;
    bool soloed = false;
    double processingRate = 44100.0;
    std::array<std::array<int, numBands>, 3> zoneLists{};
    std::array<int, 3> zoneSizes{};

    std::array<vrl::dsp::DelayLine<float>, numBands> midSideDelays;
    // Whether each band's states hold the audio of the last pass: a band skipped for a pass (off, or
    // out of the band path), or one whose mid/side delay sat out, would otherwise play its filters'
    // and delays' content from before, of any age and level, when it plays again.
    std::array<bool, numBands> processedInPass{}, heard{}, midSideDelayRan{}, midSideDelayCurrent{};

    // A band that changes its place holds a look-ahead of audio from the old one, which the stages
    // after it would process again, and its delay jumps the audio there back in time. So the audio
    // arriving at the new place fades out, the band stays silent until the old audio has passed, and
    // fades in. A place is the zone (-1 until a block has set it) and the order in it.
    std::array<int, numBands> placedZones{};
    std::array<float, numBands> placedOrders{};
    int zoneOf(int index) const noexcept;
    static bool isAhead(int zoneA, float orderA, int a, int zoneB, float orderB, int b) noexcept;
    std::array<int, numBands> placedZonesBefore{}; // before the last setBands
    std::array<float, numBands> placedOrdersBefore{};
    std::array<bool, numBands> movingBefore{};
    int harmonicsPlace = -1; // 1: after the pre zone, 0: ahead of it
    bool harmonicsOn = false;
    bool movesFade = true;
    struct MoveFade
    {
        bool pending = false;  // moved since its last block
        int wait = 0;          // samples until the old place's audio has passed
        float arriving = 0.0f; // weight of the audio arriving at the place
        float played = 1.0f;   // weight of the band's output
    };
    std::array<MoveFade, numBands> moveFades{};
    bool isMoving(int index) const noexcept;
    void fadeAcrossMove(int index, juce::AudioBuffer<float>& work, int channels, int n);
    std::array<RegionFilter, numBands> regionFilters{};
    AligningSum soloSum;
    bool soloSumLive = false;

    // Scratch for one processed part, its unprocessed copy and the mid/side signal (or the audio
    // arriving at a band that moves); maxChannels x eight times the largest block each.
    int capacity = 0;
    std::vector<float> partData, keptData, midSideData;

    // Bands whose filter has settled and that only filter the stereo signal run together, a few
    // sections per pass over the block, so that their recursions overlap instead of queueing.
    std::array<int, numBands> plainRun{};
    int plainRunLength = 0;
    bool useFma = false; // the processor has fused multiply-adds
    bool isPlain(int index, int channels) const;
    void flushPlainRun(juce::AudioBuffer<float>& work);

    void processBand(int index, juce::AudioBuffer<float>& work, const juce::AudioBuffer<float>* sidechain);
    void runBand(int index, juce::dsp::AudioBlock<float>& block);
    void filterRegion(int index, float* const* channels, int numChannels, int n);
    float* part(int channel) { return partData.data() + (size_t)channel * (size_t)capacity; }
    float* kept(int channel) { return keptData.data() + (size_t)channel * (size_t)capacity; }
    float* midSide(int channel) { return midSideData.data() + (size_t)channel * (size_t)capacity; }
};
