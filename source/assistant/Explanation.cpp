/*
 * Turns the outcome of a run into a short paragraph and a numeric verdict, from fixed word tables
 * and with no state kept between calls. buildExplanation clamps the genre, puts the shared wording
 * into a Context, scans the fixes for the highest severity and hands over to one of three sentence
 * builders. Two of them map a fix's centre frequency to a region through regionIndex and use that
 * number to look up names, qualities or instruments. The sign of overDb decides the wording:
 * positive reads as heavy, zero or negative as light.
 */
#include "assistant/Explanation.h"

#include "assistant/RunState.h"
#include "core/NumberText.h"

#include <algorithm>
#include <cmath>

namespace Assistant
{
const std::array<const char*, regionCount> regionNames{"sub",  "low end",  "low mids",
                                                       "mids", "presence", "top end"};
const std::array<const char*, regionCount> regionQualities{"weight", "warmth", "warmth",
                                                           "body",   "edge",   "air"};
const std::array<const char*, regionCount> regionOverdoneWords{"boomy", "muddy", "boxy",
                                                               "honky", "harsh", "brittle"};

// Rows share their index with genreCompliments, so a new genre needs an entry at the same place in
// both tables and a higher genreCount. A row left short would still compile and hold null pointers
// in its last columns. The strings are pasted into running sentences after words such as "typical"
// and "check the", so they carry no article of their own.
const std::array<std::array<const char*, 1 + regionCount>, genreCount> genrePhrases{{
    {"masters", "bass", "kick and bass", "guitars and snare body", "guitars and vocals",
     "vocals and guitar bite", "cymbals"},
    {"rock masters", "bass", "kick and bass", "guitars and snare body", "guitars and vocals",
     "vocals and guitar bite", "cymbals"},
    {"modern masters", "sub and kick", "kick and bass", "guitars, keys and snare", "vocals and keys",
     "vocals", "cymbals and vocal air"},
    {"country masters", "bass", "kick and bass", "acoustic guitars", "vocals and fiddle",
     "vocals, steel and banjo", "cymbals and acoustic sparkle"},
    {"EDM masters", "sub bass", "kick and bass synths", "pads and chords", "leads and vocals", "leads",
     "hats and risers"},
    {"hip-hop masters", "808", "kick and 808", "samples and keys", "vocals", "vocals and snare crack",
     "hats"},
    {"orchestral recordings", "timpani and bass drum", "basses and cellos", "horns, violas and cellos",
     "strings and winds", "violins and brass", "strings and hall"},
    {"bass-heavy masters", "sub bass", "bass and kick", "mid-bass", "leads and vocals", "leads", "hats"},
    {"Vorelund masters", "bass", "kick and bass", "guitars and snare body", "guitars and vocals",
     "vocals and guitar bite", "cymbals"},
}};

const std::array<const char*, genreCount> genreCompliments{
    "Great mix!",
    "You da man! Great mix!",
    "Great mix -- nothing to fix!",
    "Well now, that's a great mix!",
    "That mix slaps!",
    "That mix knocks!",
    "Beautifully balanced recording.",
    "That low end is dialed in -- great mix!",
    "That's the Vorelund sound -- great mix!",
};

int regionIndex(float hz)
{
    // Five edges separate six regions, and the index test in the loop must come first because it
    // stops the read past the last edge. A frequency on an edge belongs to the region above it:
    // 150 Hz passes 60 and 150 and gives 2, while 8000 Hz passes all five and gives 5.
    static constexpr float upperEdgesHz[] = {60.0f, 150.0f, 500.0f, 2000.0f, 6000.0f};
    int r = 0;
    while (r < regionCount - 1 && hz >= upperEdgesHz[r])
        ++r;
    return r;
}

juce::String joinWithAnd(const juce::StringArray& items)
{
    if (items.size() <= 1)
        return items.isEmpty() ? juce::String() : items[0];
    // The last item is taken off a copy, so that commas join just the items before it: a, b, c
    // becomes "a, b" and then "a, b and c".
    juce::StringArray head(items);
    head.remove(head.size() - 1);
    return head.joinIntoString(", ") + " and " + items[items.size() - 1];
}

juce::String formatDecimals(float x, int decimals)
{
    return NumberText::decimals(x, decimals);
}

juce::String formatOneDecimal(float x)
{
    return formatDecimals(x, 1);
}

juce::String formatWhole(float x)
{
    return juce::String((int)std::lround(x));
}

juce::String formatHz(float hz)
{
    if (hz < 1000.0f)
        return juce::String((int)std::nearbyint(hz)) + " Hz";
    return formatOneDecimal(hz / 1000.0f) + " kHz";
}

juce::String formatHzShort(float hz)
{
    if (hz < 1000.0f)
        return formatWhole(hz);
    return formatOneDecimal(hz / 1000.0f) + "k";
}

namespace
{
// Loudness as quoted to the user: the nearest whole LUFS, halves to even.
juce::String quotedLoudness(float lufs)
{
    // In the default rounding mode, -9.5 and -10.5 both read "-10 LUFS".
    return juce::String((int)std::nearbyint(lufs)) + " LUFS";
}

struct Context
{
    // Already clamped by buildExplanation, so the sentence builders index the tables with it
    // unchecked.
    int genre;
    juce::String genreMasters; // "rock masters"
    juce::String loudness;     // "-10 LUFS"
};

juce::String alreadyRight(const Context& c, bool lightTouch)
{
    const juce::String touch = lightTouch ? "a light touch plus the master section" : "the master section";
    return juce::String(genreCompliments[(size_t)c.genre]) + " It already sits right where typical " +
           c.genreMasters + " live. I only needed " + touch + " to bring it to " + c.loudness + ".";
}

// Every problem fixed: name the regions that were light, heavy or both.
juce::String allFixed(const Context& c, const std::vector<ToneFix>& fixes)
{
    const bool anyDyn =
        std::any_of(fixes.begin(), fixes.end(), [](const ToneFix& f) { return f.dynamicCut; });
    const bool allDyn =
        std::all_of(fixes.begin(), fixes.end(), [](const ToneFix& f) { return f.dynamicCut; });
    float dynHz = 0.0f;
    for (const auto& f : fixes)
        if (f.dynamicCut)
            dynHz = f.centreHz;

    // Both flags are tested because all_of is also true for an empty list. With several dynamic
    // cuts, the loop above leaves the frequency of the last one to be quoted.
    if (anyDyn && allDyn)
        return "Your mix was a little heavy around " + formatHz(dynHz) + " compared with typical " +
               c.genreMasters +
               ". I eased it back with a dynamic cut that only acts when it pokes out, and brought it to " +
               c.loudness + ".";

    // Marking regions first merges several fixes in one region into a single mention. Opposite
    // signs in one region make it uneven: +3 dB at 200 Hz and -2 dB at 400 Hz both mark region 2
    // and read "a little uneven in the low mids".
    std::array<bool, regionCount> light{}, heavy{};
    for (const auto& f : fixes)
    {
        auto& mark = f.overDb > 0.0f ? heavy : light;
        mark[(size_t)regionIndex(f.centreHz)] = true;
    }
    juce::StringArray lightNames, heavyNames, unevenNames, qualities;
    for (size_t r = 0; r < (size_t)regionCount; ++r)
    {
        if (light[r] && heavy[r])
            unevenNames.add(regionNames[r]);
        else if (light[r])
        {
            lightNames.add(regionNames[r]);
            qualities.addIfNotAlreadyThere(regionQualities[r]);
        }
        else if (heavy[r])
            heavyNames.add(regionNames[r]);
    }

    juce::StringArray phrases;
    if (!lightNames.isEmpty())
        phrases.add("a little light in the " + joinWithAnd(lightNames));
    if (!heavyNames.isEmpty())
        phrases.add("a little heavy in the " + joinWithAnd(heavyNames));
    if (!unevenNames.isEmpty())
        phrases.add("a little uneven in the " + joinWithAnd(unevenNames));

    juce::String action = "I evened that out";
    if (phrases.size() < 2 && unevenNames.isEmpty())
        action = lightNames.isEmpty() ? juce::String("I eased it back there")
                                      : "I added some " + joinWithAnd(qualities) + " there";
    // A dynamic cut that gets this far stands beside at least one fix of another kind, so the note
    // says which frequency it applies to.
    const juce::String note =
        anyDyn ? " Around " + formatHz(dynHz) + " that's a dynamic cut that only acts when it pokes out."
               : "";
    return "Your mix was " + joinWithAnd(phrases) + " compared with typical " + c.genreMasters + ". " +
           action + " and brought it to " + c.loudness + "." + note;
}

// At least one problem treated only in part: speak of the worst of the most severe.
juce::String notAllFixed(const Context& c, const std::vector<ToneFix>& fixes, int severity)
{
    // The given severity must occur in the list, or this pointer stays null and is dereferenced
    // below. buildExplanation ensures that by passing the maximum it took from the same list. The
    // strict comparison keeps the first of equally large misses.
    const ToneFix* worst = nullptr;
    for (const auto& f : fixes)
        if (f.severity == severity && (worst == nullptr || std::abs(f.overDb) > std::abs(worst->overDb)))
            worst = &f;

    const bool light = worst->overDb <= 0.0f;
    const auto r = (size_t)regionIndex(worst->centreHz);
    const juce::String region = regionNames[r];
    const juce::String source = genrePhrases[(size_t)c.genre][1 + r];
    const juce::String lightOrHeavy = light ? "light" : "heavy";

    // Tested before loudSection, so a miss this severe gets the same advice even when it belongs
    // to the loudest section. The size is quoted in whole dB: -7.6 reads "about 8 dB lighter".
    if (severity >= 2)
        return "Your " + region + " is about " + juce::String((int)std::nearbyint(std::abs(worst->overDb))) +
               " dB " + (light ? "lighter" : "heavier") + " than typical " + c.genreMasters +
               ". Fixing that here would hurt everything else. Go back to the mix and check the " + source +
               ". I still brought it to " + c.loudness + " so you can hear where it stands.";

    if (worst->loudSection)
    {
        const juce::String action = light ? "I only added a little, so the rest of the song keeps its tone"
                                          : "I only cut it lightly and let a dynamic cut handle the loud "
                                            "parts, so the rest of the song "
                                            "keeps its tone";
        return "Your loudest section is " + lightOrHeavy + " in the " + region + " compared with typical " +
               c.genreMasters + ". " + action + ". If the whole song sounds like this, check the " + source +
               " in the mix. I brought it to " + c.loudness + ".";
    }

    const juce::String action = light ? "I added what I could without it getting " +
                                            juce::String(regionOverdoneWords[r]) + ", but it's still short"
                                      : juce::String("I cut what I safely could, but it's still over");
    return "Your mix is " + lightOrHeavy + " in the " + region + " compared with typical " + c.genreMasters +
           ". " + action + " -- worth a look at the " + source + " in the mix. I brought it to " +
           c.loudness + ".";
}
} // namespace

juce::String buildExplanation(int tonalBalance, const std::vector<ToneFix>& fixes, bool hasDynamicBells,
                              float reportedLufs, int& verdict)
{
    Context c;
    // Must come before the table lookups: -1 falls back to row 0 and 12 to row 8.
    c.genre = std::clamp(tonalBalance, 0, genreCount - 1);
    c.genreMasters = genrePhrases[(size_t)c.genre][0];
    c.loudness = quotedLoudness(reportedLufs);

    // Starting at -1 keeps an empty list apart from one whose fixes all have severity 0.
    int worstSeverity = -1;
    float smallestLargest = 0.0f; // the largest miss among the fixed problems
    bool anyHeavy = false;
    for (const auto& f : fixes)
    {
        worstSeverity = std::max(worstSeverity, f.severity);
        if (f.severity == 0)
        {
            smallestLargest = std::max(smallestLargest, std::abs(f.overDb));
            anyHeavy = anyHeavy || f.overDb > 0.0f;
        }
    }

    // Small shortfalls alone count as nothing to report.
    if (worstSeverity < 0 || (worstSeverity == 0 && smallestLargest < 2.0f && !anyHeavy))
    {
        // A single fix of severity 0 at -1.5 dB ends here, while one at -2.0 dB or at +0.5 dB goes
        // on to allFixed.
        verdict = Verdict::clean;
        // Small shortfalls go unnamed but still count as a light touch. Without fixes, the dynamic
        // bells alone decide whether it is mentioned.
        return alreadyRight(c, worstSeverity == 0 || hasDynamicBells);
    }
    if (worstSeverity == 0)
    {
        verdict = Verdict::fixed;
        return allFixed(c, fixes);
    }
    // Severity 1 becomes Verdict::partly and 2 becomes Verdict::backToMix, which relies on those
    // constants staying consecutive.
    verdict = worstSeverity + 1;
    return notAllFixed(c, fixes, worstSeverity);
}
} // namespace Assistant
