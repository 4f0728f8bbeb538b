#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A layer over the whole window (the settings sheet, the calibration box). While it shows, no key
// reaches a control beneath it: the focus leaves such a control when the layer appears, a click on
// the layer gives the focus to nothing beneath, and Tab moves only among the layer's own controls.
// When one of its controls with the focus hides, or the layer itself does, the focus goes to nothing
// rather than to whichever control of the window comes first.
// Keys that no control takes go to the window, which passes them on to the host.
class CoveringOverlay : public juce::Component
{
public:
    CoveringOverlay();

    void visibilityChanged() override;
    void focusOfChildComponentChanged(FocusChangeType cause) override;
};
