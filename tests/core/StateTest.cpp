/*
 * Feeds state blobs to processors through the host's save and restore calls and compares what
 * comes out. Most tests build a tree by hand, wrap it as a blob, restore it, and read back the
 * parameters, the two slots and the atomics for view, wow, auto gain and drums. A slot's contents
 * are read from its tree or by recalling it into the live parameters. An unchanged
 * stateChangeCount marks a rejected blob, and the fingerprint must then be unchanged too.
 */
#include "StateFixtures.h"

#include "core/ParameterIds.h"

#include <cmath>

using namespace statefixtures;

namespace
{
// Reads values straight from a state tree, with no processor involved. The cast through double
// accepts numbers and numeric text alike, so a slot stored in memory can be compared with one read
// from XML. Children without an id are skipped, and of two with the same id the later wins.
std::map<juce::String, float> valuesOf(const juce::ValueTree& tree)
{
    std::map<juce::String, float> values;
    for (const auto& child : tree)
        if (child.hasProperty("id"))
            values[child.getProperty("id").toString()] = (float)(double)child.getProperty("value");
    return values;
}

// Gives plain values rather than normalised ones, keyed by id, so two processors can be compared
// with one exact map comparison.
std::map<juce::String, float> liveValues(VorelundAudioProcessor& processor)
{
    std::map<juce::String, float> values;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
            values[ranged->paramID] = ranged->convertFrom0to1(ranged->getValue());
    return values;
}

// Decodes the blob with the framework's own reader instead of the restore path, so a test sees the
// attributes as they were written. The result is null when the blob does not parse.
std::unique_ptr<juce::XmlElement> savedRoot(VorelundAudioProcessor& processor)
{
    const auto blob = save(processor);
    return juce::AudioProcessor::getXmlFromBinary(blob.getData(), (int)blob.getSize());
}

juce::String savedXml(VorelundAudioProcessor& processor)
{
    const auto xml = savedRoot(processor);
    return xml != nullptr ? xml->toString() : juce::String();
}

// A processor whose slots, view and live state all differ from a new one's.
void giveEverythingNonDefaultValues(VorelundAudioProcessor& p)
{
    setPlain(p, ParamIds::outputGain, 4.5f);
    setPlain(p, ParamIds::mcompOn, 1.0f);
    setPlain(p, bandFreqId(3), 2500.0f);
    p.storeABSlot(0);
    setPlain(p, ParamIds::outputGain, -7.0f);
    setPlain(p, ParamIds::tonalBalance, 5.0f);
    p.storeABSlot(1);
    // Changed after the last store, so output gain is 2.0 live, 4.5 in the first slot and -7.0 in
    // the second. A mix-up between the three then shows in the value.
    setPlain(p, ParamIds::outputGain, 2.0f);
    setPlain(p, bandTypeId(6), 3.0f);
    // Moves the index without a recall, which would overwrite the live values set just above.
    p.currentABSlot.store(1);
    p.lastView.store(3);
    p.lastFafoTab.store(4);
    p.wowActive.store(true);
    p.wowSavedValues.store({1.5f, -2.25f, 0.5f, 0.75f, -0.4f, 2, 3, 1, 2, true, true});
    setLiveTreeProperty(p, StateKeys::drumsLearnDb, -12.0);
    setLiveTreeProperty(p, StateKeys::drumsNoteHz, 87.5);
    // A key that no parameter or slot uses, there to show that unknown properties survive a round
    // trip.
    setLiveTreeProperty(p, "someOtherModule", "kept");
}
} // namespace

