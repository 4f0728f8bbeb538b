/*
 * Keeps the settings of the models apart and turns a measured level into thresholds and makeups.
 * switchModel saves the outgoing row, fills the incoming one if it has never been set, and reports
 * what the caller has to write; no parameter is touched here. The FET has a threshold of its own,
 * while the other models pass a shared one along. calibrateLevel sets the rows of four models from
 * one level, and calibratedMakeup then works out the makeup from a second measurement.
 */
#include "panels/master/CompressorRules.h"

#include <algorithm>

namespace vrl::master
{
namespace
{
// Starting points of each model; the threshold column counts only for the FET, whose dial starts
// at a moderate drive.
constexpr std::array<CompSettings, CompModel::count> modelDefaults{{
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {8.0f, 2.0f, 0.4f, 150.0f, 4.0f, 24.0f, 100.0f},
    {0.0f, 3.0f, 10.0f, 200.0f, 8.0f, 0.0f, 100.0f},
    {0.0f, 2.0f, 30.0f, 300.0f, 4.0f, 0.0f, 100.0f},
    {0.0f, 2.5f, 20.0f, 400.0f, 12.0f, 0.0f, 100.0f},
}};

using Curve = std::array<float, 17>;
// Measured responses of the compressor: a level offset to the threshold, and to the FET's makeup.
constexpr Curve thresholdCurveX{-21.71f, -19.86f, -17.72f, -14.05f, -9.03f, -6.60f, -4.29f, 1.76f, 5.53f,
                                9.40f,   10.90f,  12.49f,  14.37f,  18.49f, 18.79f, 18.84f, 18.86f};
constexpr Curve makeupCurveX{-73.97f, -55.81f, -42.31f, -34.80f, -29.01f, -20.52f, -13.77f, -7.80f, -2.41f,
                             2.54f,   6.50f,   10.16f,  13.34f,  15.90f,  17.87f,  19.25f,  19.40f};
// Both curves use these outputs index by index, so a point added to one table needs a partner in
// the other two.
constexpr Curve calCurveY{-55.0f, -50.0f, -45.0f, -40.0f, -36.0f, -33.0f, -30.0f, -27.0f, -24.0f,
                          -21.0f, -18.0f, -15.0f, -12.0f, -9.0f,  -6.0f,  -3.0f,  0.0f};

// Interpolates linearly in a rising table. Callers clamp to the table's first entry, since a
// smaller input would be extrapolated. In the threshold curve 3.645 lies halfway between 1.76 and
// 5.53 and gives -25.5.
float lookUp(const Curve& x, float a)
{
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i] >= a)
        {
            const float span = x[i] - x[i - 1];
            return calCurveY[i - 1] +
                   (calCurveY[i] - calCurveY[i - 1]) * (span > 0.0f ? (a - x[i - 1]) / span : 0.0f);
        }
    return 0.0f;
}
} // namespace

const std::array<const char*, CompColumn::count>& makeCompressorParamIds()
{
    // The order is that of CompColumn, because callers use the position as the column.
    static const std::array<const char*, CompColumn::count> ids{
        "mcomp_thr", "mcomp_ratio", "mcomp_atk", "mcomp_rel", "mcomp_knee", "mcomp_makeup", "mcomp_mix"};
    return ids;
}

double fetInputText(double thresholdDb)
{
    return 48.0 - thresholdDb;
}
double fetInputValue(double shown)
{
    return 48.0 - shown;
}
double fetOutputText(double makeupDb)
{
    return 48.0 - 2.0 * makeupDb;
}
double fetOutputValue(double shown)
{
    return (48.0 - shown) / 2.0;
}
double fetAttackText(double attackMs)
{
    return (attackMs - 0.1) * 6.0 / 99.9 + 1.0;
}
double fetAttackValue(double shown)
{
    return (shown - 1.0) * 99.9 / 6.0 + 0.1;
}
double fetReleaseText(double releaseMs)
{
    return (releaseMs - 10.0) * 6.0 / 990.0 + 1.0;
}
double fetReleaseValue(double shown)
{
    return (shown - 1.0) * 990.0 / 6.0 + 10.0;
}

float fetMakeupCurve(float x)
{
    // The factor is 24/55, so the curve's outputs from -55 to 0 become a makeup from 0 to 24.
    const float a = std::clamp(x + 1.0f, -73.97f, 19.4f);
    return std::clamp(lookUp(makeupCurveX, a) * 0.43636364f + 24.0f, 0.0f, 24.0f);
}

