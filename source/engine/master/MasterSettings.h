#pragma once

#include "engine/master/MasterClipper.h"
#include "engine/master/MasterCompressor.h"
#include "engine/master/MasterHarmonics.h"
#include "engine/master/MasterLimiter.h"
#include "engine/master/StereoSpace.h"
#include "engine/master/TapeStage.h"

#include <array>

// The master section's settings as plain values in the parameters' own units, defaulting to the
// parameters' defaults. The real-time block fills it from the parameters once per block, the
// offline render from its map of values; both then turn it into module settings with the same
// functions below. "mclip_drive" and "mlim_tp" have no effect, so they have no field.
struct MasterSettings
{
    // "master_chain_order": the order of clipper, harmonics and compressor between space and tape.
    struct ChainOrder
    {
        static constexpr int clipHarmComp = 0, clipCompHarm = 1, harmClipComp = 2, harmCompClip = 3,
                             compClipHarm = 4, compHarmClip = 5; // any other value runs the first
    };

    bool spaceOn = false;
    float spaceWidth = 100.0f; // %
    float spaceMonoHz = 150.0f;
    float spaceStereoize = 0.0f; // %
    float spaceSize = 12.0f;     // ms
    float spaceWidthHz = 20000.0f;

    bool clipOn = false;
    float clipCeilingDb = -0.1f;
    float clipSoft = 50.0f; // %

    bool harmOn = false;
    float harmWarmth = 0.0f; // 0..1
    float harmEdge = 0.0f;   // 0..1
    float harmMix = 1.0f;    // 0..1
    float harmWarmthThd = 1.0f;
    float harmEdgeThd = 1.0f;
    float harmBalance = 0.5f;
    int harmWarmthFilter = MasterHarmonics::Filter::full;
    int harmEdgeFilter = MasterHarmonics::Filter::full;
    int harmWarmthRoute = MasterHarmonics::Route::stereo;
    int harmEdgeRoute = MasterHarmonics::Route::stereo;
    bool harmHardClip = false;
    bool harmDelta = false; // "mh_delta"

    bool compOn = false;
    int compModel = MasterCompressor::Model::variMu;
    float compThreshold = 0.0f; // dB below full scale, positive
    float compRatio = 2.0f;
    float compAttack = 10.0f;                                 // ms
    float compRelease = 150.0f;                               // ms
    float compKnee = 6.0f;                                    // dB
    float compMakeup = 0.0f;                                  // dB
    float compMix = 100.0f;                                   // %
    float compLow = 0.0f;                                     // dB
    float compHigh = 0.0f;                                    // dB
    float compOutput = 0.0f;                                  // dB
    float compSidechainHz = MasterCompressor::sidechainOffHz; // "mcomp_schp"

    bool limOn = false;
    float limCeilingDb = 0.0f;
    float limThresholdDb = 0.0f;

    bool tapeOn = false;
    float tapeDrive = -6.0f;  // dB
    float tapeMix = 100.0f;   // %
    float tapeDepth = 100.0f; // %
    int tapeSpeed = TapeStage::Speed::ips15;
    bool tapeAuto = true;

    int chainOrder = ChainOrder::clipHarmComp;
};

namespace vrl::dsp
{
enum class MasterStage
{
    clipper,
    harmonics,
    compressor
};

// The three modules in the order a "master_chain_order" choice names them.
std::array<MasterStage, 3> masterStageOrder(int chainOrder) noexcept;

// One conversion per module, called before every block by whoever owns the module.
void applyMasterSettings(const MasterSettings& s, StereoSpace& space) noexcept;
void applyMasterSettings(const MasterSettings& s, MasterClipper& clipper) noexcept;
void applyMasterSettings(const MasterSettings& s, MasterHarmonics& harmonics);
void applyMasterSettings(const MasterSettings& s, MasterCompressor& compressor);
void applyMasterSettings(const MasterSettings& s, TapeStage& tape);
void applyMasterSettings(const MasterSettings& s, MasterLimiter& limiter) noexcept;
} // namespace vrl::dsp