TEST(PluginState, RoundTripRestoresParametersSlotsViewAndWow)
{
    VorelundAudioProcessor source;
    giveEverythingNonDefaultValues(source);
    const auto blob = save(source);
    EXPECT_EQ(save(source), blob) << "saving changes nothing";

    VorelundAudioProcessor target;
    const int changesBefore = target.stateChangeCount.load();
    restore(target, blob);

    EXPECT_EQ(liveValues(target), liveValues(source));
    for (int index = 0; index < 2; ++index)
        EXPECT_EQ(valuesOf(slot(target, index)), valuesOf(slot(source, index))) << "slot " << index;
    // Fixed numbers guard against the map comparison passing because both slots are empty or both
    // were swapped.
    EXPECT_FLOAT_EQ(getParamValue(slot(target, 0), ParamIds::outputGain, 0.0f), 4.5f);
    EXPECT_FLOAT_EQ(getParamValue(slot(target, 1), ParamIds::outputGain, 0.0f), -7.0f);
    EXPECT_EQ(target.currentABSlot.load(), 1);
    EXPECT_EQ(target.lastView.load(), 3);
    EXPECT_EQ(target.lastFafoTab.load(), 4);
    EXPECT_TRUE(target.wowActive.load());
    EXPECT_EQ(describeWow(target.wowSavedValues.load()), describeWow(source.wowSavedValues.load()));
    // The stored level of -12 dB must arrive as linear gain: 10 to the power of -12/20 is about
    // 0.251.
    EXPECT_NEAR(target.drumLearnGain.load(), std::pow(10.0f, -0.6f), 1e-5);
    EXPECT_FLOAT_EQ(target.drumNoteHz.load(), 87.5f);
    EXPECT_EQ(target.apvts.copyState().getProperty("someOtherModule").toString(), "kept");
    // One restore counts as exactly one change, however many parameters it sets.
    EXPECT_EQ(target.stateChangeCount.load(), changesBefore + 1);

    // The live tree holds no slot children: saving again writes each slot once.
    EXPECT_EQ(save(target), blob);
}

TEST(PluginState, MissingPropertiesTakeDefaultsAndAbsentSlotsStay)
{
    VorelundAudioProcessor p;
    giveEverythingNonDefaultValues(p);
    const auto slotA = slot(p, 0).toXmlString();
    const auto slotB = slot(p, 1).toXmlString();
    // Set after both slots were stored and left out of the blob below, so neither of them could
    // supply the -2.0 expected later.
    setPlain(p, ParamIds::mlimCeiling, -2.0f);

    restore(p, wrapTree(stateWith({{ParamIds::outputGain, 1.0}, {bandFreqId(3), 400.0}})));

    EXPECT_FLOAT_EQ(plain(p, ParamIds::outputGain), 1.0f);
    EXPECT_FLOAT_EQ(plain(p, bandFreqId(3)), 400.0f);
    EXPECT_FLOAT_EQ(plain(p, ParamIds::mlimCeiling), -2.0f) << "a parameter the blob lacks keeps its value";
    EXPECT_FLOAT_EQ(plain(p, bandTypeId(6)), 3.0f);
    // Missing properties behave differently from missing parameters: they go back to their
    // defaults. The slot index falls from 1 to 0, the view from 3 to 0 and the tab from 4 to 2.
    EXPECT_EQ(p.currentABSlot.load(), 0);
    EXPECT_EQ(p.lastView.load(), 0);
    EXPECT_EQ(p.lastFafoTab.load(), 2);
    EXPECT_FALSE(p.wowActive.load());
    EXPECT_EQ(describeWow(p.wowSavedValues.load()), describeWow({}));
    EXPECT_FALSE(p.autoGainRestorePending.load());
    // No stored learn level means a gain of 0.0, not the 1.0 that a level of 0 dB would convert
    // to.
    EXPECT_EQ(p.drumLearnGain.load(), 0.0f);
    EXPECT_EQ(p.drumNoteHz.load(), 100.0f);
    EXPECT_EQ(slot(p, 0).toXmlString(), slotA);
    EXPECT_EQ(slot(p, 1).toXmlString(), slotB);
}

