/*
 * Routes one block through the equaliser bands, which play either in series zone by zone or, when
 * bands are soloed, as a sum of isolated regions. The caller describes the block with setBands and
 * setHarmonics, which sort the bands into zone lists and mark the ones that changed sides with
 * another stage. beginPass then drops state left over from bands that sat out, and the zone or
 * solo calls rewrite the work buffer in place. The scratch buffers are shared by the solo pass,
 * the mid/side detour and the move fades, so their contents last only for the call that fills
 * them.
 */
#include "engine/bands/BandPath.h"

#include "engine/filters/BiquadDesign.h"
#include "engine/filters/SettledCascade.h"
#include "engine/metering/Levels.h"

#include <algorithm>
#include <cmath>

namespace
{
// The region filters are second-order Butterworth sections: 1 / Q = 1.414.
constexpr double regionFilterQ = 1.0 / 1.414;
// Bounds the region's width: at 0.5 the edges of a 1000 Hz region lie at about 414 and 2414 Hz,
// and a lower Q widens it no further.
constexpr float regionMinimumQ = 0.5f;
constexpr float regionRetuneHz = 1.0f; // a move further than this starts the region's filters afresh
constexpr double moveFadeSeconds = 0.003;

// Room for 20 ms of look-ahead at eight times the host rate, the most a band can ask for.
int longestLookahead(double sampleRate)
{
    // At 48 kHz this gives 7681 samples: 7680 of look-ahead and one to spare.
    return static_cast<int>(std::floor(0.02 * sampleRate * 8.0)) + 1;
}

void copyChannel(float* destination, const float* source, int n)
{
    std::copy_n(source, n, destination);
}

} // namespace

BandPath::BandPath(std::array<DynamicBand, numBands>& bandProcessors,
                   std::array<SpectralBalancer, numBands>& spectralBalancers)
    : dynamicBands(bandProcessors), balancers(spectralBalancers)
{
}

void BandPath::prepare(double sampleRate, int maxBlockSize)
{
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    useFma = vrl::dsp::cascadeCanUseFma();
    // Bands may run at eight times the host rate, so a block can be eight times as long. This is
    // also the distance between two channels in each scratch buffer, and code that uses the
    // scratch checks n against it.
    capacity = 8 * std::max(1, maxBlockSize);
    partData.assign((size_t)maxChannels * (size_t)capacity, 0.0f);
    keptData.assign(partData.size(), 0.0f);
    midSideData.assign(partData.size(), 0.0f);

    const int lookahead = longestLookahead(rate);
    for (auto& line : midSideDelays)
        line.prepare(lookahead);
    // Holds the largest total delay, every band at full look-ahead, plus one block written behind
    // it. In a smaller ring, add would have to shorten the delay and the solo sum would come
    // early.
    soloSum.prepare(numBands * lookahead + capacity + 1);
    processingRate = rate;
    reset();
}

void BandPath::reset()
{
    for (auto& line : midSideDelays)
        line.reset();
    regionFilters.fill({});
    soloSum.clear();
    soloSumLive = false;
    // -1 means no place yet, so the next setBands gives each band its place without a fade.
    placedZones.fill(-1);
    placedOrders.fill(0.0f);
    harmonicsPlace = -1;
    moveFades.fill({});
}

void BandPath::copyStateFrom(const BandPath& other, int band)
{
    midSideDelays[(size_t)band] = other.midSideDelays[(size_t)band];
    processedInPass[(size_t)band] = other.processedInPass[(size_t)band];
    heard[(size_t)band] = other.heard[(size_t)band];
    midSideDelayRan[(size_t)band] = other.midSideDelayRan[(size_t)band];
    midSideDelayCurrent[(size_t)band] = other.midSideDelayCurrent[(size_t)band];
    // Where the band played and how far a move of it has faded, so that the copy moves as it would.
    placedZones[(size_t)band] = other.placedZones[(size_t)band];
    placedOrders[(size_t)band] = other.placedOrders[(size_t)band];
    moveFades[(size_t)band] = other.moveFades[(size_t)band];
    // These three belong to the whole path, not to the band; copying them with each band leaves
    // the copy judging the next move by the same harmonics position.
    harmonicsPlace = other.harmonicsPlace;
    harmonicsOn = other.harmonicsOn;
    movesFade = other.movesFade;
    balancers[(size_t)band].copySignalStateFrom(other.balancers[(size_t)band]);
}

