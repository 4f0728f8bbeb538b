/*
 * Checks how the window scale, the equaliser range and the assist fade are read from and written
 * to small text files in the maker folder. The fixture deletes that folder around each test, so a
 * test starts with no files and puts in place what it needs through write(), or through the save
 * functions themselves. Loading is then judged by the returned value, and saving by the exact text
 * left on disk.
 */
#include "core/UserFiles.h"
#include "core/UpdateCheck.h"

#include <gtest/gtest.h>

namespace
{
// The maker folder inside the test program's own HOME, emptied before and after each test.
class UserFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).createDirectory();
        folder = vrl::rel::getMakerFolder();
        // An empty File names no folder. The ASSERT leaves SetUp here, before the recursive
        // delete, and the test body does not run.
        ASSERT_NE(folder, juce::File());
        folder.deleteRecursively();
    }
    void TearDown() override { folder.deleteRecursively(); }

    // Creates the folder first, since SetUp leaves none behind. A failed ASSERT ends only this
    // helper, not the test that called it.
    void write(const char* name, const juce::String& text)
    {
        folder.createDirectory();
        ASSERT_TRUE(folder.getChildFile(name).replaceWithText(text));
    }
    juce::String read(const char* name) const { return folder.getChildFile(name).loadFileAsString(); }

    juce::File folder;
};
} // namespace

// The last check matters as much as the values: loading must not create the folder as a side
// effect.
TEST_F(UserFilesTest, MissingFilesGiveDefaultsAndCreateNothing)
{
    EXPECT_EQ(loadUiScale(), 1.0f);
    EXPECT_EQ(loadEqRange(), 18.0f);
    EXPECT_EQ(loadAssistFadeSeconds(), 2.0f);
    EXPECT_FALSE(folder.exists());
}

// Both ends of 0.5 to 1.5 belong to the range. A value outside is not clamped to the nearer end:
// "2" gives 1.0, not 1.5, and "0.49" gives 1.0, not 0.5.
TEST_F(UserFilesTest, ScaleTextsInsideTheRangeAreReadOthersGiveTheDefault)
{
    const struct
    {
        const char* text;
        float expected;
    } cases[] = {{"0.75", 0.75f}, {" 0.75", 0.75f}, {"1.25", 1.25f}, {"0.5", 0.5f},
                 {"1.5", 1.5f},   {"2", 1.0f},      {"0.49", 1.0f},  {"abc", 1.0f},
                 {"", 1.0f},      {"nan", 1.0f},    {"inf", 1.0f},   {"-1", 1.0f}};
    for (const auto& c : cases)
    {
        write("Vorelund Tonic_scale.txt", c.text);
        EXPECT_EQ(loadUiScale(), c.expected) << "text \"" << c.text << "\"";
    }
}

// The steps are 6, 12 and 18. Other numbers are not rounded to the nearest step: "12.5" reads as
// the default 18, not as 12.
TEST_F(UserFilesTest, RangeAcceptsOnlyTheThreeSteps)
{
    const struct
    {
        const char* text;
        float expected;
    } cases[] = {{"12.0", 12.0f}, {"6", 6.0f}, {"18", 18.0f}, {"10", 18.0f}, {"12.5", 18.0f}, {"x", 18.0f}};
    for (const auto& c : cases)
    {
        write("VorelundTonic_dbrange.txt", c.text);
        EXPECT_EQ(loadEqRange(), c.expected) << "text \"" << c.text << "\"";
    }
}

TEST_F(UserFilesTest, FadeOutOfRangeReadsAsDefault)
{
    write("VorelundTonic_assistfade.txt", "0.4");
    EXPECT_EQ(loadAssistFadeSeconds(), 2.0f);
    write("VorelundTonic_assistfade.txt", "3");
    EXPECT_EQ(loadAssistFadeSeconds(), 3.0f);
}

// The old name has no space between the two words, the new one has. The first load finds only the
// old file and copies its text to the new name.
TEST_F(UserFilesTest, OldScaleFileIsCopiedOnceAndKept)
{
    write("VorelundTonic_scale.txt", "1.25");
    EXPECT_EQ(loadUiScale(), 1.25f);
    EXPECT_EQ(read("Vorelund Tonic_scale.txt"), "1.25");
    EXPECT_TRUE(folder.getChildFile("VorelundTonic_scale.txt").existsAsFile());

    // The new file wins from then on.
    write("VorelundTonic_scale.txt", "0.5");
    EXPECT_EQ(loadUiScale(), 1.25f);
}

TEST_F(UserFilesTest, WritesExactTextsAndCreateTheFolder)
{
    const struct
    {
        float value;
        const char* text;
    } scales[] = {{0.5f, "0.5"}, {0.75f, "0.75"}, {1.0f, "1"}, {1.25f, "1.25"}, {1.5f, "1.5"}};
    for (const auto& s : scales)
    {
        saveUiScale(s.value);
        EXPECT_EQ(read("Vorelund Tonic_scale.txt"), s.text);
        EXPECT_EQ(loadUiScale(), s.value);
    }

    saveEqRange(6.0f);
    // The size in bytes shows that the file holds the digit alone, with no line end or byte order
    // mark.
    EXPECT_EQ(folder.getChildFile("VorelundTonic_dbrange.txt").getSize(), 1);
    EXPECT_EQ(read("VorelundTonic_dbrange.txt"), "6");
    EXPECT_EQ(loadEqRange(), 6.0f);

    for (const float seconds : {0.5f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f})
    {
        saveAssistFadeSeconds(seconds);
        EXPECT_EQ(loadAssistFadeSeconds(), seconds);
    }
    EXPECT_EQ(read("VorelundTonic_assistfade.txt"), "5");
}

TEST_F(UserFilesTest, AFolderInThePlaceOfTheFileReadsAsDefault)
{
    // create() also makes the missing parent folders, so a folder now bears the settings file's
    // name, and keep.txt keeps it from being empty.
    const auto inTheWay = folder.getChildFile("Vorelund Tonic_scale.txt");
    inTheWay.getChildFile("keep.txt").create();
    EXPECT_EQ(loadUiScale(), 1.0f);
    saveUiScale(0.75f); // cannot replace a folder with content; nothing breaks
    EXPECT_EQ(loadUiScale(), 1.0f);
    EXPECT_TRUE(inTheWay.getChildFile("keep.txt").existsAsFile());
}
