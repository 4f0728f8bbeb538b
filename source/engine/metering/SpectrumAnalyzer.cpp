/*
 * Collects stereo audio in ring buffers and turns complete frames into two published dB spectra.
 * Each push first finishes leftover work (a requested clear, a publish that a reader held up),
 * then feeds the left and right rings and the mono ring, and runs an analysis whenever a ring
 * holds a full frame. The analyses update the working arrays heldSpectrum and averageSpectrum, and
 * copies of these reach the reading threads through a double buffer.
 */
#include "engine/metering/SpectrumAnalyzer.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float fastScale = 1.0f / 2048.0f;    // a full-scale sine reads 0 dB in the 4096-point frame
constexpr float averageScale = 1.0f / 8192.0f; // the same for the 16384-point frame
constexpr float averageGateDb = -60.0f;
constexpr double averageTimeConstantSeconds = 30.0;
constexpr int averagePlainMeanFrames = 1500;
constexpr double quietSecondsToClear = 10.0;
constexpr double midHighPassHz = 20.0;
constexpr double midHighPassQ = 0.7071;

std::vector<float> windowTable(int size)
{
    std::vector<float> w(static_cast<size_t>(size));
    // Normalised so the values sum to the size: the coherent gain of the frame is 1.
    juce::dsp::WindowingFunction<float>::fillWindowingTables(
        w.data(), w.size(), juce::dsp::WindowingFunction<float>::blackmanHarris, true);
    return w;
}

// The comparison is false for zero and NaN alike, so both give the floor and log10 only sees
// positive numbers.
float powerToDb(float power)
{
    return power > 0.0f ? std::max(10.0f * std::log10(power), SpectrumAnalyzer::floorDb)
                        : SpectrumAnalyzer::floorDb;
}

// Relies on a power-of-two size, where the mask wraps a negative difference: with size 8192, read
// 8000 and write 100, -7900 becomes 292. Equal positions mean empty, so a ring may hold at most
// size - 1 unread samples.
int unread(int readPos, int writePos, int ringSize)
{
    return (writePos - readPos) & (ringSize - 1);
}
} // namespace

void SpectrumAnalyzer::PublishedSpectrum::allocate(int size, float value)
{
    for (auto& b : buffers)
        b.assign(static_cast<size_t>(size), value);
}

bool SpectrumAnalyzer::PublishedSpectrum::publish(const std::vector<float>& values)
{
    const int back = 1 - frontIndex.load(std::memory_order_relaxed); // this is the only writer
    // The sequentially consistent order matters: a reader raises its count before it checks the
    // front index again, and the writer flips before it looks at the counts. So either the writer
    // sees the count, or the reader sees the flip and retries.
    if (readers[static_cast<size_t>(back)].load() != 0)
    {
        // The frame is not queued: the retry publishes whatever the caller's working array holds
        // by then.
        pending = true;
        return false;
    }
    // No size check here: `values` must not be longer than the size given to allocate.
    std::copy(values.begin(), values.end(), buffers[static_cast<size_t>(back)].begin());
    frontIndex.exchange(back);
    pending = false;
    return true;
}

void SpectrumAnalyzer::PublishedSpectrum::copy(std::vector<float>& out) const
{
    for (;;)
    {
        const int index = frontIndex.load();
        auto& count = readers[static_cast<size_t>(index)];
        count.fetch_add(1);
        // The writer flipped between the two loads: this buffer may be the one it writes next.
        if (frontIndex.load() != index)
        {
            count.fetch_sub(1);
            continue;
        }
        const auto& source = buffers[static_cast<size_t>(index)];
        if (out.size() != source.size())
            out.resize(source.size());
        std::copy(source.begin(), source.end(), out.begin());
        count.fetch_sub(1);
        return;
    }
}