void BandPath::setBands(const std::array<Band, numBands>& newBands, int newCount, double rate)
{
    bands = newBands;
    count = std::clamp(newCount, 0, numBands);
    processingRate = rate > 0.0 ? rate : processingRate;

    // Each zone's list in zone order; equal orders keep their index order (a stable insertion).
    soloed = false;
    // Rebuilt for each block by insertion. With orders 2, 1, 1 for bands 0, 1, 2 the list grows as
    // 0, then 1 0, then 1 2 0: band 2 passes band 0 but stops behind band 1, because equal orders
    // do not shift.
    zoneSizes.fill(0);
    for (int i = 0; i < count; ++i)
    {
        soloed = soloed || bands[(size_t)i].solo;
        const int zone = zoneOf(i);
        auto& list = zoneLists[(size_t)zone];
        int k = zoneSizes[(size_t)zone]++;
        const float order = bands[(size_t)i].zoneOrder;
        while (k > 0 && bands[(size_t)list[(size_t)k - 1]].zoneOrder > order)
        {
            list[(size_t)k] = list[(size_t)k - 1];
            --k;
        }
        list[(size_t)k] = i;
    }

    // A band's look-ahead holds audio from its place; it plays wrong at a new place only when a stage
    // now stands on the other side of it: another enabled band, or the harmonics, which it crossed.
    // Bands that come, go or leave around it, and a move across nothing, leave it where it belongs.
    placedZonesBefore = placedZones;
    placedOrdersBefore = placedOrders;
    // Together with the two copies above, this is what restoreBands needs to undo the call.
    for (int i = 0; i < numBands; ++i)
        movingBefore[(size_t)i] = moveFades[(size_t)i].pending;
    bool rearranged = false;
    for (int i = 0; i < count; ++i)
        rearranged = rearranged || placedZones[(size_t)i] != zoneOf(i) ||
                     placedOrders[(size_t)i] != bands[(size_t)i].zoneOrder;
    if (rearranged && movesFade)
        for (int i = 0; i < count; ++i)
        {
            // A band without an old place holds nothing from one, and a band already marked keeps
            // its mark until fadeAcrossMove takes it up.
            if (placedZones[(size_t)i] < 0 || moveFades[(size_t)i].pending)
                continue;
            // Harmonics that play after the pre zone are crossed only by entering or leaving that
            // zone: pre to main counts, main to post does not. Harmonics ahead of every zone are
            // never crossed.
            bool moved = harmonicsOn && harmonicsPlace == 1 &&
                         (placedZones[(size_t)i] == Zone::pre) != (zoneOf(i) == Zone::pre);
            // Compares who plays first under the old places and under the new ones. The test works
            // both ways: when band 0 jumps over band 1 and both are enabled, both are marked,
            // since each now hears the other from the opposite side.
            for (int j = 0; j < count && !moved; ++j)
                if (j != i && placedZones[(size_t)j] >= 0 && bands[(size_t)j].enabled)
                    moved = isAhead(placedZones[(size_t)j], placedOrders[(size_t)j], j,
                                    placedZones[(size_t)i], placedOrders[(size_t)i],
                                    i) != isAhead(zoneOf(j), bands[(size_t)j].zoneOrder, j, zoneOf(i),
                                                  bands[(size_t)i].zoneOrder, i);
            moveFades[(size_t)i].pending = moved;
        }
    // Must come after the comparison above, which still needs the old places. Bands from count
    // upwards lose theirs.
    for (int i = 0; i < numBands; ++i)
    {
        // A band added again starts where it is put.
        placedZones[(size_t)i] = i < count ? zoneOf(i) : -1;
        placedOrders[(size_t)i] = bands[(size_t)i].zoneOrder;
    }
}

