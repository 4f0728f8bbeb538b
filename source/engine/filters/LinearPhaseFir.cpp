#include "engine/filters/LinearPhaseFir.h"

#include "engine/filters/BiquadSection.h"
#include "engine/primitives/Float4.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using vrl::dsp::BiquadCoefficients;
using vrl::dsp::BiquadShape;

namespace
{
constexpr double twoPi = 6.283185307179586;

// About -600 dB and +600 dB in power: keeps the logarithm finite and absurd gains from overflowing.
constexpr double powerFloor = 1.0e-30;
constexpr double powerCeiling = 1.0e30;

// The log magnitude is limited to plus or minus 40 nepers before it is exponentiated again.
constexpr float logMagnitudeLimit = 40.0f;

double limitedPower(double p)
{
    if (!(p >= powerFloor))
        return powerFloor;
    return std::min(p, powerCeiling);
}

void clear(std::vector<float>& v)
{
    std::fill(v.begin(), v.end(), 0.0f);
}
} // namespace

LinearPhaseFir::LinearPhaseFir()
{
    bands.reserve(maxBands);
}

LinearPhaseFir::~LinearPhaseFir() = default;

void LinearPhaseFir::prepare(double newSampleRate, int newNumChannels, Phase phase)
{
    sampleRate = newSampleRate;
    numChannels = std::max(0, newNumChannels);
    numPairs = (numChannels + 1) / 2;

    fft = std::make_unique<vrl::dsp::RealFft>(designOrder);
    signal.assign(designSize, 0.0f);
    spectrumRe.assign(numBins, 0.0f);
    spectrumIm.assign(numBins, 0.0f);

    binCos.resize(numBins);
    binSin.resize(numBins);
    binCos2.resize(numBins);
    binSin2.resize(numBins);
    for (int i = 0; i < numBins; ++i)
    {
        const double w = twoPi * i / designSize;
        binCos[(size_t)i] = std::cos(w);
        binSin[(size_t)i] = std::sin(w);
        binCos2[(size_t)i] = binCos[(size_t)i] * binCos[(size_t)i] - binSin[(size_t)i] * binSin[(size_t)i];
        binSin2[(size_t)i] = 2.0 * binSin[(size_t)i] * binCos[(size_t)i];
    }

    blockFft = std::make_unique<vrl::dsp::Fft>(blockFftOrder);

    inputs.assign((size_t)numChannels * blockFftSize, 0.0f);
    spectraRe.assign((size_t)numPairs * numTailPartitions * blockFftSize, 0.0f);
    spectraIm.assign(spectraRe.size(), 0.0f);
    for (auto& filter : filters)
    {
        filter.taps.assign(numTaps, 0.0f);
        filter.spectraRe.assign((size_t)numTailPartitions * blockFftSize, 0.0f);
        filter.spectraIm.assign(filter.spectraRe.size(), 0.0f);
        filter.tails.assign((size_t)numChannels * partitionSize, 0.0f);
    }
    scratchRe.assign(blockFftSize, 0.0f);
    scratchIm.assign(blockFftSize, 0.0f);
    position = 0;
    newestSpectrum = 0;

    // A raised cosine that starts and ends with zero slope; the share reaches 1 on the sample after.
    fadeLength = std::max(1, (int)std::lround(fadeSeconds * sampleRate));
    fadeIn.resize((size_t)fadeLength);
    for (int k = 0; k < fadeLength; ++k)
        fadeIn[(size_t)k] = (float)(0.5 - 0.5 * std::cos(twoPi * 0.5 * (k + 1) / (fadeLength + 1)));
    fadePosition = fadeLength;
    designWaiting = false;
    historySilent = true;

    bands.clear();
    bands.reserve(maxBands);
    bandPowers.assign((size_t)maxBands * numBins, 1.0);
    poweredBands.assign(maxBands, Band{});
    rows.assign(maxBands, Row::unknown); // the bins may have moved with the rate
    power.assign(numBins, 1.0);
    playing = 0;
    auto& impulse = filters[0];
    impulse.taps[phase == Phase::linear ? numTaps / 2 : 0] = 1.0f;
    installTaps(impulse);
    bypassed = false;
}