SpectrumAnalyzer::SpectrumAnalyzer()
    : windowFast(windowTable(fastSize)), windowAverage(windowTable(averageSize)),
      ringLeft(stereoRingSize, 0.0f), ringRight(stereoRingSize, 0.0f), ringMono(monoRingSize, 0.0f),
      fastRe(fastSize, 0.0f), fastIm(fastSize, 0.0f), averageInput(averageSize, 0.0f),
      averageRe(averageBins, 0.0f), averageIm(averageBins, 0.0f), heldSpectrum(fastBins, floorDb),
      averagePower(averageBins, 0.0f), averageSpectrum(averageBins, floorDb)
{
    fastSpectrum.allocate(fastBins, floorDb);
    averageSpectra.allocate(averageBins, floorDb);
}

void SpectrumAnalyzer::prepare(double newSampleRate)
{
    const double rate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    sampleRate.store(rate);

    std::fill(ringLeft.begin(), ringLeft.end(), 0.0f);
    std::fill(ringRight.begin(), ringRight.end(), 0.0f);
    std::fill(ringMono.begin(), ringMono.end(), 0.0f);
    stereoReadPos = stereoWritePos = 0;
    monoReadPos = monoWritePos = 0;

    monoHighPassCoefficients =
        vrl::dsp::designBiquad(vrl::dsp::BiquadShape::highPass, midHighPassHz, midHighPassQ, 0.0, rate);
    monoHighPass.reset();
    monoUnfiltered = 0;

    std::fill(heldSpectrum.begin(), heldSpectrum.end(), floorDb);
    // Twice, so both halves of the double buffer read the floor.
    fastSpectrum.publish(heldSpectrum);
    fastSpectrum.publish(heldSpectrum);

    averageResetRequested.store(false);
    clearAverage();
    // clearAverage has already published one floor spectrum; this second publish fills the other
    // half.
    averageSpectra.publish(averageSpectrum);
}

void SpectrumAnalyzer::setAveraging(bool on)
{
    // The exchange detects the step from off to on, so passing true before every push does not
    // restart the average.
    const bool wasOn = averagingOn.exchange(on);
    if (on && !wasOn)
    {
        averageFrames.exchange(0);
        averageResetRequested.exchange(true);
    }
}

void SpectrumAnalyzer::copyFastSpectrum(std::vector<float>& out) const
{
    fastSpectrum.copy(out);
}

void SpectrumAnalyzer::copyAverageSpectrum(std::vector<float>& out) const
{
    if (averageResetRequested.load())
    {
        // Switched on from another thread and not yet cleared by the audio thread: it is empty.
        out.resize(averageBins);
        std::fill(out.begin(), out.end(), floorDb);
        return;
    }
    averageSpectra.copy(out);
}