void BandPath::restoreBands(const std::array<Band, numBands>& newBands, int newCount, double rate)
{
    // Copied before the call because setBands overwrites the saved values with the places it is
    // about to replace.
    const auto zonesKept = placedZonesBefore;
    const auto ordersKept = placedOrdersBefore;
    const auto movingKept = movingBefore;
    setBands(newBands, newCount, rate);
    placedZones = zonesKept;
    placedOrders = ordersKept;
    for (int i = 0; i < numBands; ++i)
        moveFades[(size_t)i].pending = movingKept[(size_t)i];
}

int BandPath::zoneOf(int index) const noexcept
{
    // The result indexes the zone lists, so an out-of-range zone is pulled to the nearest real
    // one.
    return std::clamp(bands[(size_t)index].zone, (int)Zone::pre, (int)Zone::post);
}

bool BandPath::isAhead(int zoneA, float orderA, int a, int zoneB, float orderB, int b) noexcept
{
    // The zones in their order, and in a zone its list's own rule: by order, equal orders by index.
    if (zoneA != zoneB)
        return zoneA < zoneB;
    return orderA < orderB || (orderA == orderB && a < b);
}

void BandPath::setHarmonics(bool afterPreZone, bool on, bool fadeMoves)
{
    movesFade = fadeMoves;
    harmonicsOn = on;
    const int place = afterPreZone ? 1 : 0;
    // When the harmonics switch between ahead of and behind the pre zone, just the bands of that
    // zone change sides with them. The list is the one from the last setBands, and the first call
    // after a reset marks nothing because there is no earlier position.
    if (movesFade && harmonicsOn && harmonicsPlace >= 0 && place != harmonicsPlace)
        for (int k = 0; k < zoneSizes[(size_t)Zone::pre]; ++k)
            moveFades[(size_t)zoneLists[(size_t)Zone::pre][(size_t)k]].pending = true;
    harmonicsPlace = place;
}

bool BandPath::isMoving(int index) const noexcept
{
    const auto& m = moveFades[(size_t)index];
    return m.pending || m.wait > 0 || m.arriving > 0.0f || m.played < 1.0f;
}

// Mixes the band's output, in work, with the audio that arrived at its new place, which
// processBand saved in the midSide scratch before the band ran. With a look-ahead of 240 samples
// at 48 kHz the fade takes 120 samples (3 ms would be 144, but half the look-ahead is the limit):
// the arriving audio fades out over 120, the output stays silent for 240, then rises over 120.
void BandPath::fadeAcrossMove(int index, juce::AudioBuffer<float>& work, int channels, int n)
{
    auto& m = moveFades[(size_t)index];
    const int lookahead = dynamicBands[(size_t)index].lookaheadSamples;
    if (m.pending)
    {
        // Without look-ahead nothing from the old place comes out again.
        if (lookahead > 0 && m.wait == 0 && m.played == 1.0f)
        {
            m.arriving = 1.0f;
            m.played = 0.0f;
        }
        m.wait = lookahead;
        m.pending = false;
    }
    const int fade =
        std::clamp((int)std::lround(moveFadeSeconds * processingRate), 1, std::max(1, lookahead / 2));
    const float step = 1.0f / (float)fade;
    for (int j = 0; j < n; ++j)
    {
        m.arriving = std::max(0.0f, m.arriving - step);
        // Uses the wait before it is counted down, so the output stays down for exactly the
        // look-ahead's number of samples.
        m.played = m.wait > 0 ? std::max(0.0f, m.played - step) : std::min(1.0f, m.played + step);
        m.wait = std::max(0, m.wait - 1);
        for (int c = 0; c < channels; ++c)
            work.getWritePointer(c)[j] = m.played * work.getReadPointer(c)[j] + m.arriving * midSide(c)[j];
    }
}

// The bands play in series, so their look-aheads add up; a band that is off or outside the band
// path delays nothing.
int BandPath::totalLookahead() const noexcept
{
    int total = 0;
    for (int i = 0; i < count; ++i)
        if (bands[(size_t)i].enabled && bands[(size_t)i].inBandPath)
            total += dynamicBands[(size_t)i].lookaheadSamples;
    return total;
}