TEST(PluginState, SlotChildrenAreTakenByIndexAndNeverStayInTheLiveTree)
{
    VorelundAudioProcessor p;
    // Fills slot A beforehand, so that a restore which cleared it could be told from one that left
    // it alone.
    p.storeABSlot(0);
    const auto slotA = slot(p, 0).toXmlString();

    auto tree = stateWith({{ParamIds::outputGain, 1.0}});
    auto slotChild = [](int index, double gain)
    {
        auto child = stateWith({{ParamIds::outputGain, gain}});
        child.setProperty(StateKeys::abSlotIndex, index, nullptr);
        return child;
    };
    // With two slots, the indexes 2 and -1 are out of range. These children must be dropped
    // without spoiling the rest of the blob.
    tree.appendChild(slotChild(2, 5.0), nullptr);
    tree.appendChild(slotChild(-1, 5.0), nullptr);
    tree.appendChild(slotChild(1, 3.0), nullptr);
    tree.appendChild(slotChild(1, -9.0), nullptr);
    restore(p, wrapTree(tree));

    EXPECT_EQ(slot(p, 0).toXmlString(), slotA) << "no child for slot A";
    EXPECT_FLOAT_EQ(getParamValue(slot(p, 1), ParamIds::outputGain, 0.0f), -9.0f) << "the later child wins";
    for (const auto& child : p.apvts.copyState())
        EXPECT_FALSE(child.hasProperty(StateKeys::abSlotIndex));
    // The slot children carry 5.0, 3.0 and -9.0 for the same parameter, so reading 1.0 shows that
    // none of them was taken for a live value.
    EXPECT_FLOAT_EQ(plain(p, ParamIds::outputGain), 1.0f);
}

TEST(PluginState, RestoreMigratesTheStateAndEachSlot)
{
    // Builds a tree in the older layout. For this band type the stored gain must reappear as the
    // dynamic makeup and the gain itself become zero, so 6.0 turns into makeup 6.0 and gain 0.0.
    auto legacy = [](double gain)
    {
        return stateWith(
            {{bandTypeId(3), 4}, {bandGainId(3), gain}, {bandSpecSelId(0), 6.0}, {"band4_specref", 1.0}});
    };
    auto tree = legacy(6.0);
    // A different gain from the main tree's 6.0, so the slot's -2.0 proves that it was migrated
    // from its own values.
    auto slotB = legacy(-2.0);
    slotB.setProperty(StateKeys::abSlotIndex, 1, nullptr);
    tree.appendChild(slotB, nullptr);

    VorelundAudioProcessor p;
    restore(p, wrapTree(tree));
    EXPECT_FLOAT_EQ(plain(p, bandDynMakeupId(3)), 6.0f);
    EXPECT_FLOAT_EQ(plain(p, bandGainId(3)), 0.0f);
    EXPECT_FLOAT_EQ(plain(p, bandSpecTargetId(4)), 1.0f);

    // Recalling brings the slot's values into the live parameters, where the migrated result can
    // be read like any other.
    p.recallABSlot(1);
    EXPECT_FLOAT_EQ(plain(p, bandDynMakeupId(3)), -2.0f);
    EXPECT_FLOAT_EQ(plain(p, bandGainId(3)), 0.0f);
}

TEST(PluginState, RootTagIsMatchedWithoutCaseAndSavedInItsOwnSpelling)
{
    auto tree = juce::ValueTree("PARAMETERS");
    tree.appendChild(paramChild(ParamIds::outputGain, 3.0), nullptr);
    VorelundAudioProcessor p;
    restore(p, wrapTree(tree));
    EXPECT_FLOAT_EQ(plain(p, ParamIds::outputGain), 3.0f);
    EXPECT_EQ(savedRoot(p)->getTagName(), "Parameters");
}

