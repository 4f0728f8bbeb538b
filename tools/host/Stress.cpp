// A stress run from start to end: both instances loaded, their threads started and watched, a report.
#include "Stress.h"

#include "MessageThread.h"
#include "StressRun.h"
#include "StressWatchdog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace stress
{
namespace
{
int fail(const juce::String& message)
{
    std::fprintf(stderr, "vtonic-host: %s\n", message.toRawUTF8());
    return 1;
}

// The parameters that boost the whole spectrum, by the plug-in's own identifiers: the global ones
// and every band's make-up; one the plug-in lacks is left out.
std::vector<BroadbandBoost> broadbandBoostsOf(HostedPlugin& hosted)
{
    std::vector<juce::AudioProcessorParameter*> found;
    // A failed lookup stays in the list as null, so that the front entry is input_gain or nothing.
    for (const auto* key : {"input_gain", "output_gain", "mcomp_makeup", "mcomp_output"})
        found.push_back(hosted.findParameter(key));
    // Bands are tried from 0 upwards until one is not found, so a gap in the numbering would end
    // the search.
    for (int band = 0; auto* makeup = hosted.findParameter("band" + juce::String(band) + "_dynmakeup");
         ++band)
        found.push_back(makeup);
    std::vector<BroadbandBoost> boosts;
    for (auto* parameter : found)
    {
        if (parameter == nullptr)
            continue;
        const auto lowest = HostedPlugin::numberShownAt(*parameter, 0.0f);
        const auto highest = HostedPlugin::numberShownAt(*parameter, 1.0f);
        // A parameter whose ends do not read as numbers, or that cannot go above 0 dB, is no
        // boost. The last field is pulledBack: false for input_gain alone, whose boost counts in
        // full against the budget while the others are scaled down to the room it leaves.
        if (lowest && highest && *highest > 0.0)
            boosts.push_back({parameter, *lowest, *highest, parameter != found.front()});
    }
    return boosts;
}

// Loads one instance and sizes the arrays its audio thread writes to; an empty string means
// success. Runs before the threads start.
juce::String load(const Options& options, Instance& in)
{
    juce::String error;
    in.hosted = HostedPlugin::load(options.bundle, firstSampleRate, firstBlockSize, error);
    if (in.hosted == nullptr)
        return error;
    if (const auto result = in.hosted->useInputChannels(2); result.failed())
        return result.getErrorMessage();
    onMessageThread(
        [&]
        {
            auto& plugin = in.hosted->instance();
            plugin.setNonRealtime(false);
            plugin.prepareToPlay(firstSampleRate, firstBlockSize);
            for (auto* parameter : plugin.getParameters())
                in.parameters.push_back(parameter);
            in.bypass = plugin.getBypassParameter();
            in.program = in.hosted->findParameter("Program");
            in.tonalBalance = in.hosted->findParameter("tonal_balance");
            in.programs = juce::jmax(1, plugin.getNumPrograms());
            plugin.getStateInformation(in.freshState);
            in.broadbandBoosts = broadbandBoostsOf(*in.hosted);
        });
    // The audio thread indexes these arrays without growing them, so they get their full size
    // here. The number of loud moments is also the limit: once all are filled, later ones are not
    // recorded.
    in.audioCounts.automated.assign(in.parameters.size(), false);
    in.audioCounts.loudMoments.resize(loudMomentsChecked);
    for (auto& moment : in.audioCounts.loudMoments)
    {
        moment.values.assign(in.parameters.size(), 0.0f);
        // Four channels by the ring's full capacity, since RecentInput::copyTo writes all four and
        // as many samples as it holds.
        moment.input.setSize(4, heldInputCapacity);
    }
    // The automation uses tonalBalance without a null check and draws parameter indices below the
    // count, so neither may be missing; a null bypass is allowed.
    if (in.parameters.empty() || in.tonalBalance == nullptr)
        return "the plug-in has no parameter 'tonal_balance' (or none at all), which its assistant needs";
    return {};
}

// Bit i stands for values[i]: bits 5 (binary 101) lists the first and third values.
juce::String listOf(unsigned bits, const double (&values)[5])
{
    juce::StringArray used;
    for (int i = 0; i < 5; ++i)
        if ((bits & (1u << i)) != 0)
            used.add(juce::String(values[i], 0));
    return used.joinIntoString(" ");
}

// Silence has no finite level, so it shows as -200.0; a gain of 10 shows as 20.0.
juce::String decibels(float gain)
{
    return juce::String(juce::Decibels::gainToDecibels(gain, -200.0f), 1);
}

// Louder by the margin than what the settings of that moment give when held.
bool beyondItsSettings(const LoudMoment& moment)
{
    // Means something only when heldPeak is not negative: a negative one marks a moment that could
    // not be held, and describe tests for that first.
    return moment.peak > moment.heldPeak * heldMarginGain();
}

// Reads plain counters that the audio thread writes without a lock, so it may run only after the
// threads are joined.
juce::String describe(const Run& run, const Instance& in)
{
    const auto& a = in.audioCounts;
    const auto& c = in.controlCounts;
    int automated = 0;
    for (const bool moved : a.automated)
        automated += moved ? 1 : 0;
    // The last set bit wins, which gives the largest size as long as blockSizes is in ascending
    // order.
    int largest = 0;
    for (int i = 0; i < (int)std::size(blockSizes); ++i)
        if ((c.blocksUsed & (1u << i)) != 0)
            largest = blockSizes[i];

    juce::String text;
    text << "instance " << in.index + 1 << ": " << a.blocks << " blocks (" << a.emptyBlocks << " empty), "
         << a.samples << " samples, " << a.nonFinite << " not finite, " << a.tooLoud
         << " above +120 dBFS, peak " << decibels(a.peak) << " dBFS; " << automated << " of "
         << (int)a.automated.size() << " parameters automated, " << (int)in.broadbandBoosts.size()
         << " broadband boosts kept within " << juce::String(broadbandBoostBudgetDb, 0) << " dB in sum\n";
    text << "  set-up: " << c.prepares << " prepares (" << c.afterRelease << " after a release, " << c.offline
         << " offline, " << c.fourChannels << " with four inputs, " << c.layoutsRefused
         << " layouts refused), rates " << listOf(c.ratesUsed, sampleRates) << ", blocks up to " << largest
         << "\n";
    text << "  state: " << c.saves << " saved, "
         << c.restoresOwn + c.restoresOther + c.restoresFresh + c.restoresDamaged << " restored ("
         << c.restoresOwn << " its own, " << c.restoresOther << " the other's, " << c.restoresFresh
         << " fresh, " << c.restoresDamaged << " damaged; " << c.restoresFromThread
         << " off the message thread), " << c.programs << " program changes\n";
    text << "  editor: " << c.opens << " opened, " << c.closes << " closed (" << c.closedMidDrag
         << " during a drag); " << c.clicks << " clicks, " << c.doubleClicks << " double, " << c.rightClicks
         << " right, " << c.drags << " drags, " << c.wheels << " wheel turns, " << c.keys << " key runs, "
         << c.hovers << " hovers\n";
    text << "  message thread: " << c.texts << " rounds of parameter texts, " << c.parameterSets
         << " of parameter moves, " << c.queries << " queries\n";
    if (a.nonFinite > 0)
        text << "  FIRST NON-FINITE SAMPLE: block " << a.firstBadBlock << ", channel "
             << a.firstBadChannel + 1 << ", sample " << a.firstBadSample << ", "
             << juce::String((double)a.firstBadAtMs / 1000.0, 2) << " s into the run with seed "
             << juce::String(run.seed) << "\n";
    if (a.tooLoud > 0)
        text << "  FIRST SAMPLE ABOVE +120 dBFS: block " << a.firstLoudBlock << ", "
             << juce::String((double)a.firstLoudAtMs / 1000.0, 2) << " s into the run with seed "
             << juce::String(run.seed) << "\n";
    for (int k = 0; k < a.loudTaken; ++k)
    {
        const auto& moment = a.loudMoments[(size_t)k];
        text << "  loud block " << moment.block << " at " << juce::String((double)moment.atMs / 1000.0, 2)
             << " s: " << decibels(moment.peak) << " dBFS; ";
        if (moment.heldPeak < 0.0f)
            text << "a fresh instance to hold its settings could not be made\n";
        else
            text << "its settings held in a fresh instance give " << decibels(moment.heldPeak) << " dBFS"
                 << (beyondItsSettings(moment) ? ", more than " : ", within ")
                 << juce::String(heldMarginDb, 0) << " dB under the block\n";
    }
    return text;
}
} // namespace
} // namespace stress