void BandPath::beginPass() noexcept
{
    // Here processedInPass still describes the last pass and heard the one before it. A band that
    // played and then missed a pass is therefore reset once, at the start of the following pass,
    // and not again while it stays away.
    for (int i = 0; i < numBands; ++i)
    {
        // A band that sat out comes back from silence, as after the set-up call.
        if (!processedInPass[(size_t)i] && heard[(size_t)i])
            dynamicBands[(size_t)i].reset();
        heard[(size_t)i] = processedInPass[(size_t)i];
        // Marks the delay line as stale; processBand empties it before its next use.
        if (!midSideDelayRan[(size_t)i])
            midSideDelayCurrent[(size_t)i] = false;
    }
    processedInPass.fill(false);
    midSideDelayRan.fill(false);
}

void BandPath::processZone(int zone, juce::AudioBuffer<float>& work,
                           const juce::AudioBuffer<float>* sidechain)
{
    if (zone < Zone::pre || zone > Zone::post)
        return;
    processZoneRange(zone, 0, zoneSizes[(size_t)zone], work, sidechain);
}

void BandPath::processZoneRange(int zone, int from, int to, juce::AudioBuffer<float>& work,
                                const juce::AudioBuffer<float>* sidechain)
{
    // A normal pass breaks the continuity of the solo sum, so the next processSolo has to start
    // from an empty ring.
    soloSumLive = false;
    if (zone < Zone::pre || zone > Zone::post)
        return;
    const int channels = std::min(work.getNumChannels(), maxChannels);
    const auto& list = zoneLists[(size_t)zone];
    plainRunLength = 0;
    // The range is cut to the list, so a caller may pass a to beyond its end or a negative from.
    for (int k = std::max(0, from); k < std::min(to, zoneSizes[(size_t)zone]); ++k)
    {
        const int index = list[(size_t)k];
        if (isPlain(index, channels))
        {
            plainRun[(size_t)plainRunLength++] = index;
            continue;
        }
        // The plain bands collected so far stand ahead of this one and must have changed the
        // buffer before it runs; without this the bands would play out of order.
        flushPlainRun(work);
        processBand(index, work, sidechain);
    }
    flushPlainRun(work);
}

// A band may join the shared cascade only if a single settled filter section on both channels is
// all it does. Any further work, such as dynamics, a companion, spectral processing or a gain
// still gliding, sends it through processBand.
bool BandPath::isPlain(int index, int channels) const
{
    const Band& band = bands[(size_t)index];
    const auto& processor = dynamicBands[(size_t)index];
    const auto& filter = processor.mainFilter;
    return band.enabled && band.inBandPath && channels == 2 && band.stereoMode == StereoMode::stereo &&
           !band.spectral && !processor.settings.dynamicOn && !processor.settings.companionOn &&
           filter.numSections == 1 && filter.type >= 0 &&
           filter.type <= (int)vrl::dsp::BiquadShape::fullBand && filter.states.size() >= 2 &&
           filter.targetGainOffsetDb == 0.0f && filter.isSettled();
}

