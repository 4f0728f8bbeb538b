#pragma once

#include <juce_events/juce_events.h>

#include <functional>

// Commands run on a thread of their own while the main thread serves messages, so that the plug-in
// is created, set up and shown on the message thread and processes on another, as in a real host.
inline void onMessageThread(const std::function<void()>& call)
{
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        call();
        return;
    }
    juce::WaitableEvent done;
    juce::MessageManager::callAsync(
        [&call, &done]
        {
            call();
            done.signal();
        });
    done.wait();
}