// Loads, runs, winds down and reports, in that order. A failure before the threads start returns
// through fail at once; later findings collect in failures, so that the report is still printed
// whole.
int runStress(const Options& options)
{
    using namespace stress;

    Run run(options);
    if (!run.input.isAvailable())
        return fail("stress needs the editor's window: " + juce::String(run.input.whyNot()));
    for (auto& in : run.instances)
        if (const auto error = load(options, *in); error.isNotEmpty())
            return fail(error);

    std::vector<std::thread> threads;
    long long slowestMessageMs = 0;
    {
        // The inner scope keeps the watchdog alive across the joins and the release below, so it
        // is still there if a thread hangs while stopping.
        Watchdog watchdog(run);
        // The capture binds the Instance itself, not the loop's variable, which may be gone by the
        // time the thread runs.
        for (auto& in : run.instances)
            threads.emplace_back([&run, &in = *in] { runAudio(run, in); });
        for (auto& in : run.instances)
            threads.emplace_back([&run, &in = *in] { runControl(run, in); });

        run.sleepFor((int)(run.seconds * 1000.0));
        run.stop.store(true);
        watchdog.windDown();
        // Wakes an audio thread paused for a set-up change, so that it sees stop at once instead
        // of at its next 100 ms time-out.
        for (auto& in : run.instances)
            in->setupChanged.notify_all();
        // After the joins no audio thread can be inside processBlock, which releaseResources below
        // depends on. Destroying a thread still joinable would terminate the process.
        for (auto& thread : threads)
            thread.join();
        onMessageThread(
            [&]
            {
                for (auto& in : run.instances)
                {
                    in->window.reset(); // the editor goes before the plug-in does
                    run.openEditors = 0;
                    in->hosted->instance().releaseResources();
                }
            });
        // Read here because the watchdog ends with this scope.
        slowestMessageMs = watchdog.slowestMessageMs.load();
    }
    // Must come before describe, which prints each moment's held peak. The outcome only informs: a
    // sample above the limit fails the run even when its settings explain it.
    for (auto& in : run.instances)
        checkLoudMomentsHeld(options, *in);

    juce::StringArray failures;
    juce::String text;
    text << "stress: seed " << juce::String(run.seed) << ", " << juce::String(run.seconds, 1) << " s, "
         << instanceCount << " instances of " << run.instances[0]->hosted->description().name << "\n";
    for (auto& in : run.instances)
    {
        text << describe(run, *in);
        if (in->audioCounts.nonFinite > 0)
            failures.add("instance " + juce::String(in->index + 1) + " put out samples that are not finite");
        if (in->audioCounts.tooLoud > 0)
            failures.add("instance " + juce::String(in->index + 1) + " put out samples above +120 dBFS");
    }
    text << "message thread: answered the watchdog within "
         << juce::String((double)slowestMessageMs / 1000.0, 1) << " s at worst\n";
    // Negative if the assistant's thread was never seen, and that alone fails the run.
    const auto firstSeen = run.assistantFirstSeenMs.load();
    if (firstSeen >= 0)
        text << "assistant: its thread ran " << run.assistantRuns.load() << " time(s), first "
             << juce::String((double)firstSeen / 1000.0, 1) << " s into the run, last seen at "
             << juce::String((double)run.assistantLastSeenMs.load() / 1000.0, 1) << " s; "
             << run.assistantAttemptsMade << " start(s) from the window\n";
    else
    {
        text << "assistant: its thread never ran after " << run.assistantAttemptsMade
             << " start(s) from the window\n";
        failures.add("the assistant never ran (its button may have moved, or the run was too short for a "
                     "capture)");
    }
    text << (failures.isEmpty() ? juce::String("stress: passed\n")
                                : "stress: FAILED with seed " + juce::String(run.seed) + ": " +
                                      failures.joinIntoString("; ") + "\n");
    std::fputs(text.toRawUTF8(), stdout);
    // _Exit below need not flush stdio, so without this a hang at the end could lose the report.
    std::fflush(stdout);

    // The instances end once the message loop has stopped; should that hang, the process ends all
    // the same, and says so.
    std::thread(
        []
        {
            // The thread captures nothing and is detached, so it may outlive this function; a
            // process that ends in time takes it along.
            std::this_thread::sleep_for(Milliseconds(windDownLimitMs));
            std::fputs("vtonic-host: the plug-in instances did not end within 60 s of the run\n", stderr);
            // Leaves without running destructors or exit handlers, which could hang in their turn.
            std::_Exit(3);
        })
        .detach();
    return failures.isEmpty() ? 0 : 1;
}