void BandPath::flushPlainRun(juce::AudioBuffer<float>& work)
{
    if (plainRunLength == 0)
        return;
    const int n = work.getNumSamples();
    std::array<SmoothedBiquad*, numBands> sections{};
    int sectionCount = 0;
    for (int m = 0; m < plainRunLength; ++m)
    {
        auto& filter = dynamicBands[(size_t)plainRun[(size_t)m]].mainFilter;
        filter.clearRunawayStates();
        // A filter that changes nothing is left out of the cascade, but the loop below still does
        // its bookkeeping, so it counts as having played.
        if (!vrl::dsp::passesUnchanged(filter))
            sections[(size_t)sectionCount++] = &filter;
    }
    vrl::dsp::runSettledCascade(sections.data(), sectionCount, work.getWritePointer(0),
                                work.getWritePointer(1), n, useFma);

    // What the band processors would have done besides filtering.
    juce::dsp::AudioBlock<float> block(work.getArrayOfWritePointers(), 2, (size_t)n);
    const juce::dsp::ProcessContextReplacing<float> context(block);
    for (int m = 0; m < plainRunLength; ++m)
    {
        const int index = plainRun[(size_t)m];
        auto& processor = dynamicBands[(size_t)index];
        processedInPass[(size_t)index] = true;
        processor.mainFilter.skipSamples(n);
        std::fill(processor.envelope.begin(), processor.envelope.end(), 0.0f);
        std::fill(processor.slowEnvelope.begin(), processor.slowEnvelope.end(), 0.0f);
        processor.currentGainDb.exchange(processor.staticGainOffsetDb);
        moveFades[(size_t)index] = {}; // without look-ahead a move brings nothing from the old place
        // Runs after the whole cascade instead of between the filters. That is possible because
        // isPlain admits no spectral band, so the balancer does not shape the audio here.
        balancers[(size_t)index].process(context);
    }
    plainRunLength = 0;
}

void BandPath::runBand(int index, juce::dsp::AudioBlock<float>& block)
{
    const juce::dsp::ProcessContextReplacing<float> context(block);
    processedInPass[(size_t)index] = true;
    dynamicBands[(size_t)index].process(context);
    // Also when spectral processing is off: the balancer then only clears what it had.
    balancers[(size_t)index].process(context);
}

// Runs one band on the stereo signal or on one mid/side part. A band that is off returns without
// setting processedInPass, which is how beginPass learns that it sat out.
void BandPath::processBand(int index, juce::AudioBuffer<float>& work,
                           const juce::AudioBuffer<float>* sidechain)
{
    const Band& band = bands[(size_t)index];
    auto& processor = dynamicBands[(size_t)index];
    if (!band.enabled || !band.inBandPath)
    {
        processor.currentGainDb.store(0.0f);
        return;
    }

    const int n = work.getNumSamples();
    const int channels = std::min(work.getNumChannels(), maxChannels);
    if (n <= 0 || channels <= 0)
        return;
    processor.sidechain = band.keyed ? sidechain : nullptr;
    // The band overwrites work, so the audio arriving at it has to be saved first for the fade at
    // the end.
    const bool moving = isMoving(index) && n <= capacity;
    if (moving)
        for (int c = 0; c < channels; ++c)
            copyChannel(midSide(c), work.getReadPointer(c), n);

    if (band.stereoMode == StereoMode::stereo || channels < 2)
    {
        juce::dsp::AudioBlock<float> block(work.getArrayOfWritePointers(), (size_t)channels, (size_t)n);
        runBand(index, block);
    }
    else
    {
        encodeMidSide(work);
        const int selected = band.stereoMode == StereoMode::mid ? 0 : 1;
        // A keyed detector hears both sidechain channels, so the part goes in as two equal channels.
        float* parts[maxChannels] = {work.getWritePointer(selected), kept(0)};
        // Without a sidechain the part goes through as a single channel and the second pointer
        // stays unused.
        const bool twoChannels = processor.sidechain != nullptr && n <= capacity;
        if (twoChannels)
            copyChannel(kept(0), parts[0], n);
        juce::dsp::AudioBlock<float> block(parts, twoChannels ? 2 : 1, (size_t)n);
        runBand(index, block);

        // The unprocessed part waits for the band's look-ahead, so both parts meet again in time.
        const int lookahead = processor.lookaheadSamples;
        if (lookahead > 0)
        {
            auto& line = midSideDelays[(size_t)index];
            // The line sat out the last pass, so what it holds is old; starting from silence keeps
            // that audio from sounding now.
            if (!midSideDelayCurrent[(size_t)index])
                line.reset();
            midSideDelayCurrent[(size_t)index] = midSideDelayRan[(size_t)index] = true;
            line.setDelay(lookahead);
            float* other = work.getWritePointer(1 - selected);
            for (int j = 0; j < n; ++j)
                other[j] = line.process(other[j]);
        }
        decodeMidSide(work);
    }
    // The pointer is valid for this block only, so the band does not keep it.
    processor.sidechain = nullptr;
    if (moving)
        fadeAcrossMove(index, work, channels, n);
}

