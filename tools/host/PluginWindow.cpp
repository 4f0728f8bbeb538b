/*
 * Wraps the plug-in's own editor, or a generic one, in a desktop window; its close button only
 * calls the owner's callback and destroys nothing itself.
 */
#include "PluginWindow.h"

PluginWindow::PluginWindow(juce::AudioPluginInstance& plugin, std::function<void()> onCloseRequested)
    : juce::DocumentWindow(plugin.getName() + " - vtonic-host", juce::Colours::black,
                           juce::DocumentWindow::closeButton),
      onClose(std::move(onCloseRequested))
{
    setUsingNativeTitleBar(true);
    if (auto* editor = plugin.createEditorIfNeeded())
    {
        // The window now deletes the editor and takes its size.
        setContentOwned(editor, true);
        setResizable(editor->isResizable(), false);
    }
    else
    {
        setContentOwned(new juce::GenericAudioProcessorEditor(plugin), true);
    }
}

void PluginWindow::closeButtonPressed()
{
    if (onClose)
        onClose();
}