void SpectrumAnalyzer::pushSamples(const juce::AudioBuffer<float>& buffer)
{
    // This and the retries below come before the empty-block return, so a block without samples
    // still carries them out.
    if (averageResetRequested.exchange(false))
        clearAverage();
    if (fastSpectrum.pending)
        fastSpectrum.publish(heldSpectrum);
    if (averageSpectra.pending)
        averageSpectra.publish(averageSpectrum);

    const int n = buffer.getNumSamples();
    if (n <= 0 || buffer.getNumChannels() < 1)
        return;
    const float* left = buffer.getReadPointer(0);
    const float* right = buffer.getReadPointer(buffer.getNumChannels() >= 2 ? 1 : 0);

    // Each ring takes what fits and is analysed as soon as a frame is complete, so a block longer
    // than a ring is analysed whole instead of losing its tail.
    constexpr int stereoMask = stereoRingSize - 1;
    for (int done = 0; done < n;)
    {
        // One slot stays free because a full ring would look empty. From an empty ring, a block of
        // 10000 first writes 8191 samples, analyses 4096 and keeps 4095; that leaves room for
        // 4096, enough for the remaining 1809. Fewer than 4096 samples stay unread, so count is
        // never 0 and the loop ends.
        const int count =
            std::min(stereoRingSize - 1 - unread(stereoReadPos, stereoWritePos, stereoRingSize), n - done);
        for (int i = 0; i < count; ++i)
        {
            const int w = (stereoWritePos + i) & stereoMask;
            ringLeft[static_cast<size_t>(w)] = vrl::dsp::finiteOrZero(left[done + i]);
            ringRight[static_cast<size_t>(w)] = vrl::dsp::finiteOrZero(right[done + i]);
        }
        stereoWritePos = (stereoWritePos + count) & stereoMask;
        done += count;
        while (unread(stereoReadPos, stereoWritePos, stereoRingSize) >= fastSize)
            analyseFast();
    }

    constexpr int monoMask = monoRingSize - 1;
    // Read once, so the whole block is either filtered or plain even if another thread switches
    // during it.
    const bool averaging = averagingOn.load(std::memory_order_relaxed);
    // Must run before new samples are written, because the filter has to pass through the kept
    // samples in time order.
    if (averaging && monoUnfiltered > 0)
        highPassKeptMid();
    for (int done = 0; done < n;)
    {
        const int count =
            std::min(monoRingSize - 1 - unread(monoReadPos, monoWritePos, monoRingSize), n - done);
        for (int i = 0; i < count; ++i)
        {
            const double mid = 0.5 * (static_cast<double>(vrl::dsp::finiteOrZero(left[done + i])) +
                                      vrl::dsp::finiteOrZero(right[done + i]));
            ringMono[static_cast<size_t>((monoWritePos + i) & monoMask)] =
                static_cast<float>(averaging ? monoHighPass.process(mid, monoHighPassCoefficients) : mid);
        }
        monoWritePos = (monoWritePos + count) & monoMask;
        // The cap stands for "the whole ring or more", since older plain samples are overwritten.
        if (!averaging)
            monoUnfiltered = std::min(monoUnfiltered + count, monoRingSize);
        done += count;
        while (unread(monoReadPos, monoWritePos, monoRingSize) >= averageSize)
            analyseAverage(averaging);
    }

    // A decayed tail would otherwise linger as denormals in silence.
    if (std::fabs(monoHighPass.s1) < 1.0e-30 && std::fabs(monoHighPass.s2) < 1.0e-30)
        monoHighPass.reset();
}

void SpectrumAnalyzer::analyseFast()
{
    constexpr int mask = stereoRingSize - 1;
    for (int i = 0; i < fastSize; ++i)
    {
        const auto r = static_cast<size_t>((stereoReadPos + i) & mask);
        const float w = windowFast[static_cast<size_t>(i)];
        fastRe[static_cast<size_t>(i)] = ringLeft[r] * w;
        fastIm[static_cast<size_t>(i)] = ringRight[r] * w;
    }
    stereoReadPos = (stereoReadPos + fastSize) & mask;
    fftFast.forward(fastRe.data(), fastIm.data());

    // With z = left + i right, bins k and N - k hold both real spectra: |L_k|^2 + |R_k|^2 is
    // (|Z_k|^2 + |Z_N-k|^2) / 2. The level is the mean of the two channels' powers.
    constexpr float powerScale = 0.25f * fastScale * fastScale;
    // Clamped because the atomic is public; above 1 the blend would move away from the new level.
    const float fall = std::clamp(fallFactor.load(std::memory_order_relaxed), 0.0f, 1.0f);
    for (size_t i = 0; i < static_cast<size_t>(fastBins); ++i)
    {
        // The mask maps bin 0 to itself (4096 & 4095 = 0), and bin 2048 is its own mirror too.
        const size_t mirror = (fastSize - i) & (fastSize - 1);
        const float power = fastRe[i] * fastRe[i] + fastIm[i] * fastIm[i] + fastRe[mirror] * fastRe[mirror] +
                            fastIm[mirror] * fastIm[mirror];
        const float level = powerToDb(powerScale * power);
        // With fall at 0.85, a held -20 dB and a new level of -120 dB give 0.85 * -20 + 0.15 *
        // -120 = -35 dB.
        const float smoothed = fall * heldSpectrum[i] + (1.0f - fall) * level;
        heldSpectrum[i] = std::max(smoothed, level); // rises at once, falls smoothly
    }
    fastSpectrum.publish(heldSpectrum);
}

