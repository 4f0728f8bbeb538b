/*
 * Supplies audio clips, either generated or read from a file, writes buffers out as WAV and
 * formats their levels as text. Both sources fill an AudioClip with samples, rate and a readable
 * description, and leave at least two channels in it, which describeLevels() depends on. File
 * functions report failure through juce::Result with a message that is ready to show.
 */
#include "Audio.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>

namespace
{
constexpr float peakLevel = 0.5f; // -6 dBFS

// Computes one sample at the given time in seconds. Noise ignores the time and draws the next
// random number, so its samples depend on the order of the calls.
float sampleOf(const SignalSpec& spec, double time, double seconds, juce::Random& random)
{
    switch (spec.kind)
    {
    case SignalSpec::Kind::sine:
        return peakLevel * (float)std::sin(juce::MathConstants<double>::twoPi * spec.frequencyHz * time);
    case SignalSpec::Kind::noise:
        // nextFloat() gives 0 up to but not including 1, which is stretched to -1 to 1 and then
        // scaled to half of full scale.
        return peakLevel * (2.0f * random.nextFloat() - 1.0f);
    case SignalSpec::Kind::sweep:
    {
        // Exponential sweep: the phase is the integral of f(t) = f0 * (f1 / f0)^(t / T).
        constexpr double f0 = 20.0, f1 = 20000.0;
        // The rate is ln(1000) / seconds, so over 10 s it is about 0.69. Halfway through, the
        // frequency is 20 * sqrt(1000), about 632 Hz. Taking the sine of f(t) * t instead of this
        // integral would give the wrong pitch.
        const double rate = std::log(f1 / f0) / seconds;
        const double phase = juce::MathConstants<double>::twoPi * f0 * (std::exp(rate * time) - 1.0) / rate;
        return peakLevel * (float)std::sin(phase);
    }
    }
    return 0.0f;
}

juce::String signalName(const SignalSpec& spec)
{
    switch (spec.kind)
    {
    case SignalSpec::Kind::sine:
        return "sine " + juce::String(spec.frequencyHz) + " Hz";
    case SignalSpec::Kind::noise:
        return "white noise";
    case SignalSpec::Kind::sweep:
        // Repeats the limits f0 and f1 from sampleOf() as text, so the two have to be changed
        // together.
        return "sweep 20 Hz to 20 kHz";
    }
    return {};
}

float toDb(float gain)
{
    // Silence would be minus infinity; the floor turns it into -200, which also just fits the
    // seven-character columns of describeLevels().
    return juce::Decibels::gainToDecibels(gain, -200.0f);
}
} // namespace

AudioClip generateSignal(const SignalSpec& spec, double sampleRate, double seconds)
{
    AudioClip clip;
    clip.sampleRate = sampleRate;
    // At least one sample is allocated, so even a zero duration gives a buffer that is not empty.
    clip.samples.setSize(2, juce::jmax(1, (int)std::lround(seconds * sampleRate)));
    juce::Random random(1); // the same noise on every run
    for (int i = 0; i < clip.samples.getNumSamples(); ++i)
    {
        // The value is drawn once per frame and written to both channels, so noise is identical
        // left and right. Time comes from the index and not from a running sum, so no rounding
        // error builds up.
        const float value = sampleOf(spec, i / sampleRate, seconds, random);
        clip.samples.setSample(0, i, value);
        clip.samples.setSample(1, i, value);
    }
    clip.description =
        signalName(spec) + ", " + juce::String(seconds, 2) + " s at " + juce::String(sampleRate, 0) + " Hz";
    return clip;
}

juce::Result readAudioFile(const juce::File& file, std::optional<double> maxSeconds, AudioClip& clip)
{
    if (!file.existsAsFile())
        return juce::Result::fail("no file '" + file.getFullPathName() + "'");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return juce::Result::fail("'" + file.getFullPathName() + "' is not a WAV or AIFF file");

    const int channels = (int)reader->numChannels;
    if (channels != 1 && channels != 2 && channels != 4)
        return juce::Result::fail("'" + file.getFullPathName() + "' has " + juce::String(channels) +
                                  " channels; 1, 2 or 4 are supported");
    auto length = reader->lengthInSamples;
    // The limit can shorten the clip but never lengthen it: 2 s at 48000 Hz caps it at 96000
    // samples. A limit of zero or less ends in the error below.
    if (maxSeconds)
        length = juce::jmin(length, (juce::int64)std::lround(*maxSeconds * reader->sampleRate));
    // AudioBuffer counts samples in int, so the upper bound is what makes the casts below
    // lossless.
    if (length <= 0 || length > std::numeric_limits<int>::max())
        return juce::Result::fail("'" + file.getFullPathName() + "' holds no usable audio");

    // The clip is left untouched by the failures above; from here on it is overwritten, even if
    // the read then fails.
    clip.sampleRate = reader->sampleRate;
    clip.samples.setSize(juce::jmax(2, channels), (int)length);
    clip.samples.clear();
    if (!reader->read(&clip.samples, 0, (int)length, 0, true, true))
        return juce::Result::fail("cannot read the audio of '" + file.getFullPathName() + "'");
    // A mono file fills both sides, so code that reads left and right finds the same signal in
    // each.
    if (channels == 1)
        clip.samples.copyFrom(1, 0, clip.samples, 0, 0, (int)length);
    // Names the channel count of the file, not of the buffer: a mono file is described with 1
    // although the clip holds two. The duration is the one after the limit.
    clip.description = file.getFileName() + ", " + juce::String(channels) + " channels, " +
                       juce::String(length / reader->sampleRate, 2) + " s at " +
                       juce::String(reader->sampleRate, 0) + " Hz";
    return juce::Result::ok();
}

juce::Result writeWavFile(const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate)
{
    // FileOutputStream continues at the end of an existing file, so without this the new audio
    // would follow the old contents.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (!stream->openedOk())
        return juce::Result::fail("cannot write '" + file.getFullPathName() + "'");
    juce::WavAudioFormat wav;
    // With 32 bits JUCE's WAV writer stores floats, so samples beyond full scale are kept and not
    // clipped.
    const std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), sampleRate, (unsigned)samples.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        return juce::Result::fail("cannot write a WAV file at " + juce::String(sampleRate) + " Hz");
    // Released only after the null check: if no writer was created, the stream still belongs to
    // the unique_ptr, which closes it.
    stream.release(); // the writer owns it now
    if (!writer->writeFromAudioSampleBuffer(samples, 0, samples.getNumSamples()))
        return juce::Result::fail("cannot write '" + file.getFullPathName() + "'");
    return juce::Result::ok();
}

// Needs at least two channels and reports the first two. A sine of peak 0.5 reads about -9.03 RMS
// and -6.02 peak.
juce::String describeLevels(const juce::AudioBuffer<float>& samples)
{
    const int n = samples.getNumSamples();
    auto channel = [&](int c)
    {
        return juce::String::formatted("%7.2f", toDb(samples.getRMSLevel(c, 0, n))) + " / " +
               juce::String::formatted("%7.2f", toDb(samples.getMagnitude(c, 0, n)));
    };
    return "RMS / peak dBFS  L " + channel(0) + "  R " + channel(1);
}