void LinearPhaseFir::reset()
{
    clear(inputs);
    clear(spectraRe);
    clear(spectraIm);
    for (auto& filter : filters)
        clear(filter.tails);
    position = 0;
    historySilent = true;
    // With no history the two filters sound alike, so whatever is newest takes over now.
    fadePosition = fadeLength;
    if (designWaiting)
        startDesign(waitingPhase);
}

void LinearPhaseFir::setBands(const std::vector<Band>& list)
{
    if (&list != &bands)
        bands.assign(list.begin(), list.end());
    requestDesign(Phase::linear);
}

void LinearPhaseFir::setBandsMinimumPhase(const std::vector<Band>& list)
{
    if (&list != &bands)
        bands.assign(list.begin(), list.end());
    requestDesign(Phase::minimum);
}

BiquadCoefficients LinearPhaseFir::sectionCoefficients(const Band& band) const
{
    // Band types are numbered as the shared shapes, up to the high-pass.
    const double f = band.frequency, q = band.q, g = band.gainDb;
    if (band.type == (int)BiquadShape::notch) // only cuts: its gain is a depth, whichever the sign
        return vrl::dsp::designBiquad(BiquadShape::bell, f, q, -std::fabs(g), sampleRate);
    if (band.type < 0 || band.type > (int)BiquadShape::highPass)
        return {};
    return vrl::dsp::designBiquad((BiquadShape)band.type, f, q, g, sampleRate);
}

// The shared magnitude of a section written out over the bins, so that it vectorises.
void LinearPhaseFir::sectionPower(const BiquadCoefficients& c, double* row) const
{
    const double *cw = binCos.data(), *sw = binSin.data(), *c2w = binCos2.data(), *s2w = binSin2.data();
    for (int i = 0; i < numBins; ++i)
    {
        const double bRe = c.b0 + c.b1 * cw[i] + c.b2 * c2w[i], bIm = c.b1 * sw[i] + c.b2 * s2w[i];
        const double aRe = 1.0 + c.a1 * cw[i] + c.a2 * c2w[i], aIm = c.a1 * sw[i] + c.a2 * s2w[i];
        row[i] = (bRe * bRe + bIm * bIm) / std::max(aRe * aRe + aIm * aIm, 1.0e-30);
    }
}

void LinearPhaseFir::updatePower()
{
    // Only a list longer than any layout allocates here.
    if (rows.size() < bands.size())
    {
        bandPowers.resize(bands.size() * numBins, 1.0);
        poweredBands.resize(bands.size());
        rows.resize(bands.size(), Row::unknown);
    }
    std::fill(power.begin(), power.end(), 1.0);
    for (size_t b = 0; b < bands.size(); ++b)
    {
        double* row = bandPowers.data() + b * numBins;
        if (rows[b] == Row::unknown || !(poweredBands[b] == bands[b]))
        {
            poweredBands[b] = bands[b];
            rows[b] = Row::flat;
            if (bands[b].enabled)
            {
                // A section whose numerator equals its denominator (a bell at 0 dB) is exactly 1 everywhere.
                const auto c = sectionCoefficients(bands[b]);
                if (!(c.b0 == 1.0 && c.b1 == c.a1 && c.b2 == c.a2))
                {
                    rows[b] = Row::computed;
                    sectionPower(c, row);
                }
            }
        }
        if (rows[b] == Row::computed)
            for (int i = 0; i < numBins; ++i)
                power[(size_t)i] *= row[i];
    }
    for (auto& p : power)
        p = limitedPower(p);
}

void LinearPhaseFir::design()
{
    requestDesign(Phase::linear);
}

void LinearPhaseFir::designMinimumPhase()
{
    requestDesign(Phase::minimum);
}

