#pragma once

#include <cmath>

namespace vrl::dsp
{
// The per-sample coefficient of a one-pole smoother that covers 1 - 1/e of a step in timeMs.
// Zero or negative times give 1 (the output follows at once).
inline double onePoleCoefficient(double timeMs, double sampleRate) noexcept
{
    const double samples = timeMs * 0.001 * sampleRate;
    return samples > 0.0 ? 1.0 - std::exp(-1.0 / samples) : 1.0;
}

// y += (x - y) * coefficient: a one-pole low-pass, smoother or envelope follower.
template <typename T = float> struct OnePole
{
    T state{};
    T coefficient = T(1);

    void setTime(double timeMs, double sampleRate) noexcept
    {
        coefficient = static_cast<T>(onePoleCoefficient(timeMs, sampleRate));
    }

    void reset(T value = T{}) noexcept { state = value; }

    T process(T x) noexcept
    {
        state += (x - state) * coefficient;
        return state;
    }
};

// A follower with separate rise and fall coefficients (attack when the input is above the state).
template <typename T = float> struct AttackRelease
{
    T state{};
    T attack = T(1);
    T release = T(1);

    void setTimes(double attackMs, double releaseMs, double sampleRate) noexcept
    {
        attack = static_cast<T>(onePoleCoefficient(attackMs, sampleRate));
        release = static_cast<T>(onePoleCoefficient(releaseMs, sampleRate));
    }

    void reset(T value = T{}) noexcept { state = value; }

    T process(T x) noexcept
    {
        state += (x - state) * (x > state ? attack : release);
        return state;
    }
};
} // namespace vrl::dsp
