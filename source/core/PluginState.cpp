#include "core/PluginProcessor.h"

#include "core/StateTree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace
{
// The framework's binary XML wrapper: this magic, a 32-bit length, the text, a terminating zero.
constexpr juce::uint32 binaryXmlMagic = 0x21324356;
constexpr int binaryXmlHeaderBytes = 8;
// A saved state nests three levels (state, slot, parameter). The parser and the tree conversion
// recurse once per level, so a blob nested far deeper could exhaust a host thread's stack.
constexpr int deepestAcceptedNesting = 16;

constexpr int defaultABSlot = 0;
constexpr int defaultView = 0;
constexpr int defaultFafoTab = 2;
constexpr int lastFafoTabIndex = 4;
constexpr double lowestRestoredAutoGainDb = -24.0;
constexpr double highestRestoredAutoGainDb = 12.0;

bool isSlotIndex(int slot)
{
    return (unsigned)slot <= 1u;
}

//==============================================================================
// What the blob reader lets through to the framework's parser: elements with quoted attributes,
// the standard and numeric entities, white space and an XML header; nothing that the parser could
// read differently from this scan (comments, CDATA, DTDs and their entities, text content). An
// attribute named twice is refused too: the tree would keep both, its parameter read the first and
// a save write only the last, so the project would reopen with other settings.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == ':' || c == '.';
}

const char* skipSpace(const char* p)
{
    while (isSpace(*p))
        ++p;
    return p;
}

const char* skipName(const char* p)
{
    while (isNameChar(*p))
        ++p;
    return p;
}

bool startsWithIgnoringCase(const char* p, const char* prefix)
{
    for (; *prefix != 0; ++p, ++prefix)
        if (juce::CharacterFunctions::toLowerCase((juce::juce_wchar)(unsigned char)*p) !=
            (juce::juce_wchar)*prefix)
            return false;
    return true;
}

// p is at '&'; gives the position after the entity, or null when the parser might read it otherwise.
const char* skipEntity(const char* p)
{
    ++p;
    for (const char* name : {"amp;", "quot;", "apos;", "lt;", "gt;"})
        if (startsWithIgnoringCase(p, name))
            return p + std::strlen(name);
    if (*p++ != '#')
        return nullptr;

    const bool hex = (*p == 'x' || *p == 'X');
    const int base = hex ? 16 : 10;
    const int mostDigits = hex ? 8 : 12;
    if (hex)
        ++p;
    std::int64_t code = 0;
    int digits = 0;
    for (;; ++p, ++digits)
    {
        const int digit = juce::CharacterFunctions::getHexDigitValue((juce::juce_wchar)(unsigned char)*p);
        if (digit < 0 || digit >= base)
            break;
        // Refused before the sum is taken further: a long enough run of digits would overflow it.
        if (digits == mostDigits)
            return nullptr;
        code = code * base + digit;
    }
    if (digits == 0 || *p != ';' || code == 0 || code > 0x10ffff)
        return nullptr;
    return p + 1;
}

// Sorts the names; sorting keeps an element with very many attributes from taking quadratic time.
bool hasRepeatedName(std::vector<std::string_view>& names)
{
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) != names.end();
}

bool isPlainXmlNestedAtMost(const char* p, int deepest)
{
    p = skipSpace(p);
    if (std::strncmp(p, "<?xml", 5) == 0)
    {
        p = std::strstr(p, "?>");
        if (p == nullptr)
            return false;
        p = skipSpace(p + 2);
    }

    int depth = 0;
    bool rootSeen = false;
    std::vector<std::string_view> attributeNames;
    for (;;)
    {
        if (*p == 0)
            return rootSeen && depth == 0;
        if ((rootSeen && depth == 0) || *p != '<')
            return false;

        if (p[1] == '/')
        {
            if (depth == 0)
                return false;
            p = std::strchr(p, '>');
            if (p == nullptr)
                return false;
            p = skipSpace(p + 1);
            --depth;
            continue;
        }
        if (!isNameChar(p[1]) || ++depth > deepest)
            return false;
        rootSeen = true;

        p = skipName(p + 1);
        attributeNames.clear();
        for (;;)
        {
            p = skipSpace(p);
            if (p[0] == '/' && p[1] == '>')
            {
                p += 2;
                --depth;
                break;
            }
            if (*p == '>')
            {
                ++p;
                break;
            }
            if (!isNameChar(*p))
                return false;
            const char* name = p;
            p = skipName(p);
            attributeNames.emplace_back(name, (size_t)(p - name));
            p = skipSpace(p);
            if (*p != '=')
                return false;
            p = skipSpace(p + 1);
            const char quote = *p;
            if (quote != '"' && quote != '\'')
                return false;
            for (++p; *p != quote;)
            {
                if (*p == 0)
                    return false;
                p = (*p == '&') ? skipEntity(p) : p + 1;
                if (p == nullptr)
                    return false;
            }
            ++p;
        }
        if (hasRepeatedName(attributeNames))
            return false;
        p = skipSpace(p);
    }
}