void LinearPhaseFir::requestDesign(Phase phase)
{
    if (fft == nullptr)
        return;
    bypassed = false;
    // `bands` is already the newest list, so the waiting design is simply the last one asked for.
    if (isFading())
    {
        designWaiting = true;
        waitingPhase = phase;
        return;
    }
    startDesign(phase);
}

// The filter that does not play gets the design and fades in; the one that played fades out.
void LinearPhaseFir::startDesign(Phase phase)
{
    designWaiting = false;
    auto& next = filters[(size_t)(1 - playing)];
    designInto(next, phase);
    installTaps(next);
    playing = 1 - playing;
    fadePosition = historySilent ? fadeLength : 0;
}

void LinearPhaseFir::endFade()
{
    fadePosition = fadeLength;
    if (designWaiting)
        startDesign(waitingPhase);
}

void LinearPhaseFir::designInto(Filter& filter, Phase phase)
{
    updatePower();
    auto& taps = filter.taps;
    if (phase == Phase::linear)
    {
        // The power lies within its floor and ceiling, which float holds, so the root is taken in float.
        float* magnitude = spectrumRe.data();
        for (int i = 0; i < numBins; ++i)
            magnitude[i] = (float)power[(size_t)i];
        int i = 0;
        for (; i + 4 <= numBins; i += 4)
            vrl::dsp::Float4::load(magnitude + i).sqrt().store(magnitude + i);
        for (; i < numBins; ++i)
            magnitude[i] = std::sqrt(magnitude[i]);
        clear(spectrumIm);
        fft->inverse(spectrumRe.data(), spectrumIm.data(), signal.data());

        // The zero-phase response is centred on sample 0; rotating by 256 centres it on the middle tap.
        // Plain truncation, the least-squares fit for this length: a tapering window widens every band
        // by its main lobe, and a narrow bell or notch then plays only part of its depth.
        for (int i = 0; i < numTaps; ++i)
            taps[(size_t)i] = signal[(size_t)((i + designSize - numTaps / 2) % designSize)];
        return;
    }

    for (int i = 0; i < numBins; ++i)
        spectrumRe[(size_t)i] = (float)(0.5 * std::log(power[(size_t)i]));
    clear(spectrumIm);
    fft->inverse(spectrumRe.data(), spectrumIm.data(), signal.data());

    // Folding the real cepstrum onto positive quefrencies leaves the magnitude and makes the phase minimal.
    for (int i = 1; i < designSize / 2; ++i)
        signal[(size_t)i] *= 2.0f;
    std::fill(signal.begin() + designSize / 2 + 1, signal.end(), 0.0f);
    fft->forward(signal.data(), spectrumRe.data(), spectrumIm.data());

    for (int i = 0; i < numBins; ++i)
    {
        const float re = std::clamp(spectrumRe[(size_t)i], -logMagnitudeLimit, logMagnitudeLimit);
        const float im = spectrumIm[(size_t)i];
        const float m = std::exp(re);
        spectrumRe[(size_t)i] = m * std::cos(im);
        spectrumIm[(size_t)i] = m * std::sin(im);
    }
    fft->inverse(spectrumRe.data(), spectrumIm.data(), signal.data());
    std::copy(signal.begin(), signal.begin() + numTaps, taps.begin());
}

// The block transforms are the shared complex FFT: natural order in and out, the inverse unscaled
// (the tap spectra carry the 1 / size).
void LinearPhaseFir::forwardTransform(float* re, float* im)
{
    blockFft->forward(re, im);
}

void LinearPhaseFir::inverseTransform(float* re, float* im)
{
    blockFft->inverseUnscaled(re, im);
}