void CompressorMemory::init(int model, float currentThreshold)
{
    if (!remembers(model))
        return;
    rows[(size_t)model] = modelDefaults[(size_t)model];
    if (model != CompModel::fet)
        rows[(size_t)model][CompColumn::threshold] = currentThreshold;
    initialised[(size_t)model] = true;
}

void CompressorMemory::save(int model, const CompSettings& current)
{
    if (!remembers(model))
        return;
    rows[(size_t)model] = current;
    initialised[(size_t)model] = true;
    // The FET's drive must not replace the threshold that the other models come back to.
    if (model != CompModel::fet)
        sharedThreshold = current[CompColumn::threshold];
}

void CompressorMemory::initIfNeeded(int model, float currentThreshold)
{
    if (remembers(model) && !initialised[(size_t)model])
        init(model, currentThreshold);
}

void CompressorMemory::forget() noexcept
{
    // The shared threshold too: a loaded FET must not hand a pre-load threshold to the other models.
    initialised.fill(false);
    sharedThreshold = 0.0f;
}

// With the VCA at a threshold of 20, a switch to a FET not used before writes 8, and the way back
// writes 20 again. Between two models other than the FET the threshold is not written.
ModelSwitch switchModel(CompressorMemory& memory, int from, int to, const CompSettings& current)
{
    ModelSwitch result;
    memory.save(from, current);
    if (!CompressorMemory::remembers(to))
        return result;

    float threshold = current[CompColumn::threshold];
    if (from == CompModel::fet && to != CompModel::fet)
    {
        // Leaving the FET's own drive: back to the threshold the other models share.
        threshold = memory.sharedThreshold;
        result.writeThreshold = true;
    }
    memory.initIfNeeded(to, threshold);
    if (to == CompModel::fet)
    {
        threshold = memory.rows[CompModel::fet][CompColumn::threshold];
        result.writeThreshold = true;
    }
    result.writeSettings = true;
    result.settings = memory.rows[(size_t)to];
    result.threshold = threshold;
    return result;
}

bool calibrateLevel(CompressorMemory& memory, int model, float currentRatio, float currentThreshold,
                    float levelDb, float& levelOffset)
{
    if (levelDb < -60.0f)
        return false;
    for (int m = CompModel::fet; m <= CompModel::variMu; ++m)
        memory.initIfNeeded(m, currentThreshold);

    const float ratio =
        model == CompModel::fet ? currentRatio : memory.rows[CompModel::fet][CompColumn::ratio];
    // A floor of 1.5 keeps the divisor below at 0.5 or more, even for a ratio of 1.
    const float g = std::max(ratio, 1.5f);
    // A ratio of 2 and a level of -10 dB give 2.63 - 24 + 10 = -11.37. The curve turns that into
    // about -37.9, and the FET's threshold becomes about 14.95.
    const float h = std::clamp(g * 1.315f / (g - 1.0f) - 24.0f - levelDb, -21.71f, 18.86f);
    levelOffset = h;
    const float y = lookUp(thresholdCurveX, h);

    auto& fet = memory.rows[CompModel::fet];
    fet[CompColumn::threshold] = std::clamp(0.8727273f * y + 48.0f, 0.0f, 48.0f);
    fet[CompColumn::makeup] = fetMakeupCurve((model == CompModel::fet ? 0.0f : 1.1f) - h);

    // The feed-forward models sit a fixed distance under the loud part, each by its own knee.
    const float t = -(levelDb + 1.5f);
    const struct
    {
        int model;
        float offset, otherMakeup;
    } feedForward[]{
        {CompModel::opto, 4.22f, 0.9f}, {CompModel::vca, 7.34f, 0.9f}, {CompModel::variMu, 6.09f, 1.0f}};
    for (const auto& f : feedForward)
    {
        auto& row = memory.rows[(size_t)f.model];
        // For a level of -10 dB t is 8.5, which gives 12.72 for Opto, 15.84 for VCA and 14.59 for
        // Vari-Mu.
        row[CompColumn::threshold] = std::clamp(t + f.offset, 0.0f, 48.0f);
        // The model in use starts from 0, as its makeup is measured next; the others get a fixed
        // estimate.
        row[CompColumn::makeup] = model == f.model ? 0.0f : f.otherMakeup;
    }
    return true;
}

float calibratedMakeup(int model, float measuredMakeupDb, float levelOffset)
{
    // A measured 6 dB becomes 4.2, and a negative measurement becomes 0.
    const float e = std::clamp(0.7f * measuredMakeupDb, 0.0f, 24.0f);
    return model == CompModel::fet ? fetMakeupCurve(e - levelOffset) : e;
}
} // namespace vrl::master
