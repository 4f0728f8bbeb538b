#include "fuzz/ReleaseListCheck.h"
#include "fuzz/StateRestoreCheck.h"

#include <gtest/gtest.h>

namespace
{
// The inputs the fuzz targets found, or found worth keeping; a name starts with the outcome it must
// have ("accepted-" or "rejected-", "badge-" or "no-badge-").
juce::Array<juce::File> keptCases(const char* target)
{
    auto files = juce::File(VORELUND_SOURCE_DIR)
                     .getChildFile("tests/fuzz/cases")
                     .getChildFile(target)
                     .findChildFiles(juce::File::findFiles, false);
    files.sort();
    return files;
}

juce::MemoryBlock contentOf(const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData(data);
    return data;
}
} // namespace

// Restored into a processor never set up and into one that was; a rejected blob changes nothing,
// an accepted one gives parameters in range, plays finite samples and saves what restores the same.
TEST(FuzzCases, KeptStatesRestoreWithinRangeAndSaveTheSameOrChangeNothing)
{
    const auto cases = keptCases("state");
    ASSERT_FALSE(cases.isEmpty());
    fuzzcheck::StateRestoreCheck check;
    for (const auto& file : cases)
    {
        const auto name = file.getFileName();
        ASSERT_TRUE(name.startsWith("accepted-") || name.startsWith("rejected-")) << name;
        const auto blob = contentOf(file);
        EXPECT_EQ(check.check(blob.getData(), blob.getSize()), "") << name;
        EXPECT_EQ(check.accepted, name.startsWith("accepted-")) << name;
    }
}

// Parsed as the download and the cached copy are read: the badge links into the maker's site only,
// and shows only for a list that names a newer version.
TEST(FuzzCases, KeptReleaseListsLinkIntoTheSiteAndShowTheBadgeOnlyForANewerVersion)
{
    const auto cases = keptCases("release-list");
    ASSERT_FALSE(cases.isEmpty());
    vrl::rel::useMakerUrlForTests({});
    for (const auto& file : cases)
    {
        const auto name = file.getFileName();
        ASSERT_TRUE(name.startsWith("badge-") || name.startsWith("no-badge-")) << name;
        const auto body = contentOf(file);
        EXPECT_EQ(fuzzcheck::checkReleaseList(fuzzcheck::releaseListText(body.getData(), body.getSize())), "")
            << name;
        EXPECT_EQ(fuzzcheck::showsBadge(), name.startsWith("badge-")) << name;
    }
}
