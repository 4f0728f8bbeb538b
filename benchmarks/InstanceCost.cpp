// What a new instance costs before it plays: creating the processor and preparing it at 48 kHz for
// blocks of 512, without a window. Wall time, the growth of the resident set and the heap bytes in
// use, for the first instance of the process (which also builds whatever instances share) and for a
// second one beside it. Budget: under 50 ms and 30 MB each.
#include "core/PluginProcessor.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double budgetMs = 50.0;
constexpr double budgetMb = 30.0;

double residentMb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

double heapMb()
{
    const auto info = mallinfo2();
    return (double)(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

struct Cost
{
    double ms, residentMb, heapMb;
};

Cost createAndPrepare(std::vector<std::unique_ptr<VorelundAudioProcessor>>& kept)
{
    const double rss = residentMb(), heap = heapMb();
    const auto start = std::chrono::steady_clock::now();
    auto processor = std::make_unique<VorelundAudioProcessor>();
    processor->prepareToPlay(48000.0, 512);
    const auto end = std::chrono::steady_clock::now();
    kept.push_back(std::move(processor));
    return {std::chrono::duration<double, std::milli>(end - start).count(), residentMb() - rss,
            heapMb() - heap};
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    std::vector<std::unique_ptr<VorelundAudioProcessor>> instances;
    bool withinBudget = true;
    for (const char* which : {"first", "second"})
    {
        const auto c = createAndPrepare(instances);
        std::printf("%-7s instance: %6.1f ms  resident +%5.1f MB  heap +%5.1f MB\n", which, c.ms,
                    c.residentMb, c.heapMb);
        withinBudget = withinBudget && c.ms < budgetMs && c.residentMb < budgetMb && c.heapMb < budgetMb;
    }
    std::printf("budget: under %.0f ms and %.0f MB: %s\n", budgetMs, budgetMb,
                withinBudget ? "met" : "NOT met");
    return withinBudget ? 0 : 1;
}