TEST(PluginState, RejectedBlobsChangeNothing)
{
    // The levels are counted below the root, so 18 here makes a document 19 deep, and 10 makes one
    // 11 deep.
    const auto deepNesting = [](int levels)
    {
        std::string open, close;
        for (int i = 0; i < levels; ++i)
        {
            open += "<n>";
            close += "</n>";
        }
        return juce::String("<Parameters>" + open + close + "</Parameters>");
    };
    juce::MemoryBlock wrongMagic = wrapXmlText("<Parameters/>");
    // The wrapped blob starts with a four-byte magic number, then a four-byte text length, then
    // the text. Flipping one bit of the first byte is enough to break the magic.
    static_cast<char*>(wrongMagic.getData())[0] ^= 0x01;
    juce::MemoryBlock zeroLength = wrapXmlText("<Parameters/>");
    static_cast<juce::uint32*>(zeroLength.getData())[1] = 0;
    juce::MemoryBlock negativeLength = wrapXmlText("<Parameters/>");
    // The top bit makes the length negative once it is read as a signed integer, which a check for
    // too large a size alone would miss.
    static_cast<juce::uint32*>(negativeLength.getData())[1] = 0x80000000u;
    juce::MemoryBlock badUtf8 = wrapXmlText("<Parameters a=\"x\"/>");
    // Eight bytes of header, then offset 15 in the text, which is the x between the quotes. The
    // byte 0xff cannot occur in valid UTF-8, and the markup around it stays intact.
    static_cast<unsigned char*>(badUtf8.getData())[8 + 15] = 0xff;

    struct Case
    {
        const char* what;
        juce::MemoryBlock blob;
    };
    // Many rows carry an output gain of 3 while the processor holds 2.0, so a blob that was partly
    // applied before being refused would show in the fingerprint.
    const Case cases[] = {
        {"empty", {}},
        {"eight bytes", juce::MemoryBlock(wrapXmlText("<Parameters/>").getData(), 8)},
        {"wrong magic", wrongMagic},
        {"zero length", zeroLength},
        {"negative length", negativeLength},
        {"other root", wrapXmlText("<Preset><PARAM id=\"output_gain\" value=\"3\"/></Preset>")},
        {"not xml", wrapXmlText("output_gain = 3")},
        {"unclosed", wrapXmlText("<Parameters><PARAM id=\"output_gain\" value=\"3\"/>")},
        {"invalid utf-8", badUtf8},
        {"document type",
         wrapXmlText("<!DOCTYPE Parameters [<!ENTITY e \"<PARAM/>\">]><Parameters>&e;</Parameters>")},
        {"unknown entity",
         wrapXmlText("<Parameters a=\"&e;\" b=\"x;\"><PARAM id=\"output_gain\" value=\"3\"/></Parameters>")},
        {"entity of 40 digits", wrapXmlText("<Parameters a=\"&#" + juce::String::repeatedString("7", 40) +
                                            ";\"><PARAM id=\"output_gain\" value=\"3\"/></Parameters>")},
        // The parameter would take the first value and a save write the second.
        {"attribute named twice",
         wrapXmlText("<Parameters><PARAM id=\"output_gain\" value=\"3\" value=\"-3\"/></Parameters>")},
        {"nested 19 deep", wrapXmlText(deepNesting(18))},
        {"nested 200000 deep", wrapXmlText(deepNesting(200000))},
    };

    VorelundAudioProcessor p;
    giveEverythingNonDefaultValues(p);
    const auto before = fingerprint(p);
    for (const auto& c : cases)
    {
        p.setStateInformation(c.blob.getData(), (int)c.blob.getSize());
        EXPECT_EQ(fingerprint(p), before) << c.what;
    }
    // The size is plausible here, so the refusal has to come from the pointer.
    p.setStateInformation(nullptr, 100);
    EXPECT_EQ(fingerprint(p), before) << "null data";

    // A real state nests three levels and a few more are still read.
    restore(p, wrapXmlText(deepNesting(10)));
    // The count of 1 also shows that none of the refused blobs above was counted. A root without a
    // single parameter is still an accepted state.
    EXPECT_EQ(p.stateChangeCount.load(), 1);
}

