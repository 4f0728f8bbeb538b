#pragma once

// Gain reduction in dB to the filled fraction of a meter bar: 3 dB fill a little over half of it and
// 12 dB all of it, so small reductions stay readable. Every gain-reduction bar uses this scale.
inline float grMeterScale(float gainReductionDb)
{
    if (!(gainReductionDb >= 0.0f))
        return 0.0f;
    const float c = gainReductionDb < 12.0f ? gainReductionDb : 12.0f;
    if (c <= 3.0f)
        return c / 3.0f * 0.55f;
    if (c <= 6.0f)
        return 0.55f + (c - 3.0f) / 3.0f * 0.25f;
    return 0.80f + (c - 6.0f) / 6.0f * 0.20f;
}
