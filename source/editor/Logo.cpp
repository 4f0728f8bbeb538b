/*
 * Builds JUCE drawables from SVG text.
 */
#include "editor/Logo.h"

#include "VorelundArtworkData.h"

std::unique_ptr<juce::Drawable> createDrawableFromSvgText(const juce::String& svgText)
{
    // Malformed text gives null here, so the pointer must be tested before the tag name is read.
    const auto xml = juce::parseXML(svgText);
    if (xml == nullptr || !xml->hasTagName("svg"))
        return nullptr;
    return juce::Drawable::createFromSVG(*xml);
}

std::unique_ptr<juce::Drawable> createLogoDrawable()
{
    return createDrawableFromSvgText(
        juce::String::fromUTF8(VorelundArtworkData::logo_svg, VorelundArtworkData::logo_svgSize));
}