TEST(PluginState, MutatedAndTruncatedBlobsAreReadSafelyOrIgnored)
{
    VorelundAudioProcessor source;
    giveEverythingNonDefaultValues(source);
    const auto blob = save(source);
    const auto* bytes = static_cast<const unsigned char*>(blob.getData());

    VorelundAudioProcessor p;
    // A fixed seed repeats the same damage on every run. The processor carries accepted changes
    // over to later trials, so reproducing a failure means running from the first trial.
    juce::Random random(20240611);
    const int trials = 400;
    int accepted = 0;
    for (int trial = 0; trial < trials; ++trial)
    {
        juce::MemoryBlock damaged(bytes, blob.getSize());
        auto* data = static_cast<unsigned char*>(damaged.getData());
        // Cycling through the four kinds of damage gives each of them 100 of the 400 trials.
        switch (trial % 4)
        {
        case 0:
            // The random size runs from 0 to one below the full size, so at least one byte is lost
            // and the blob may end up empty.
            damaged.setSize((size_t)random.nextInt((int)blob.getSize()));
            break;
        case 1:
            // Overwrites one to four bytes. A byte may be hit twice or get its old value back, so
            // some of these blobs are barely damaged.
            for (int i = 0, n = 1 + random.nextInt(4); i < n; ++i)
                data[random.nextInt((int)blob.getSize())] = (unsigned char)random.nextInt(256);
            break;
        case 2: // digits and signs in place of digits keep most blobs readable
            for (int i = 0; i < 8; ++i)
            {
                const auto at = (size_t)random.nextInt((int)blob.getSize());
                // The thirteen choices are the ten digits, the minus, the point and the e. Markup
                // is left alone, which sends odd numbers such as 1e5 or broken ones into the value
                // parsing.
                if (juce::CharacterFunctions::isDigit((char)data[at]))
                    data[at] = (unsigned char)"0123456789-.e"[random.nextInt(13)];
            }
            break;
        default:
            // Replaces just the length word, with any 32-bit value including ones that are
            // negative as signed, and leaves the text untouched.
            reinterpret_cast<juce::uint32*>(data)[1] = (juce::uint32)random.nextInt();
            break;
        }

        // Taken afresh for each trial, because an accepted blob leaves the processor in a new
        // state.
        const auto before = fingerprint(p);
        const int changes = p.stateChangeCount.load();
        p.setStateInformation(damaged.getData(), (int)damaged.getSize());
        if (p.stateChangeCount.load() == changes)
        {
            ASSERT_EQ(fingerprint(p), before) << "trial " << trial;
            continue;
        }
        ++accepted;
        // An accepted blob may hold different values from the source, so only the limits are
        // checked. NaN fails both comparisons and is caught as well.
        for (auto* parameter : p.getParameters())
            ASSERT_TRUE(parameter->getValue() >= 0.0f && parameter->getValue() <= 1.0f) << "trial " << trial;
        ASSERT_TRUE(p.currentABSlot.load() == 0 || p.currentABSlot.load() == 1);
        ASSERT_TRUE(p.lastFafoTab.load() >= 0 && p.lastFafoTab.load() <= 4);
        ASSERT_TRUE(std::isfinite(p.drumLearnGain.load()) && std::isfinite(p.drumNoteHz.load()));
    }
    // Both outcomes must have been exercised for the loop to mean anything.
    EXPECT_GT(accepted, trials / 10);
    // With 400 trials this asks for more than 40 and fewer than 360 accepted blobs.
    EXPECT_LT(accepted, trials * 9 / 10);
}

