/*
 * Pins down the wording, word for word, and the verdict that the assistant gives for a list of
 * tone fixes, along with the helpers that name regions, join words and format numbers. The text
 * depends on which regions are light or heavy, how severe the fixes are and whether dynamic cuts
 * or a loud section are involved; the tonal balance index picks the genre words. The verdict comes
 * back through a reference next to the text. Because whole sentences are compared, a change to a
 * helper's rounding or joining can also break the text cases.
 */
#include "assistant/Explanation.h"

#include "assistant/RunState.h"

#include <gtest/gtest.h>

#include <vector>

using Assistant::ToneFix;

namespace
{
// The edges lie a factor of 1.2 either side of the centre, so 100 Hz spans about 83 to 120 Hz. A
// negative overDb is a shortfall and a positive one an excess.
ToneFix fix(float centreHz, float overDb, int severity = 0, bool loudSection = false, bool dynamicCut = false)
{
    return {centreHz / 1.2f, centreHz * 1.2f, centreHz, overDb, severity, loudSection, dynamicCut};
}

struct Case
{
    const char* name;
    // Selects the genre words and the instruments to check: 1 gives rock, 5 hip-hop with "kick and
    // 808". With -1 the text falls back to "typical masters" and drops the genre's opening phrase.
    int tonalBalance;
    std::vector<ToneFix> fixes;
    // With no fixes listed, this alone adds "a light touch" to the text and leaves the verdict at
    // 0.
    bool bells;
    float lufs;
    // In these cases 0 means nothing worth fixing, 1 fixed, 2 a fix of severity 1 and 3 a fix of
    // severity 2. The worst severity decides: 2 beside 1 gives 3.
    int verdict;
    const char* text;
};
} // namespace

