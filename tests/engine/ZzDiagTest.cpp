/*
 * Loads one-shot drum recordings from an installed kit, scales them to a common peak, and takes a
 * note and a reference share from two of them in turn. Each hit is then filtered around that note,
 * and its band level and energies from the onset onward are printed as ratios in dB. The output is
 * meant for reading: no expectation is checked.
 */
#include "engine/gate/DrumHitAnalyzer.h"
#include "engine/filters/SmoothedBiquad.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>
#include <iostream>
static std::vector<float> filt(const std::vector<float>& x, double fs, int type, float hz, float q)
{
    SmoothedBiquad f; f.type = type; f.targetFrequency = hz; f.targetQ = q;
    f.prepare({fs, (juce::uint32)x.size(), 1});
    // The filter works in place, so it runs on a copy and the caller's hit stays intact for the
    // next filter.
    std::vector<float> y = x; float* ch[] = {y.data()};
    juce::dsp::AudioBlock<float> b(ch, 1, y.size()); f.process(juce::dsp::ProcessContextReplacing<float>(b));
    return y;
}
static std::vector<float> env(const std::vector<float>& x, double fs) {
    // One-pole follower with a fast rise and slow fall: at 44100 Hz it closes about 7.3% of the
    // gap per sample when rising and 0.15% when falling.
    float e = 0; float a = 1 - std::exp(-1 / (0.0003 * fs)), r = 1 - std::exp(-1 / (0.015 * fs)); std::vector<float> o;
    for (float v : x) { float av = std::fabs(v); e += (av - e) * (av > e ? a : r); o.push_back(e); } return o; }
TEST(ZzDiag, Kit)
{
    const juce::File kit("/usr/share/hydrogen/data/drumkits/GMRockKit");
    juce::WavAudioFormat wav;
    std::vector<std::pair<std::string, std::vector<float>>> hits; double fs = 44100;
    for (auto name : {"Tom1-Hard.wav", "Tom2-Hard.wav", "TomFloor-Hard.wav", "Snare-Hard.wav", "Kick-Hard.wav", "HatClosed-Hard.wav", "HatOpen-Hard.wav", "Crash-Hard.wav", "Ride-Hard.wav", "Tom1-Soft.wav", "TomFloor-Soft.wav", "Kick-Soft.wav", "Snare-Soft.wav"})
    {
        std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(new juce::FileInputStream(kit.getChildFile(name)), true));
        juce::AudioBuffer<float> b(1, (int)reader->lengthInSamples); reader->read(&b, 0, b.getNumSamples(), 0, true, true);
        std::vector<float> x(b.getReadPointer(0), b.getReadPointer(0) + b.getNumSamples());
        // The peak of 0.5 set here is what the learned share and the onset threshold below rely
        // on; change all three together.
        float pk = 0; for (float v : x) pk = std::max(pk, std::fabs(v)); for (float& v : x) v *= 0.5f / pk;
        hits.push_back({name, x});
    }
    // Positions in the file list above, Tom1-Hard and TomFloor-Hard, so reordering that list
    // changes what is learned.
    for (int learnedIdx : {0, 2})
    {
        auto& lx = hits[learnedIdx].second;
        std::vector<float> c(lx.begin(), lx.begin() + 11025);
        float note = DrumHitAnalyzer::findNote(c, c, fs);
        float L = DrumHitAnalyzer::bandPeakLevel(c, c, fs, note);
        float learnedShare = L / 0.5f;
        std::printf("learned %s note %.1f share %.3f\n", hits[learnedIdx].first.c_str(), note, learnedShare);
        // One period of the note plus 2 ms: 100 Hz gives 529 samples.
        size_t w = (size_t)((1.0 / note + 0.002) * fs);
        for (auto& [name, x] : hits)
        {
            // The onset is the first sample within about 8 dB of the peak, 0.199 here.
            size_t on = 0; while (std::fabs(x[on]) < 0.5f * 0.398f) ++on;
            for (size_t len : {w, 2 * w})
            {
            auto E = [&](const std::vector<float>& y) { double e = 0; for (size_t i = on; i < std::min(y.size(), on + len); ++i) e += (double)y[i] * y[i]; return e; };
            auto b1 = filt(x, fs, 7, note, 1); auto be = env(b1, fs);
            float bmax = 0, pmax = 0; for (size_t i = on; i < on + len; ++i) { bmax = std::max(bmax, be[i]); pmax = std::max(pmax, std::fabs(x[i])); }
            double et = E(x), eh = E(filt(x, fs, 6, 2000, 0.707f));
            double e0 = E(filt(x, fs, 7, note, 2)), el = E(filt(x, fs, 7, note * 0.7f, 2)), eu = E(filt(x, fs, 7, note * 1.4f, 2));
            // Levels use 20 log and energies 10 log; a share of 0 dB equals the learned hit's
            // band-to-peak ratio.
            std::printf("  %-20s len %4zu share %+6.2f dB  lo %+6.2f hi %+6.2f bright %+6.2f conc %+6.2f\n", name.c_str(), len, 20*std::log10(bmax / pmax / learnedShare), 10*std::log10(el / e0), 10*std::log10(eu / e0), 10*std::log10(eh / et), 10*std::log10(e0/et));
            }
        }
    }
}