TEST(PluginState, NonFiniteValuesCountAsTheDefault)
{
    // The last two overflow at different points: 1e999 is already infinite as a double, while
    // 1e300 is a finite double that becomes infinite when narrowed to float.
    const char* const nonFinite[] = {"nan", "inf", "-inf", "1e999", "1e300"};
    for (const char* text : nonFinite)
    {
        // The band frequency of 900 is a good value among bad ones, to show that a bad number
        // resets its own parameter and does not discard the blob.
        auto tree = stateWith({{ParamIds::outputGain, text},
                               {ParamIds::mcompOn, text},
                               {bandTypeId(2), text},
                               {bandFreqId(2), 900.0}});
        for (const auto* key : {&StateKeys::drumsLearnDb, &StateKeys::drumsNoteHz, &StateKeys::drumsPeakDb,
                                &StateKeys::wowSavedWarmth, &StateKeys::wowSavedBalance})
            tree.setProperty(*key, text, nullptr);
        // Copied before the index is set and before anything is appended, so the slot holds the
        // same bad values and the main tree gets no slot index of its own.
        auto slotA = tree.createCopy();
        slotA.setProperty(StateKeys::abSlotIndex, 0, nullptr);
        tree.appendChild(slotA, nullptr);

        VorelundAudioProcessor p;
        // Starts away from the defaults. A parameter that the restore merely skipped would keep
        // these values and fail, whereas on a new processor it would look correctly reset.
        setPlain(p, ParamIds::outputGain, 6.0f);
        setPlain(p, ParamIds::mcompOn, 1.0f);
        setPlain(p, bandTypeId(2), 2.0f);
        restore(p, wrapTree(tree));

        // The first pass checks the restore itself. It ends by moving the parameters off their
        // defaults again and recalling slot A, so the second pass checks what the recall produced.
        for (int pass = 0; pass < 2; ++pass)
        {
            SCOPED_TRACE(juce::String(text) + (pass == 0 ? " live" : " slot A"));
            EXPECT_EQ(plain(p, ParamIds::outputGain), defaultOf(p, ParamIds::outputGain));
            EXPECT_EQ(plain(p, ParamIds::mcompOn), defaultOf(p, ParamIds::mcompOn));
            EXPECT_EQ(plain(p, bandTypeId(2)), defaultOf(p, bandTypeId(2)));
            EXPECT_FLOAT_EQ(plain(p, bandFreqId(2)), 900.0f);
            EXPECT_EQ(p.drumLearnGain.load(), 0.0f);
            EXPECT_EQ(p.drumNoteHz.load(), 100.0f);
            EXPECT_EQ(p.drumPeakDb.load(), 0.0f);
            setPlain(p, ParamIds::outputGain, 6.0f);
            setPlain(p, ParamIds::mcompOn, 1.0f);
            setPlain(p, bandTypeId(2), 2.0f);
            p.recallABSlot(0);
        }
        EXPECT_EQ(describeWow(p.wowSavedValues.load()), describeWow({}));
        // Lower case catches every spelling of the words, and the search for e+ finds huge finite
        // numbers written with an exponent.
        const auto xml = savedXml(p).toLowerCase();
        EXPECT_FALSE(xml.contains("nan") || xml.contains("inf") || xml.contains("e+")) << text;
    }
}

TEST(PluginState, SavedAutoGainIsHandedOverWithinRangeAndSavedOnlyWhileValid)
{
    struct Case
    {
        const char* stored;
        bool handedOver;
        float db;
    };
    // Finite values are limited to -24 to 12, so 40 becomes 12 and -100 becomes -24. Values that
    // are not finite are dropped altogether: inf must not turn into the upper limit.
    const Case cases[] = {{"6", true, 6.0f},      {"-3.5", true, -3.5f}, {"40", true, 12.0f},
                          {"-100", true, -24.0f}, {"nan", false, 0.0f},  {"inf", false, 0.0f},
                          {"-1e999", false, 0.0f}};
    for (const auto& c : cases)
    {
        auto tree = stateWith({{ParamIds::outputGain, 1.0}});
        tree.setProperty(StateKeys::autoGainDb, c.stored, nullptr);
        VorelundAudioProcessor p;
        restore(p, wrapTree(tree));
        EXPECT_EQ(p.autoGainRestorePending.load(), c.handedOver) << c.stored;
        if (c.handedOver)
        {
            EXPECT_FLOAT_EQ(p.autoGainRestoreDb.load(), c.db) << c.stored;
        }

        // Until the audio thread locks a value again, nothing stale is saved.
        const auto root = savedRoot(p);
        ASSERT_NE(root, nullptr);
        EXPECT_FALSE(root->hasAttribute("autoGainDb")) << c.stored;
    }

    VorelundAudioProcessor p;
    // Sets by hand what the audio thread would publish. The flag decides whether the value is
    // saved: the value stays at -4.5 when the flag is cleared below, yet the attribute disappears.
    p.autoGainDb.store(-4.5f);
    p.autoGainValid.store(true);
    auto root = savedRoot(p);
    ASSERT_NE(root, nullptr);
    EXPECT_DOUBLE_EQ(root->getDoubleAttribute("autoGainDb", 0.0), -4.5);
    p.autoGainValid.store(false);
    EXPECT_FALSE(savedRoot(p)->hasAttribute("autoGainDb"));

    // A slot that carries the value from an older save does not bring it back either.
    auto tree = stateWith({{ParamIds::outputGain, 1.0}});
    auto slotA = stateWith({{ParamIds::outputGain, 2.0}});
    slotA.setProperty(StateKeys::autoGainDb, 5.0, nullptr);
    slotA.setProperty(StateKeys::abSlotIndex, 0, nullptr);
    tree.appendChild(slotA, nullptr);
    restore(p, wrapTree(tree));
    p.recallABSlot(0);
    // Reading the slot's 2.0 proves that the recall took effect, so the missing attribute below is
    // not just the result of a recall that did nothing.
    EXPECT_FLOAT_EQ(plain(p, ParamIds::outputGain), 2.0f);
    EXPECT_FALSE(savedRoot(p)->hasAttribute("autoGainDb"));
}