void BandPath::filterRegion(int index, float* const* channels, int numChannels, int n)
{
    const Band& band = bands[(size_t)index];
    auto& region = regionFilters[(size_t)index];
    const float f = band.regionFrequencyHz;
    // Clears a runaway state before filtering, so that one bad block does not keep the region
    // filters unstable.
    for (auto& channel : region.states)
        vrl::dsp::clearIfRunaway(channel);
    // The centre is compared with the one the state started at, which smaller moves do not update.
    // From 1000 Hz, a step to 1000.6 keeps the state, and a further step to 1001.2 restarts it.
    if (std::fabs(f - region.frequencyHz) > regionRetuneHz)
    {
        region.states = {};
        region.frequencyHz = f;
    }

    // Edges at f (s + k) and f (s - k): centred on f geometrically, as wide as the band's Q says.
    const double q = std::max(regionMinimumQ, band.regionQ);
    const double k = 1.0 / (2.0 * q);
    // With this s, (s + k)(s - k) is 1 and the edges differ by 2k. A band at 1000 Hz with Q 0.707
    // gets about 518 and 1932 Hz: their product is f squared and their distance f / Q, 1414 Hz.
    const double s = std::sqrt(1.0 + k * k);
    // Keeps both edges below half the processing rate, where the filter design stops being valid.
    const double highest = 0.49 * processingRate;
    const double upper = std::clamp((double)f * (s + k), 20.0, highest);
    const double lower = std::clamp((double)f * (s - k), 20.0, highest);
    const auto lowPass =
        vrl::dsp::designBiquad(vrl::dsp::BiquadShape::lowPass, upper, regionFilterQ, 0.0, processingRate);
    const auto highPass =
        vrl::dsp::designBiquad(vrl::dsp::BiquadShape::highPass, lower, regionFilterQ, 0.0, processingRate);

    for (int c = 0; c < numChannels; ++c)
    {
        auto& lp = region.states[(size_t)c][0];
        auto& hp = region.states[(size_t)c][1];
        float* x = channels[c];
        for (int j = 0; j < n; ++j)
            x[j] = (float)hp.process(lp.process((double)x[j], lowPass), highPass);
    }
}

