#include "assistant/HarmonicTrials.h"

#include <algorithm>

namespace Assistant
{
namespace
{
// A trial may lift a point this much over the reference, or up to the corridor tolerance...
constexpr float riseAllowance = 0.1f;
// ...and lower it this much under the reference, or down to the tolerance short.
constexpr float fallAllowance = 0.5f;
constexpr float tolerance = 0.15f;
// Where the strict test never lets the bottom go over the corridor.
constexpr float strictLowHz = 30.0f, strictHighHz = 300.0f;
} // namespace

ToneDeviation tapeDepthTrial::operator()(float depth) const
{
    ParameterMap trial = base;
    trial["tape_depth"] = renderer.clamp("tape_depth", depth);
    return renderer.corridor(trial);
}

Tones warmthTrial::operator()(float warmth) const
{
    ParameterMap trial = base;
    trial["mharm_warmth"] = renderer.clamp("mharm_warmth", warmth);
    auto corridor = renderer.corridor(trial);
    return {corridor, corridor};
}

ParameterMap writeHarmonicsFill::withZone(int zone, float hz, float drive) const
{
    ParameterMap trial = base;
    const juce::String prefix = "ih" + juce::String(zone) + "_";
    trial["ih_on"] = 1.0f;
    trial[prefix + "freq"] = renderer.clamp(prefix + "freq", hz);
    trial[prefix + "drive"] = renderer.clamp(prefix + "drive", drive);
    return trial;
}

Tones writeHarmonicsFill::operator()(int zone, float hz, float drive) const
{
    return renderer.tones(withZone(zone, hz, drive));
}

bool fitsReference(const ToneDeviation& trial, const std::vector<float>& reference, bool strictLowEnd)
{
    if (trial.overDb.size() != reference.size())
        return false;
    for (std::size_t i = 0; i < reference.size(); ++i)
    {
        const float hz = i < trial.hz.size() ? trial.hz[i] : 0.0f;
        const bool strict = strictLowEnd && hz >= strictLowHz && hz <= strictHighHz;
        const float upper = strict ? tolerance : std::max(reference[i] + riseAllowance, tolerance);
        const float lower = std::min(reference[i] - fallAllowance, -tolerance);
        if (!(trial.overDb[i] >= lower && trial.overDb[i] <= upper))
            return false;
    }
    return true;
}

bool fitsZone::operator()(float depth) const
{
    return fitsReference(trial(depth), reference, false);
}

bool fitsZoneLowEnd::operator()(const Tones& t) const
{
    return fitsReference(t.zone, reference, true);
}

float largestOf(const std::vector<float>& values)
{
    return values.empty() ? -1.0e9f : *std::max_element(values.begin(), values.end());
}
} // namespace Assistant
