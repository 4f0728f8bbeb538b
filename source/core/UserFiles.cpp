/*
 * Loads and saves the interface scale, the assistant's fade time and the EQ range, each as one
 * number in its own text file under getMakerFolder(). A load runs through readNumber() and then
 * tests the value against its own limits, while a save passes its value straight to writeNumber(),
 * so the limits take effect on loading. Writes end in replaceFileWithText(), which the update
 * check also uses for its files.
 */
#include "core/UserFiles.h"

#include "core/UpdateCheck.h"

#include <optional>

namespace
{
constexpr float defaultAssistFadeSeconds = 2.0f;
constexpr float shortestAssistFadeSeconds = 0.5f;
constexpr float longestAssistFadeSeconds = 5.0f;
constexpr float defaultUiScale = 1.0f;
constexpr float smallestUiScale = 0.5f;
constexpr float largestUiScale = 1.5f;
constexpr float defaultEqRangeDb = 18.0f;

// Earlier versions named the scale file without the space of the product name.
constexpr const char* oldUiScaleFileName = "VorelundTonic_scale.txt";

juce::File makerFile(const char* name)
{
    const auto folder = vrl::rel::getMakerFolder();
    return folder == juce::File() ? juce::File() : folder.getChildFile(name);
}

// Text that does not begin with a number parses as 0, which lies outside the limits of all three
// loaders, so a garbled file also gives the default.
std::optional<float> readNumber(const juce::File& file)
{
    if (file == juce::File() || !file.existsAsFile())
        return std::nullopt;
    return static_cast<float>(file.loadFileAsString().getDoubleValue());
}

void writeNumber(const juce::File& file, float value)
{
    if (file == juce::File())
        return;
    file.getParentDirectory().createDirectory();
    replaceFileWithText(file, juce::String(static_cast<double>(value)), "\r\n");
}

// NaN fails both comparisons and so reads as out of range.
bool within(float value, float lowest, float highest)
{
    return value >= lowest && value <= highest;
}
} // namespace

bool replaceFileWithText(const juce::File& target, const juce::String& text, const char* lineEnd)
{
    const juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out(temporary.getFile());
        if (out.failedToOpen() || !out.writeText(text, false, false, lineEnd))
            return false;
        // Buffered text may fail only on reaching the disk, so the status is read after the flush
        // and before the old file is replaced.
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    // The inner scope has closed the stream by now, since Windows may refuse to move a file that
    // is still open.
    return temporary.overwriteTargetFileWithTemporary();
}

juce::File getAssistFadeFile()
{
    return makerFile("VorelundTonic_assistfade.txt");
}

float loadAssistFadeSeconds()
{
    const auto seconds = readNumber(getAssistFadeFile());
    if (!seconds || !within(*seconds, shortestAssistFadeSeconds, longestAssistFadeSeconds))
        return defaultAssistFadeSeconds;
    return *seconds;
}

void saveAssistFadeSeconds(float seconds)
{
    writeNumber(getAssistFadeFile(), seconds);
}

juce::File uiScaleFile()
{
    return makerFile("Vorelund Tonic_scale.txt");
}

float loadUiScale()
{
    const auto file = uiScaleFile();
    // The old file is copied only while the new one is missing, so a scale saved since is not
    // overwritten.
    if (file != juce::File() && !file.existsAsFile())
    {
        const auto old = file.getSiblingFile(oldUiScaleFileName);
        if (old.existsAsFile() && !old.getFullPathName().equalsIgnoreCase(file.getFullPathName()))
            old.copyFileTo(file);
    }
    const auto scale = readNumber(file);
    if (!scale || !within(*scale, smallestUiScale, largestUiScale))
        return defaultUiScale;
    return *scale;
}

void saveUiScale(float scale)
{
    writeNumber(uiScaleFile(), scale);
}

float loadEqRange()
{
    const auto range = readNumber(makerFile("VorelundTonic_dbrange.txt"));
    // The three whole numbers survive the trip through text exactly; a 9 is not rounded to a
    // neighbour but gives 18.
    if (range && (*range == 18.0f || *range == 12.0f || *range == 6.0f))
        return *range;
    return defaultEqRangeDb;
}

void saveEqRange(float rangeDb)
{
    writeNumber(makerFile("VorelundTonic_dbrange.txt"), rangeDb);
}
