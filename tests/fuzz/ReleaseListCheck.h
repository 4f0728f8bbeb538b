#pragma once

#include "core/UpdateCheck.h"

#include <string>

// Parses a release list as the update check does and names the first rule that the outcome breaks,
// or gives an empty text. The fuzz target and the test of its kept cases share it.
namespace fuzzcheck
{
// What both the download and the cached copy make of the bytes they read: a memory stream's text.
inline juce::String releaseListText(const void* data, size_t size)
{
    juce::MemoryOutputStream received;
    received.write(data, size);
    return received.toString();
}

inline bool showsBadge()
{
    return vrl::rel::updateAvailable.load();
}

inline juce::String badgeLink()
{
    const juce::ScopedLock lock(vrl::rel::releaseInfoLock());
    return vrl::rel::releaseDownloadUrl();
}

// A link that a browser or a shell could read otherwise than it is written.
inline bool isOpenable(const juce::String& link)
{
    for (auto p = link.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c <= ' ' || c >= 127 || juce::String("\"$`\\<>{}|^").containsChar(c))
            return false;
    }
    return true;
}

inline std::string checkReleaseList(const juce::String& text)
{
    // Marked first, so that a parse that leaves either result as it was is seen.
    {
        const juce::ScopedLock lock(vrl::rel::releaseInfoLock());
        vrl::rel::releaseDownloadUrl() = "unchanged";
    }
    vrl::rel::updateAvailable.store(true);

    vrl::rel::parseReleaseList(text);

    const auto link = badgeLink();
    if (!link.startsWith(vrl::rel::getSiteAddress()))
        return ("the badge links off the maker's site: " + link).toStdString();
    if (!isOpenable(link))
        return ("the badge links to a text that is no plain address: " + link).toStdString();
    if (showsBadge())
    {
        const auto version =
            juce::JSON::parse(text).getProperty("tonic", {}).getProperty("version", {}).toString();
        if (!version.containsOnly("0123456789.") || !version.containsAnyOf("123456789"))
            return ("a badge for a list whose version is " + version.quoted()).toStdString();
    }
    return {};
}
} // namespace fuzzcheck
