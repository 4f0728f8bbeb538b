#include "Commands.h"
#include "HostedPlugin.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <thread>

// A full application rather than a bare main(), so that the framework sets up the window system as
// hosts do (thread-safe X11 and its error handlers on Linux); a plug-in's editor relies on that.
class HostApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "vtonic-host"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        const auto parsed = parseArguments(getCommandLineParameterArray());
        if (parsed.error.isNotEmpty())
        {
            std::fprintf(stderr, "vtonic-host: %s\n", parsed.error.toRawUTF8());
            finish(2);
            return;
        }
        if (parsed.options.command == Command::help)
        {
            std::fputs(usageText().toRawUTF8(), stdout);
            finish(0);
            return;
        }
        // The message thread serves while the command runs beside it, like a host's worker thread.
        command = std::thread(
            [this, options = parsed.options]
            {
                const int status = runCommand(options);
                juce::MessageManager::callAsync([this, status] { finish(status); });
            });
    }

    void shutdown() override
    {
        if (command.joinable())
            command.join();
        HostedPlugin::endRetiredInstances();
    }

    void systemRequestedQuit() override {}

private:
    void finish(int status)
    {
        setApplicationReturnValue(status);
        quit();
    }

    std::thread command;
};

START_JUCE_APPLICATION(HostApplication)
