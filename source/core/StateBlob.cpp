#include "core/StateBlob.h"

#include <algorithm>
#include <cstring>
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
} // namespace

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
