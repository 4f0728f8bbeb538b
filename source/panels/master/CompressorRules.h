#pragma once

#include <array>

// The master compressor's rules that tie its parameters together, kept apart from the controls so
// that a test can call them: the FET's dial texts, the per-model memory and the one-button
// calibration's arithmetic. Values are in the parameters' own units.
namespace vrl::master
{
struct CompModel
{
    static constexpr int dual = 0, fet = 1, opto = 2, vca = 3, variMu = 4, count = 5;
};

// Memory columns, in the order of makeCompressorParamIds.
struct CompColumn
{
    static constexpr int threshold = 0, ratio = 1, attack = 2, release = 3, knee = 4, makeup = 5, mix = 6,
                         count = 7;
};

using CompSettings = std::array<float, CompColumn::count>;

// "mcomp_thr", "mcomp_ratio", "mcomp_atk", "mcomp_rel", "mcomp_knee", "mcomp_makeup", "mcomp_mix".
const std::array<const char*, CompColumn::count>& makeCompressorParamIds();

// The FET reads its threshold as input drive and its makeup as output level, and its times on a
// 1..7 dial.
double fetInputText(double thresholdDb);
double fetInputValue(double shown);
double fetOutputText(double makeupDb);
double fetOutputValue(double shown);
double fetAttackText(double attackMs);
double fetAttackValue(double shown);
double fetReleaseText(double releaseMs);
double fetReleaseValue(double shown);

// The FET's makeup for a level offset, through the measured output curve.
float fetMakeupCurve(float x);

// Every model but Dual keeps its own six settings; FET also its own threshold, while Opto, VCA and
// Vari-Mu share one.
struct CompressorMemory
{
    std::array<CompSettings, CompModel::count> rows{};
    std::array<bool, CompModel::count> initialised{};
    float sharedThreshold = 0.0f;

    static bool remembers(int model) noexcept
    {
        return model >= CompModel::fet && model <= CompModel::variMu;
    }

    void init(int model, float currentThreshold);
    void save(int model, const CompSettings& current);
    void initIfNeeded(int model, float currentThreshold);
    // A load brings settings of its own: nothing from before it may be written over them.
    void forget() noexcept;
};

// What a switch of the model from `from` to `to` writes: the six settings of `to`'s row and, where
// the threshold changes meaning, a threshold. Updates the memory as it goes.
struct ModelSwitch
{
    bool writeSettings = false; // columns ratio..mix of `settings`
    bool writeThreshold = false;
    CompSettings settings{};
    float threshold = 0.0f;
};
ModelSwitch switchModel(CompressorMemory& memory, int from, int to, const CompSettings& current);

// The level phase of the calibration: from the loud part's level sets every model's threshold and
// makeup, leaving the current model's makeup for the makeup phase. Returns false, changing nothing,
// when the level is too low to go by. levelOffset receives the clamped offset that the FET's makeup
// phase needs.
bool calibrateLevel(CompressorMemory& memory, int model, float currentRatio, float currentThreshold,
                    float levelDb, float& levelOffset);

// The makeup phase: the gain that restores the measured energy, as the model's makeup.
float calibratedMakeup(int model, float measuredMakeupDb, float levelOffset);
} // namespace vrl::master