TEST(AssistantExplanation, TextAndVerdictFollowTheFixes)
{
    // A shortfall counts as a fix from 2 dB, so -1.9 keeps verdict 0 and -2.0 gives 1, while an
    // excess of 0.5 already counts. Regions are named from low to high whatever the order of the
    // list: 100, 300 and 40 Hz read "sub, low end and low mids". In the severe case the low end is
    // named although the other fix is larger, 9 dB against 4.6, because severity comes first.
    // Loudness is rounded with halves going to the even number: -8.5 reads -8 and -10.5 reads -10,
    // but -9.6 reads -10.
    const Case cases[] = {
        {"nothing to fix",
         1,
         {},
         false,
         -10.4f,
         0,
         "You da man! Great mix! It already sits right where typical rock masters live. I only needed the "
         "master "
         "section to bring it to -10 LUFS."},
        {"bells alone are a light touch",
         1,
         {},
         true,
         -10.4f,
         0,
         "You da man! Great mix! It already sits right where typical rock masters live. I only needed a "
         "light touch "
         "plus the master section to bring it to -10 LUFS."},
        {"small shortfalls count as nothing",
         4,
         {fix(100, -1.9f), fix(3000, -0.5f)},
         false,
         -8.5f,
         0,
         "That mix slaps! It already sits right where typical EDM masters live. I only needed a light touch "
         "plus "
         "the master section to bring it to -8 LUFS."},
        {"a 2 dB shortfall is a fix",
         1,
         {fix(100, -2.0f)},
         false,
         -10.0f,
         1,
         "Your mix was a little light in the low end compared with typical rock masters. I added some warmth "
         "there "
         "and brought it to -10 LUFS."},
        {"any excess is a fix",
         1,
         {fix(3000, 0.5f)},
         false,
         -10.0f,
         1,
         "Your mix was a little heavy in the presence compared with typical rock masters. I eased it back "
         "there and "
         "brought it to -10 LUFS."},
        {"light and heavy in different regions",
         2,
         {fix(100, -2.5f), fix(3000, 1.0f)},
         false,
         -10.0f,
         1,
         "Your mix was a little light in the low end and a little heavy in the presence compared with "
         "typical "
         "modern masters. I evened that out and brought it to -10 LUFS."},
        {"a repeated quality is named once",
         1,
         {fix(100, -2.5f), fix(300, -2.5f), fix(40, -3.0f)},
         false,
         -10.0f,
         1,
         "Your mix was a little light in the sub, low end and low mids compared with typical rock masters. I "
         "added "
         "some weight and warmth there and brought it to -10 LUFS."},
        {"light and heavy in one region",
         1,
         {fix(100, -2.5f), fix(110, 1.0f)},
         false,
         -10.0f,
         1,
         "Your mix was a little uneven in the low end compared with typical rock masters. I evened that out "
         "and "
         "brought it to -10 LUFS."},
        {"only dynamic cuts",
         1,
         {fix(1800, 1.0f, 0, false, true), fix(2200, 1.0f, 0, false, true)},
         false,
         -10.0f,
         1,
         "Your mix was a little heavy around 2.2 kHz compared with typical rock masters. I eased it back "
         "with a "
         "dynamic cut that only acts when it pokes out, and brought it to -10 LUFS."},
        {"a dynamic cut beside a static one",
         1,
         {fix(640, 1.0f, 0, false, true), fix(3000, 1.0f)},
         false,
         -10.0f,
         1,
         "Your mix was a little heavy in the mids and presence compared with typical rock masters. I eased "
         "it back "
         "there and brought it to -10 LUFS. Around 640 Hz that's a dynamic cut that only acts when it pokes "
         "out."},
        {"too large to fix",
         5,
         {fix(80, -4.6f, 2), fix(3000, 9.0f, 1)},
         false,
         -9.6f,
         3,
         "Your low end is about 5 dB lighter than typical hip-hop masters. Fixing that here would hurt "
         "everything "
         "else. Go back to the mix and check the kick and 808. I still brought it to -10 LUFS so you can "
         "hear where "
         "it stands."},
        {"a heavy loud section",
         3,
         {fix(3000, 4.0f, 1, true)},
         false,
         -10.0f,
         2,
         "Your loudest section is heavy in the presence compared with typical country masters. I only cut it "
         "lightly "
         "and let a dynamic cut handle the loud parts, so the rest of the song keeps its tone. If the whole "
         "song "
         "sounds like this, check the vocals, steel and banjo in the mix. I brought it to -10 LUFS."},
        {"a light loud section",
         6,
         {fix(8000, -4.0f, 1, true)},
         false,
         -14.0f,
         2,
         "Your loudest section is light in the top end compared with typical orchestral recordings. I only "
         "added a "
         "little, so the rest of the song keeps its tone. If the whole song sounds like this, check the "
         "strings and "
         "hall in the mix. I brought it to -14 LUFS."},
        {"still short",
         7,
         {fix(40, -3.0f, 1), fix(45, -5.0f, 1)},
         false,
         -10.0f,
         2,
         "Your mix is light in the sub compared with typical bass-heavy masters. I added what I could "
         "without it "
         "getting boomy, but it's still short -- worth a look at the sub bass in the mix. I brought it to "
         "-10 LUFS."},
        {"still over",
         9,
         {fix(1000, 3.0f, 1)},
         false,
         -10.0f,
         2,
         "Your mix is heavy in the mids compared with typical Vorelund masters. I cut what I safely could, "
         "but it's "
         "still over -- worth a look at the guitars and vocals in the mix. I brought it to -10 LUFS."},
        {"below the table",
         -1,
         {},
         false,
         -10.5f,
         0,
         "Great mix! It already sits right where typical masters live. I only needed the master section to "
         "bring it "
         "to -10 LUFS."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // No case expects -1, so a verdict that was never written is caught.
        int verdict = -1;
        EXPECT_EQ(Assistant::buildExplanation(c.tonalBalance, c.fixes, c.bells, c.lufs, verdict), c.text);
        EXPECT_EQ(verdict, c.verdict);
    }
}

TEST(AssistantExplanation, RegionsAndJoins)
{
    // A region includes its lower limit: 59.9 Hz is still 0 and 60 Hz is 1, and likewise at 150,
    // 2000 and 6000 Hz. The last region has no upper limit within the tested range. These indices
    // decide which fixes share a name, so 100 and 110 Hz both count as low end.
    const std::pair<float, int> regions[] = {{20.0f, 0},   {59.9f, 0},   {60.0f, 1},   {149.0f, 1},
                                             {150.0f, 2},  {500.0f, 3},  {1999.0f, 3}, {2000.0f, 4},
                                             {6000.0f, 5}, {16000.0f, 5}};
    for (const auto& [hz, region] : regions)
        EXPECT_EQ(Assistant::regionIndex(hz), region) << hz;

    // The empty list must give an empty string. With three entries the last pair is joined by
    // "and" with no comma before it.
    EXPECT_EQ(Assistant::joinWithAnd({}), "");
    EXPECT_EQ(Assistant::joinWithAnd(juce::StringArray{"a"}), "a");
    EXPECT_EQ(Assistant::joinWithAnd(juce::StringArray{"a", "b"}), "a and b");
    EXPECT_EQ(Assistant::joinWithAnd(juce::StringArray{"a", "b", "c"}), "a, b and c");
}

TEST(AssistantExplanation, NumbersInTheLines)
{
    // The unit is chosen before rounding, so 999.6 stays in hertz and reads "1000 Hz", not "1.0
    // kHz". Halves go to the even number: 250.5 gives 250 and 251.5 gives 252.
    const std::pair<float, const char*> hz[] = {{250.0f, "250 Hz"},   {999.6f, "1000 Hz"},
                                                {1000.0f, "1.0 kHz"}, {2500.0f, "2.5 kHz"},
                                                {250.5f, "250 Hz"},   {251.5f, "252 Hz"}};
    for (const auto& [value, text] : hz)
        EXPECT_EQ(Assistant::formatHz(value), text) << value;

    // Unlike formatHz, the short form rounds 250.5 up to 251, so the two can differ by 1 for the
    // same value.
    const std::pair<float, const char*> shortHz[] = {
        {250.0f, "250"}, {250.5f, "251"}, {1049.0f, "1.0k"}, {2500.0f, "2.5k"}, {999.4f, "999"}};
    for (const auto& [value, text] : shortHz)
        EXPECT_EQ(Assistant::formatHzShort(value), text) << value;

    // A small negative value that rounds to zero loses its sign: -0.04 reads "0.0", not "-0.0",
    // while -0.06 still reads "-0.1".
    const std::pair<float, const char*> oneDecimal[] = {{-3.0f, "-3.0"}, {2.26f, "2.3"},   {0.04f, "0.0"},
                                                        {-0.04f, "0.0"}, {-0.06f, "-0.1"}, {12.0f, "12.0"}};
    for (const auto& [value, text] : oneDecimal)
        EXPECT_EQ(Assistant::formatOneDecimal(value), text) << value;

    EXPECT_EQ(Assistant::formatDecimals(0.0031f, 3), "0.003");
    EXPECT_EQ(Assistant::formatDecimals(0.05f, 2), "0.05");
    // Halves go away from zero here, on both sides. Rounding to the even number would give 6 and
    // -6.
    EXPECT_EQ(Assistant::formatWhole(6.5f), "7");
    EXPECT_EQ(Assistant::formatWhole(-6.5f), "-7");
}
