#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The product logo, one colour, from the SVG built into the module; empty when the document
// does not parse or its root is not an svg element.
std::unique_ptr<juce::Drawable> createLogoDrawable();

// The same for any SVG text, so that a bad document can be tried.
std::unique_ptr<juce::Drawable> createDrawableFromSvgText(const juce::String& svgText);
