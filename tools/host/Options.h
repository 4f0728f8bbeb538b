#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

enum class Command
{
    help,
    info,
    render,
    play,
    stress
};

// A generated test signal, at -6 dBFS peak.
struct SignalSpec
{
    enum class Kind
    {
        sine,
        noise,
        sweep
    };
    Kind kind = Kind::sine;
    double frequencyHz = 1000.0;
};

struct ParameterSetting
{
    juce::String key;   // identifier, VST3 parameter id or name
    juce::String value; // as the parameter shows it, or a choice's index
};

struct Options
{
    Command command = Command::help;
    juce::File bundle;

    std::optional<juce::File> inputFile;
    std::optional<SignalSpec> signal;
    std::optional<double> seconds;
    std::optional<double> sampleRate;
    int blockSize = 512;

    std::optional<juce::File> stateFile;
    std::optional<int> program;
    std::vector<ParameterSetting> parameters;
    bool stateFromThread = false;

    std::optional<juce::File> outputFile;
    std::optional<juce::File> saveStateFile;

    // A stress run: the seed of its every random choice, its audio's speed as a multiple of real
    // time (0: as fast as it goes), how many editors may be open at once, and how long a thread
    // may go without progress before the run counts as hung.
    juce::uint64 seed = 1;
    double pace = 1.0;
    int editors = 2;
    double stallSeconds = 20.0;
};

struct ParsedArguments
{
    Options options;
    juce::String error; // empty when the command line is good
};

ParsedArguments parseArguments(const juce::StringArray& arguments);
juce::String usageText();

// A number written out in full ("12", "-3.5"); nothing else may follow it.
std::optional<double> parseNumber(const juce::String& text);