void LinearPhaseFir::installTaps(Filter& filter)
{
    const float scale = 1.0f / (float)blockFftSize;
    for (int p = 0; p < numTailPartitions; ++p)
    {
        const float* part = filter.taps.data() + (size_t)(p + 1) * partitionSize;
        std::copy(part, part + partitionSize, scratchRe.begin());
        std::fill(scratchRe.begin() + partitionSize, scratchRe.end(), 0.0f);
        clear(scratchIm);
        forwardTransform(scratchRe.data(), scratchIm.data());
        float* hr = filter.spectraRe.data() + (size_t)p * blockFftSize;
        float* hi = filter.spectraIm.data() + (size_t)p * blockFftSize;
        for (int k = 0; k < blockFftSize; ++k)
        {
            hr[k] = scratchRe[(size_t)k] * scale;
            hi[k] = scratchIm[(size_t)k] * scale;
        }
    }

    // The input spectra of the partitions before are all here, so the new filter's tail for the
    // partition under way is exact and it plays from the next sample as if it had always played.
    for (int pair = 0; pair < numPairs; ++pair)
        updateTail(filter, pair);
}

// The tail's output for the current partition: the seven input blocks before it, each against the
// tap partition that reaches it.
void LinearPhaseFir::updateTail(Filter& filter, int pair)
{
    using vrl::dsp::Float4;
    const float *xr[numTailPartitions], *xi[numTailPartitions];
    for (int p = 0; p < numTailPartitions; ++p)
    {
        const int slot = (newestSpectrum - p + numTailPartitions) % numTailPartitions;
        const size_t at = ((size_t)pair * numTailPartitions + (size_t)slot) * blockFftSize;
        xr[p] = spectraRe.data() + at;
        xi[p] = spectraIm.data() + at;
    }
    // Bin by bin over all partitions, so that each sum stays in a register until it is complete.
    float* yr = scratchRe.data();
    float* yi = scratchIm.data();
    for (int k = 0; k < blockFftSize; k += 4)
    {
        Float4 sumRe = Float4::zero(), sumIm = Float4::zero();
        for (int p = 0; p < numTailPartitions; ++p)
        {
            const size_t h = (size_t)p * blockFftSize + (size_t)k;
            const Float4 hr = Float4::load(filter.spectraRe.data() + h),
                         hi = Float4::load(filter.spectraIm.data() + h);
            const Float4 ar = Float4::load(xr[p] + k), ai = Float4::load(xi[p] + k);
            sumRe = sumRe + (hr * ar - hi * ai);
            sumIm = sumIm + (hr * ai + hi * ar);
        }
        sumRe.store(yr + k);
        sumIm.store(yi + k);
    }
    inverseTransform(yr, yi);

    std::copy(yr + partitionSize, yr + blockFftSize, tail(filter, 2 * pair));
    if (2 * pair + 1 < numChannels)
        std::copy(yi + partitionSize, yi + blockFftSize, tail(filter, 2 * pair + 1));
}

void LinearPhaseFir::finishPartition()
{
    newestSpectrum = (newestSpectrum + 1) % numTailPartitions;
    for (int pair = 0; pair < numPairs; ++pair)
    {
        const size_t at = ((size_t)pair * numTailPartitions + (size_t)newestSpectrum) * blockFftSize;
        float* xr = spectraRe.data() + at;
        float* xi = spectraIm.data() + at;
        const float* left = input(2 * pair);
        std::copy(left, left + blockFftSize, xr);
        if (2 * pair + 1 < numChannels)
        {
            const float* right = input(2 * pair + 1);
            std::copy(right, right + blockFftSize, xi);
        }
        else
        {
            std::fill(xi, xi + blockFftSize, 0.0f);
        }
        forwardTransform(xr, xi);
        updateTail(filters[(size_t)playing], pair);
        if (isFading())
            updateTail(filters[(size_t)(1 - playing)], pair);
    }
    for (int ch = 0; ch < numChannels; ++ch)
        std::memcpy(input(ch), input(ch) + partitionSize, sizeof(float) * partitionSize);
    position = 0;
}

