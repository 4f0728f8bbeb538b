#pragma once

#include <atomic>

// One block's stereo levels, written by the audio thread and read by the meters field by field.
struct StereoLevels
{
    std::atomic<float> rmsLeft{0.0f};
    std::atomic<float> rmsRight{0.0f};
    std::atomic<float> peakLeft{0.0f};
    std::atomic<float> peakRight{0.0f};
    std::atomic<float> correlation{0.0f};
};