void SpectrumAnalyzer::highPassKeptMid()
{
    constexpr int mask = monoRingSize - 1;
    if (monoUnfiltered >= monoRingSize)
        monoHighPass.reset();
    // Oldest sample first. A k of 32768 wraps to the write position itself, the oldest slot of a
    // full ring.
    for (int k = monoUnfiltered; k > 0; --k)
    {
        auto& x = ringMono[static_cast<size_t>((monoWritePos - k) & mask)];
        x = static_cast<float>(monoHighPass.process(x, monoHighPassCoefficients));
    }
    monoUnfiltered = 0;
}

void SpectrumAnalyzer::analyseAverage(bool averaging)
{
    constexpr int mask = monoRingSize - 1;
    const int start = monoReadPos;
    // Consumes the frame even when averaging is off; otherwise the ring would fill up and
    // pushSamples could write nothing more.
    monoReadPos = (monoReadPos + averageSize) & mask;
    if (!averaging)
        return;

    for (int i = 0; i < averageSize; ++i)
        averageInput[static_cast<size_t>(i)] =
            ringMono[static_cast<size_t>((start + i) & mask)] * windowAverage[static_cast<size_t>(i)];
    fftAverage.forward(averageInput.data(), averageRe.data(), averageIm.data());
    // The magnitudes, in place of the real parts.
    for (size_t i = 0; i < static_cast<size_t>(averageBins); ++i)
        averageRe[i] = std::sqrt(averageRe[i] * averageRe[i] + averageIm[i] * averageIm[i]);

    // The gate adds bin magnitudes, not powers, so many weak bins can lift a frame over it: 1000
    // bins at -110 dB add up to -50 dB.
    double magnitudeSum = 0.0;
    for (size_t i = 0; i < static_cast<size_t>(averageBins); ++i)
        magnitudeSum += averageRe[i] * averageScale;
    const float frameDb = magnitudeSum > 0.0
                              ? std::max(20.0f * std::log10(static_cast<float>(magnitudeSum)), floorDb)
                              : floorDb;

    const double rate = sampleRate.load(std::memory_order_relaxed);
    const double frameSeconds = averageSize / rate;
    if (frameDb <= averageGateDb)
    {
        // At 48 kHz a frame lasts 0.341 s, so the limit is 29 and the 30th quiet frame in a row
        // clears, after 10.24 s. Shorter quiet stretches leave the average as it was.
        if (++quietFrames > static_cast<int>(quietSecondsToClear / frameSeconds))
            clearAverage();
        return;
    }

    quietFrames = 0;
    // The first frame gets weight 1 and replaces the zeros. At 48 kHz the constant share is 0.341
    // / 30 = 0.0114, so 1 / frames rules up to frame 87 and the constant from frame 88 on.
    const int frames = averageFrames.fetch_add(1) + 1;
    // A plain running mean until the frames span the time constant, then an exponential mean.
    const float weight = static_cast<float>(
        std::max(frameSeconds / averageTimeConstantSeconds, 1.0 / std::min(frames, averagePlainMeanFrames)));
    for (size_t i = 0; i < static_cast<size_t>(averageBins); ++i)
    {
        const float magnitude = averageRe[i] * averageScale;
        averagePower[i] += (magnitude * magnitude - averagePower[i]) * weight;
        // The lower bound keeps log10 finite for a bin without power.
        averageSpectrum[i] = 10.0f * std::log10(std::max(averagePower[i], 1.0e-24f));
    }
    averageSpectra.publish(averageSpectrum);
}

// Publishes the emptied spectrum as well, so readers do not keep seeing the old average; if a
// reader holds the back buffer, the pending flag carries this over to the next push.
void SpectrumAnalyzer::clearAverage()
{
    std::fill(averagePower.begin(), averagePower.end(), 0.0f);
    std::fill(averageSpectrum.begin(), averageSpectrum.end(), floorDb);
    averageFrames.exchange(0);
    quietFrames = 0;
    averageSpectra.publish(averageSpectrum);
}