void BandPath::processSolo(juce::AudioBuffer<float>& work, const juce::AudioBuffer<float>* sidechain)
{
    const int n = work.getNumSamples();
    const int channels = std::min(work.getNumChannels(), maxChannels);
    if (n <= 0 || channels <= 0 || n > capacity)
        return;
    // The ring may hold a tail from an earlier solo; it is emptied on the first solo block after a
    // normal pass, while consecutive solo blocks keep their delayed audio.
    if (!soloSumLive)
    {
        soloSum.clear();
        soloSumLive = true;
    }

    float* midSideChannels[maxChannels] = {midSide(0), midSide(1)};
    juce::AudioBuffer<float> midSideView(midSideChannels, channels, n);
    for (int c = 0; c < channels; ++c)
        copyChannel(midSide(c), work.getReadPointer(c), n);
    encodeMidSide(midSideView);

    float* partChannels[maxChannels] = {part(0), part(1)};
    float* keptChannels[maxChannels] = {kept(0), kept(1)};
    // Counts all playing bands, not just the soloed ones. With look-aheads of 100 and 60 the total
    // is 160; soloing the first adds its output 60 samples late, and with its own 100 it arrives
    // after 160 as in the normal pass.
    const int total = totalLookahead();

    for (int i = 0; i < count; ++i)
    {
        const Band& band = bands[(size_t)i];
        if (!band.solo)
            continue;
        auto& processor = dynamicBands[(size_t)i];
        // A disabled band that is soloed plays nothing.
        if (!band.enabled || !band.inBandPath)
        {
            processor.currentGainDb.store(0.0f);
            continue;
        }

        // Mid or side goes into every channel, so the soloed part plays undecoded on both outputs.
        for (int c = 0; c < channels; ++c)
        {
            const float* source = band.stereoMode == StereoMode::stereo || channels < 2
                                      ? work.getReadPointer(c)
                                      : midSide(band.stereoMode == StereoMode::mid ? 0 : 1);
            copyChannel(part(c), source, n);
            // The untouched copy serves as the reference for the spectral difference or as the
            // detector's input, since part is processed in place.
            copyChannel(kept(c), part(c), n);
        }
        juce::dsp::AudioBlock<float> block(partChannels, (size_t)channels, (size_t)n);
        const juce::dsp::ProcessContextReplacing<float> context(block);

        // Stays 0 for a spectral band, whose output is then delayed by the whole total in the sum.
        int bandDelay = 0;
        if (band.spectral)
        {
            // What the spectral processing takes away.
            balancers[(size_t)i].process(context);
            for (int c = 0; c < channels; ++c)
                juce::FloatVectorOperations::subtract(part(c), kept(c), part(c), n);
        }
        else
        {
            filterRegion(i, partChannels, channels, n);
            // The detector hears the part as it was before filterRegion, so narrowing the audible
            // region does not alter what drives the band's gain.
            const juce::AudioBuffer<float> detector(keptChannels, channels, n);
            processor.sidechain = band.keyed && sidechain != nullptr ? sidechain : &detector;
            processedInPass[(size_t)i] = true;
            processor.process(context);
            processor.sidechain = nullptr;
            bandDelay = processor.lookaheadSamples;
        }

        for (int c = 0; c < channels; ++c)
            soloSum.add(c, part(c), n, std::max(0, total - bandDelay));
    }

    // Replaces work even if no soloed band added anything; what comes out then is the rest of the
    // ring, or silence.
    soloSum.read(work.getArrayOfWritePointers(), channels, n);
}

void BandPath::AligningSum::prepare(int newCapacity)
{
    // At least one sample, because read takes a remainder by the ring's size.
    for (auto& channel : ring)
        channel.assign((size_t)std::max(1, newCapacity), 0.0f);
    readPos = 0;
    pending = 0;
}

void BandPath::AligningSum::clear()
{
    // Only what was written ahead of the read position can be non-zero.
    for (auto& channel : ring)
    {
        const int size = (int)channel.size();
        for (int j = 0, r = readPos; j < std::min(pending, size); ++j, r = r + 1 == size ? 0 : r + 1)
            channel[(size_t)r] = 0.0f;
    }
    pending = 0;
}

void BandPath::AligningSum::add(int channel, const float* x, int n, int delay)
{
    auto& line = ring[(size_t)channel];
    const int size = (int)line.size();
    // Limits the delay so that the block ends before it would wrap onto its own start; this needs
    // a block no longer than the ring.
    const int d = std::clamp(delay, 0, std::max(0, size - n));
    int w = readPos + d;
    if (w >= size)
        w -= size;
    for (int j = 0; j < n; ++j)
    {
        line[(size_t)w] += x[j];
        if (++w == size)
            w = 0;
    }
    // Takes the furthest end, not a sum, because signals overlap. In a ring of 10 with readPos 8,
    // a delay of 3 and 4 samples fill slots 1 to 4, and 7 samples from readPos on may be non-zero.
    pending = std::max(pending, d + n);
}

void BandPath::AligningSum::read(float* const* out, int channels, int n)
{
    const int size = (int)ring[0].size();
    for (int c = 0; c < channels; ++c)
    {
        auto& line = ring[(size_t)c];
        int r = readPos;
        for (int j = 0; j < n; ++j)
        {
            out[c][j] = line[(size_t)r];
            // Zeroed as it is read, because add only accumulates and would otherwise mix into old
            // audio when the ring comes round.
            line[(size_t)r] = 0.0f;
            if (++r == size)
                r = 0;
        }
    }
    // Moves once, after the channels, so that each of them reads from the same position. Every add
    // for a block must therefore come before its read.
    readPos = (readPos + n) % size;
    pending = std::max(0, pending - n);
}