// Reads the blob as the framework's wrapper defines it, refusing what could overrun the buffer,
// trip the parser's assertions or nest deep enough to exhaust the stack.
std::unique_ptr<juce::XmlElement> readStateXml(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= binaryXmlHeaderBytes ||
        juce::ByteOrder::littleEndianInt(data) != binaryXmlMagic)
        return {};
    const auto storedLength = (int)juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4));
    if (storedLength <= 0)
        return {};
    const int length = std::min(sizeInBytes - binaryXmlHeaderBytes, storedLength);
    const auto* text = static_cast<const char*>(data) + binaryXmlHeaderBytes;
    if (!juce::CharPointer_UTF8::isValidString(text, length))
        return {};

    const auto xmlText = juce::String::fromUTF8(text, length);
    if (!isPlainXmlNestedAtMost(xmlText.toRawUTF8(), deepestAcceptedNesting))
        return {};
    return juce::parseXML(xmlText);
}

//==============================================================================
// Whole numbers as stored; anything that is no number within the int range gives the fallback.
int readInt(const juce::var& value, int fallback)
{
    const auto number = (double)value;
    if (!std::isfinite(number) || number < (double)std::numeric_limits<int>::min() ||
        number > (double)std::numeric_limits<int>::max())
        return fallback;
    return (int)number;
}

WowSnapshot readWowSnapshot(const juce::ValueTree& tree)
{
    WowSnapshot wow;
    wow.warmth = toFiniteFloat(tree.getProperty(StateKeys::wowSavedWarmth), 0.0f);
    wow.edge = toFiniteFloat(tree.getProperty(StateKeys::wowSavedEdge), 0.0f);
    wow.wThd = toFiniteFloat(tree.getProperty(StateKeys::wowSavedWThd), 0.0f);
    wow.eThd = toFiniteFloat(tree.getProperty(StateKeys::wowSavedEThd), 0.0f);
    wow.balance = toFiniteFloat(tree.getProperty(StateKeys::wowSavedBalance), 0.0f);
    wow.wFilt = readInt(tree.getProperty(StateKeys::wowSavedWFilt), 0);
    wow.eFilt = readInt(tree.getProperty(StateKeys::wowSavedEFilt), 0);
    wow.wMS = readInt(tree.getProperty(StateKeys::wowSavedWMS), 0);
    wow.eMS = readInt(tree.getProperty(StateKeys::wowSavedEMS), 0);
    wow.on = (bool)tree.getProperty(StateKeys::wowSavedOn, false);
    wow.hard = (bool)tree.getProperty(StateKeys::wowSavedHard, false);
    return wow;
}

void writeWowSnapshot(juce::ValueTree& tree, const WowSnapshot& wow)
{
    tree.setProperty(StateKeys::wowSavedWarmth, (double)wow.warmth, nullptr);
    tree.setProperty(StateKeys::wowSavedEdge, (double)wow.edge, nullptr);
    tree.setProperty(StateKeys::wowSavedWThd, (double)wow.wThd, nullptr);
    tree.setProperty(StateKeys::wowSavedEThd, (double)wow.eThd, nullptr);
    tree.setProperty(StateKeys::wowSavedBalance, (double)wow.balance, nullptr);
    tree.setProperty(StateKeys::wowSavedWFilt, wow.wFilt, nullptr);
    tree.setProperty(StateKeys::wowSavedEFilt, wow.eFilt, nullptr);
    tree.setProperty(StateKeys::wowSavedWMS, wow.wMS, nullptr);
    tree.setProperty(StateKeys::wowSavedEMS, wow.eMS, nullptr);
    tree.setProperty(StateKeys::wowSavedOn, wow.on, nullptr);
    tree.setProperty(StateKeys::wowSavedHard, wow.hard, nullptr);
}

// These keys are written from the processor's members at every save. A tree kept in memory (the
// live state, a slot) does not carry them, so a stale or damaged value cannot ride along in it.
void removeMemberProperties(juce::ValueTree& tree)
{
    for (const auto* key :
         {&StateKeys::abSlotIndex, &StateKeys::currentABSlot, &StateKeys::autoGainDb, &StateKeys::lastView,
          &StateKeys::lastFafoTab, &StateKeys::wowActive, &StateKeys::wowSavedWarmth,
          &StateKeys::wowSavedEdge, &StateKeys::wowSavedWThd, &StateKeys::wowSavedEThd,
          &StateKeys::wowSavedBalance, &StateKeys::wowSavedWFilt, &StateKeys::wowSavedEFilt,
          &StateKeys::wowSavedWMS, &StateKeys::wowSavedEMS, &StateKeys::wowSavedOn, &StateKeys::wowSavedHard})
        tree.removeProperty(*key, nullptr);
}

