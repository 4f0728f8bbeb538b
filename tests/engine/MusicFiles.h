#pragma once

// Real music for the meters and the limiter: the Vorbis tracks of Debian's hyperrogue-music
// package, decoded whole into memory. Tests skip when the package or the decoder is missing.

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#if VORELUND_HAVE_VORBISFILE
#include <vorbis/vorbisfile.h>
#endif

namespace testing_music
{
struct Track
{
    std::string name;
    double sampleRate = 0.0;
    juce::AudioBuffer<float> audio; // two channels
};

inline std::vector<std::filesystem::path> trackPaths()
{
    std::vector<std::filesystem::path> paths;
#if VORELUND_HAVE_VORBISFILE
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/share/hyperrogue/music", ec))
        if (entry.path().extension() == ".ogg")
            paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
#endif
    return paths;
}

// At most maxSeconds from the start; a mono file is copied to both channels. False when the file
// cannot be decoded.
inline bool decode(const std::filesystem::path& path, double maxSeconds, Track& track)
{
#if VORELUND_HAVE_VORBISFILE
    OggVorbis_File file;
    if (ov_fopen(path.string().c_str(), &file) != 0)
        return false;
    const vorbis_info* info = ov_info(&file, -1);
    const int channels = info->channels;
    track.name = path.filename().string();
    track.sampleRate = static_cast<double>(info->rate);
    const auto maxFrames = static_cast<int>(maxSeconds * track.sampleRate);
    track.audio.setSize(2, maxFrames);
    int frames = 0;
    int section = 0;
    while (frames < maxFrames)
    {
        float** pcm = nullptr;
        const long got = ov_read_float(&file, &pcm, std::min(4096, maxFrames - frames), &section);
        if (got <= 0)
            break;
        for (int ch = 0; ch < 2; ++ch)
            track.audio.copyFrom(ch, frames, pcm[std::min(ch, channels - 1)], static_cast<int>(got));
        frames += static_cast<int>(got);
    }
    ov_clear(&file);
    track.audio.setSize(2, frames, true);
    return frames > 0;
#else
    (void)path;
    (void)maxSeconds;
    (void)track;
    return false;
#endif
}

// Up to `count` decoded tracks, spread over the package's list.
inline std::vector<Track> someTracks(int count, double maxSeconds)
{
    const auto paths = trackPaths();
    std::vector<Track> tracks;
    for (int i = 0; i < count && !paths.empty(); ++i)
    {
        const auto& path =
            paths[static_cast<std::size_t>(i) * paths.size() / static_cast<std::size_t>(count)];
        Track t;
        if (decode(path, maxSeconds, t))
            tracks.push_back(std::move(t));
    }
    return tracks;
}
} // namespace testing_music