namespace
{
// Outputs of the direct part in groups this long stay in registers across all of its taps: eight
// vector sums, enough to keep the adder busy while each waits for the one before. Left to itself
// the compiler keeps the sums in memory.
constexpr int directBlock = 32;

template <int outputs, int numDirect> void directOutputs(const float* taps, const float* newest, float* sums)
{
    using vrl::dsp::Float4;
    constexpr int vectors = outputs / 4;
    Float4 acc[vectors];
    for (auto& a : acc)
        a = Float4::zero();
    for (int t = 0; t < numDirect; ++t)
    {
        const Float4 k = Float4::broadcast(taps[t]);
        const float* x = newest - t;
        for (int v = 0; v < vectors; ++v)
            acc[v] = acc[v] + k * Float4::load(x + 4 * v);
    }
    for (int v = 0; v < vectors; ++v)
        acc[v].store(sums + 4 * v);
}

// The first 64 taps against the newest inputs, for `length` outputs; summed across the outputs tap
// by tap, so the loops vectorise without reordering any sum.
void directPart(const float* taps, const float* newest, int length, float* sums)
{
    constexpr int numDirect = 64;
    int j0 = 0;
    for (; j0 + directBlock <= length; j0 += directBlock)
        directOutputs<directBlock, numDirect>(taps, newest + j0, sums + j0);
    std::fill(sums + j0, sums + length, 0.0f);
    for (int t = 0; t < numDirect; ++t)
    {
        const float k = taps[t];
        const float* x = newest - t;
        for (int j = j0; j < length; ++j)
            sums[j] += k * x[j];
    }
}
} // namespace

template <typename ChannelPointer>
void LinearPhaseFir::run(const ChannelPointer& channel, int channelCount, int numSamples)
{
    if (bypassed)
        return;
    if (numSamples > 0)
        historySilent = false;
    const int active = std::min(channelCount, numChannels);
    for (int start = 0; start < numSamples;)
    {
        // A piece ends at a partition boundary and where a fade ends, so the loops below stay plain.
        const bool fading = isFading();
        int length = std::min(numSamples - start, partitionSize - position);
        if (fading)
            length = std::min(length, fadeLength - fadePosition);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* in = input(ch) + partitionSize + position;
            if (ch < active)
                for (int j = 0; j < length; ++j)
                    in[j] = vrl::dsp::finiteOrZero(channel(ch)[start + j]);
            else
                std::fill(in, in + length, 0.0f);
        }

        auto& now = filters[(size_t)playing];
        auto& before = filters[(size_t)(1 - playing)];
        for (int ch = 0; ch < active; ++ch)
        {
            const float* newest = input(ch) + partitionSize + position;
            float sums[partitionSize];
            directPart(now.taps.data(), newest, length, sums);
            const float* fromTail = tail(now, ch) + position;
            float* out = channel(ch) + start;
            if (!fading)
            {
                for (int j = 0; j < length; ++j)
                    out[j] = sums[j] + fromTail[j];
                continue;
            }
            float old[partitionSize];
            directPart(before.taps.data(), newest, length, old);
            const float* oldTail = tail(before, ch) + position;
            const float* share = fadeIn.data() + fadePosition;
            for (int j = 0; j < length; ++j)
            {
                const float a = old[j] + oldTail[j];
                out[j] = a + share[j] * (sums[j] + fromTail[j] - a);
            }
        }

        position += length;
        start += length;
        if (fading)
            fadePosition += length;
        if (position == partitionSize)
            finishPartition();
        if (fading && fadePosition == fadeLength)
            endFade();
    }
}

void LinearPhaseFir::process(juce::AudioBuffer<float>& buffer)
{
    float* const* channels = buffer.getArrayOfWritePointers();
    run([channels](int ch) { return channels[ch]; }, buffer.getNumChannels(), buffer.getNumSamples());
}

void LinearPhaseFir::process(const juce::dsp::AudioBlock<float>& block)
{
    run([&block](int ch) { return block.getChannelPointer((size_t)ch); }, (int)block.getNumChannels(),
        (int)block.getNumSamples());
}