void migrate(juce::ValueTree& tree)
{
    migrateLegacySpecRef(tree);
    migrateLegacyBandParams(tree);
}
} // namespace

void VorelundAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    juce::ValueTree state;
    {
        const juce::ScopedLock lock(wholeStateLock);
        state = stateForSaving();
        for (int slot = 0; slot < 2; ++slot)
        {
            if (!abSlots[slot].isValid())
                continue;
            auto copy = abSlots[slot].createCopy();
            copy.setProperty(StateKeys::abSlotIndex, slot, nullptr);
            state.appendChild(copy, nullptr);
        }

        state.setProperty(StateKeys::currentABSlot, currentABSlot.load(), nullptr);
        const float gainDb = autoGainDb.load();
        if (autoGainValid.load() && std::isfinite(gainDb))
            state.setProperty(StateKeys::autoGainDb, (double)gainDb, nullptr);
        else
            state.removeProperty(StateKeys::autoGainDb, nullptr);
        state.setProperty(StateKeys::lastView, lastView.load(), nullptr);
        state.setProperty(StateKeys::lastFafoTab, lastFafoTab.load(), nullptr);
        state.setProperty(StateKeys::wowActive, wowActive.load(), nullptr);
        writeWowSnapshot(state, wowSavedValues.load());
    }

    if (auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void VorelundAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto xml = readStateXml(data, sizeInBytes);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(StateKeys::stateType.toString()))
        return;
    auto tree = juce::ValueTree::fromXml(*xml);
    if (!tree.isValid())
        return;

    const int restoredSlot =
        readInt(tree.getProperty(StateKeys::currentABSlot, defaultABSlot), defaultABSlot);
    const int restoredTab = readInt(tree.getProperty(StateKeys::lastFafoTab, defaultFafoTab), defaultFafoTab);

    std::optional<juce::ValueTree> restoredSlots[2];
    juce::Array<juce::ValueTree> slotChildren;
    for (const auto& child : tree)
    {
        if (!child.hasProperty(StateKeys::abSlotIndex))
            continue;
        slotChildren.add(child);
        const int index = readInt(child.getProperty(StateKeys::abSlotIndex), -1);
        if (!isSlotIndex(index))
            continue;
        auto slot = child.createCopy();
        removeMemberProperties(slot);
        replaceNonFiniteValues(slot, apvts);
        migrate(slot);
        restoredSlots[index] = slot;
    }
    for (const auto& child : slotChildren)
        tree.removeChild(child, nullptr);

    replaceNonFiniteValues(tree, apvts);
    migrate(tree);

    std::optional<float> restoredAutoGainDb;
    const auto storedAutoGainDb = (double)tree.getProperty(StateKeys::autoGainDb, std::nan(""));
    if (std::isfinite(storedAutoGainDb))
        restoredAutoGainDb =
            (float)std::clamp(storedAutoGainDb, lowestRestoredAutoGainDb, highestRestoredAutoGainDb);

    {
        const juce::ScopedLock lock(wholeStateLock);
        // A slot index the A/B buttons cannot show would make them drop the live settings.
        currentABSlot.store(isSlotIndex(restoredSlot) ? restoredSlot : defaultABSlot);
        lastView.store(readInt(tree.getProperty(StateKeys::lastView, defaultView), defaultView));
        lastFafoTab.store(restoredTab >= 0 && restoredTab <= lastFafoTabIndex ? restoredTab : defaultFafoTab);
        wowActive.store((bool)tree.getProperty(StateKeys::wowActive, false));
        wowSavedValues.store(readWowSnapshot(tree));
        for (int slot = 0; slot < 2; ++slot)
            if (restoredSlots[slot].has_value())
                abSlots[slot] = *restoredSlots[slot];

        if (restoredAutoGainDb.has_value())
        {
            autoGainRestoreDb.store(*restoredAutoGainDb);
            autoGainRestorePending.store(true);
        }

        abandonCalibration();
        replaceLiveState(tree);
        fetStartFallback.triggerAsyncUpdate();
        stateChangeCount.fetch_add(1);
    }
    postEditorRefresh();
}

void VorelundAudioProcessor::replaceLiveState(juce::ValueTree newState)
{
    if (!newState.isValid())
        return;

    // A private copy of the right type: the caller's tree never becomes the live one, and a slot or
    // preset of another type would otherwise be saved under a root that no restore accepts.
    juce::ValueTree tree(StateKeys::stateType);
    tree.copyPropertiesAndChildrenFrom(newState, nullptr);
    // The saved auto-gain value, for one, is handed over through its atomics: the tree must not keep
    // it, or a value no longer valid would be saved again.
    removeMemberProperties(tree);
    replaceNonFiniteValues(tree, apvts);

    const juce::ScopedLock lock(wholeStateLock);
    // The framework would reset a parameter without a PARAM child to its default.
    addCurrentValuesOfMissingParams(tree, apvts);
    apvts.replaceState(tree);
}
