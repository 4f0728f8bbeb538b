#pragma once

#include <memory>
#include <vector>

namespace vrl::dsp
{
// A complex transform of a power-of-two size on separate real and imaginary arrays: Stockham
// radix-4 passes (and one radix-2 pass for odd orders), each a contiguous loop the compiler
// vectorises, and no bit reversal. Forward and unscaled: X[k] = sum of x[n] e^(-2 pi i k n / N).
// Sized by the constructor; transforms never allocate. Not for two threads at once (one scratch).
class Fft
{
public:
    // The inner loops a transform runs: the widest the processor has, chosen at run time, or only
    // those every processor has, so that a test can hold each against the definition.
    enum class Instructions
    {
        widest,
        portable
    };

    explicit Fft(int order, Instructions instructions = Instructions::widest);

    int size() const noexcept { return n; }
    bool usesAvx2() const noexcept { return avx2; }

    void forward(float* re, float* im) noexcept;

    // Unscaled as well: N times the inverse transform. The conjugate symmetry of the DFT makes it
    // the forward transform with the real and imaginary parts exchanged.
    void inverseUnscaled(float* re, float* im) noexcept { forward(im, re); }

    // The twiddles of every pass. Built once per size for the whole process and shared read-only
    // by every transform of that size; an entry lives as long as some transform holds it.
    struct Plan
    {
        // For a radix-4 pass, w^p, w^2p and w^3p for p below a quarter of its span.
        struct Pass
        {
            int span = 1;
            std::vector<float> re1, im1, re2, im2, re3, im3;
        };
        std::vector<Pass> passes;
        bool lastPassIsRadix2 = false;

        static std::shared_ptr<const Plan> forOrder(int order);
    };

private:
    int n = 1;
    bool avx2 = false;
    std::shared_ptr<const Plan> plan;
    std::vector<float> scratchRe, scratchIm;
};

// The transform of N real samples through one complex transform of N / 2.
class RealFft
{
public:
    explicit RealFft(int order, Fft::Instructions instructions = Fft::Instructions::widest);

    int size() const noexcept { return n; }

    // N samples in; bins 0 to N / 2 out (N / 2 + 1 values in each array), unscaled.
    void forward(const float* x, float* re, float* im) noexcept;

    // Bins 0 to N / 2 in, whose imaginary parts at 0 and N / 2 are ignored (a real signal has
    // none); N samples out, scaled by 1 / N so that inverse(forward(x)) is x.
    void inverse(const float* re, const float* im, float* x) noexcept;

private:
    int n = 2;
    Fft half;
    std::vector<float> zRe, zIm;
    std::vector<float> rotationRe, rotationIm; // e^(-2 pi i k / N) for k up to N / 2
};
} // namespace vrl::dsp