TEST(PluginState, ViewIndexesOutsideTheirRangeTakeTheDefault)
{
    struct Case
    {
        // Held as variants so that a row can mix numbers with text, as a blob might.
        juce::var slot, tab, view;
        int expectedSlot, expectedTab, expectedView;
    };
    // Each property is judged alone. In the third row slot 2 becomes 0 and tab 5 becomes 2, while
    // view 9 passes unchanged, as does -4 in the next. Text without a number reads as 0, which is
    // a valid tab, so "y" gives 0 and not the default 2.
    const Case cases[] = {
        {1, 4, 1, 1, 4, 1},     {0, 0, 3, 0, 0, 3},       {2, 5, 9, 0, 2, 9},
        {-1, -1, -4, 0, 2, -4}, {"x", "y", "z", 0, 0, 0}, {"1e12", "nan", 7, 0, 2, 7},
    };
    for (const auto& c : cases)
    {
        auto tree = stateWith({{ParamIds::outputGain, 1.0}});
        tree.setProperty(StateKeys::currentABSlot, c.slot, nullptr);
        tree.setProperty(StateKeys::lastFafoTab, c.tab, nullptr);
        tree.setProperty(StateKeys::lastView, c.view, nullptr);
        // A new processor per row keeps the values of one row from reaching the next.
        VorelundAudioProcessor p;
        restore(p, wrapTree(tree));
        const auto what = c.slot.toString() + " " + c.tab.toString() + " " + c.view.toString();
        EXPECT_EQ(p.currentABSlot.load(), c.expectedSlot) << what;
        EXPECT_EQ(p.lastFafoTab.load(), c.expectedTab) << what;
        EXPECT_EQ(p.lastView.load(), c.expectedView) << what;
    }
}

TEST(PluginState, EditorRefreshIsHarmlessWhenTheEditorOrProcessorIsGone)
{
    const auto blob = wrapTree(stateWith({{ParamIds::outputGain, 2.0}}));
    {
        VorelundAudioProcessor p;
        // The caller owns the returned editor, and the pointer is declared after the processor so
        // that the editor is destroyed first.
        std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        restore(p, blob);
        pumpMessages();
        // Restores again and destroys the editor before pumping, so a refresh still in the queue
        // finds the processor but no editor.
        restore(p, blob);
        editor.reset();
        pumpMessages();
        // Nothing is pumped between this restore and the end of the scope, which leaves the call
        // queued while the processor is destroyed.
        restore(p, blob);
    }
    // The processor is gone before the posted call runs.
    pumpMessages();
    // Reaching this line without a crash is the result being tested.
    SUCCEED();
}
