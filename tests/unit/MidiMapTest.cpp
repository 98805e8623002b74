/*
 * Drives the processor's MIDI input through unit tests: control changes, program changes, learn
 * mode and the saved form of the bindings. The tests play both threads on one thread: receiveMidi
 * stands for the audio callback and moves parameters at once, then dispatchMidi stands for the
 * message thread and delivers what was left over, such as host notifications, preset loads, tuner
 * and cable switches. A fixture owns a fresh processor with its own presets folder and records
 * what the editor would hear. The state tests edit the processor's saved XML and load it back to
 * see which values are kept, clamped or skipped.
 */
#include "tests/unit/AllocationCounter.h"
#include "tests/unit/TestSupport.h"

#include "presets/PluginState.h"

#include <initializer_list>

using namespace testing_support;

namespace
{
// Finds a parameter's position in the table, or -1 for an unknown id. The host test compares it
// with the index a listener receives, so it relies on the processor registering its parameters in
// table order.
int row (const juce::String& id)
{
    // The id is built from pointer and length, so the table's text need not end in a null.
    for (size_t i = 0; i < TorVexelParameters::numParameters; ++i)
        if (id == juce::String (TorVexelParameters::table[i].id.data(), TorVexelParameters::table[i].id.size()))
            return (int) i;
    return -1;
}

juce::MidiBuffer cc (int channel, int controller, int value)
{
    // The single event sits at sample 0, so each call stands for one block holding one message.
    // Tests about several messages in one block build their own buffer.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (channel, controller, value), 0);
    return midi;
}

juce::MidiBuffer program (int channel, int number)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::programChange (channel, number), 0);
    return midi;
}

// What a host sees: every parameter change reported to it, and the thread it came on.
struct HostWatch : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        // The flag latches: one call while insideAudioThread is set leaves onMessageThreadOnly
        // false for good, whatever comes later. No real thread is checked; the test raises and
        // lowers insideAudioThread around the call that stands for the audio callback.
        changed.add (index);
        onMessageThreadOnly = onMessageThreadOnly && ! insideAudioThread;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::Array<int> changed;
    bool insideAudioThread = false, onMessageThreadOnly = true;
};

// What the editor hears.
struct EditorWatch : TorVexelAudioProcessor::MidiListener
{
    void midiPresetLoaded (const PresetLoadHints& hints, int program, const juce::String& name) override
    {
        // Only loads that really took effect may be announced, so a refused preset must not reach
        // this callback.
        EXPECT_TRUE (hints.applied);
        programs.add (program);
        names.add (name);
    }
    void midiTunerChanged (bool open) override { tuner.add (open); }
    // Packs each change into one string, such as "2>7-" for cable 2 to 7 pulled and "2>7+" for it
    // plugged, so a test can compare the whole sequence in order.
    void midiCableChanged (int s, int d, bool connected) override { cables.add (juce::String (s) + ">" + juce::String (d) + (connected ? "+" : "-")); }
    void midiBindingLearnt (const MidiBinding& binding) override { learnt.push_back (binding); }

    juce::Array<int> programs;
    juce::StringArray names, cables;
    juce::Array<bool> tuner;
    std::vector<MidiBinding> learnt;
};

// Members are destroyed in reverse order, the editor first, then the processor, then the folder.
// The processor still holds a pointer to the editor at that point, which is why the destructor
// unregisters it before any member goes.
struct MidiFixture
{
    MidiFixture() : p (makeProcessor())
    {
        // Saved presets go to a temporary folder, so a test sees just the user presets it wrote
        // itself and program numbers after the factory presets stay predictable.
        p->setPresetsFolderOverride (folder.get().getChildFile ("Presets"));
        p->addMidiListener (&editor);
    }
    ~MidiFixture() { p->removeMidiListener (&editor); }

    // One block's MIDI read on the "audio thread", then the message thread's turn.
    void send (const juce::MidiBuffer& midi)
    {
        // The order matters: the first call applies parameter moves and queues the other actions,
        // the second one hands them to listeners. Tests that need the state in between call the
        // two themselves.
        p->receiveMidi (midi);
        p->dispatchMidi();
    }

    void bind (int channel, int controller, const char* target, MidiMode mode)
    {
        // A failed ASSERT returns from this helper only. The calling test records the failure but
        // runs on without the binding.
        ASSERT_TRUE (p->getMidiMap().addBinding ({ channel, controller, MidiTarget::fromId (target), mode })) << target;
    }

    TempFolder folder;
    std::unique_ptr<TorVexelAudioProcessor> p;
    EditorWatch editor;
};
} // namespace

//==============================================================================================
// Controller values, each in its own block, against parameters of every kind in every mode.
TEST (MidiMap, ControllerValuesMoveParametersAsTheirModeSays)
{
    struct Case
    {
        // The values are sent one per block in the given order, and the expected result is the
        // parameter's own unit after the last one, not a 0 to 1 value.
        const char* target;
        MidiMode mode;
        std::initializer_list<int> values;
        float expected;
    };
    // Worked values: for gate_threshold, 64/127 of the 70 between -90 and -20 is 35.3, giving
    // -54.7, which lands on the step -55. For oversampling, four items share 128 values in zones
    // of 32, so 31 is still item 0, 32 is item 1, 95 is item 2 and 96 is item 3. A toggled choice
    // moves one item per press and wraps: mod_gain_boost reaches 2 after two presses and is back
    // at 0 after three.
    const Case cases[] = {
        // Numbers follow the whole range, on their steps.
        { "gate_threshold", MidiMode::continuous, { 0 }, -90.0f },
        { "gate_threshold", MidiMode::continuous, { 127 }, -20.0f },
        { "gate_threshold", MidiMode::continuous, { 64 }, -55.0f },
        { "preamp_gain", MidiMode::continuous, { 100 }, 8.7f },
        { "input_trim", MidiMode::continuous, { 127, 0 }, -12.0f },
        { "master_volume", MidiMode::latch, { 64 }, 11.0f },
        { "master_volume", MidiMode::latch, { 127, 63 }, 0.0f },
        // From 3 (below the middle) a press goes to the top, the next press to the bottom.
        { "master_volume", MidiMode::toggle, { 127 }, 11.0f },
        { "master_volume", MidiMode::toggle, { 127, 0, 127 }, 0.0f },
        // Held down (127 twice) is one press.
        { "master_volume", MidiMode::toggle, { 127, 127 }, 11.0f },
        // Switches: on from 64.
        { "bypass", MidiMode::latch, { 63 }, 0.0f },
        { "bypass", MidiMode::latch, { 64 }, 1.0f },
        { "bypass", MidiMode::continuous, { 127, 10 }, 0.0f },
        { "mod_beef", MidiMode::toggle, { 127 }, 1.0f },
        { "mod_beef", MidiMode::toggle, { 127, 0, 90 }, 0.0f },
        { "mod_beef", MidiMode::toggle, { 0, 30 }, 0.0f },
        // Choices step through their items in equal zones.
        { "oversampling", MidiMode::choice, { 31 }, 0.0f },
        { "oversampling", MidiMode::choice, { 32 }, 1.0f },
        { "oversampling", MidiMode::choice, { 95 }, 2.0f },
        { "oversampling", MidiMode::choice, { 96 }, 3.0f },
        { "oversampling", MidiMode::continuous, { 127 }, 3.0f },
        { "variac_voltage", MidiMode::choice, { 0 }, 0.0f },
        { "mod_gain_boost", MidiMode::toggle, { 127, 0, 127 }, 2.0f },
        { "mod_gain_boost", MidiMode::toggle, { 127, 0, 127, 0, 127 }, 0.0f },
        { "mod_input_warmth", MidiMode::latch, { 100 }, 3.0f },
    };

    for (const auto& c : cases)
    {
        // A new processor for each case, because a toggle depends on both the parameter's current
        // value and the controller's last value, and neither may leak from one case into the next.
        MidiFixture f;
        f.bind (1, 20, c.target, c.mode);
        for (const int value : c.values)
            f.send (cc (1, 20, value));

        const auto* parameter = f.p->parameters.getParameter (c.target);
        EXPECT_NEAR (getParam (*f.p, c.target), c.expected, 1.0e-4f) << c.target << " " << midiModeName (c.mode);
        // The parameter itself (what the host and the page see) holds the same value.
        EXPECT_NEAR (parameter->convertFrom0to1 (parameter->getValue()), c.expected, 1.0e-4f) << c.target;
    }
}

TEST (MidiMap, ParameterMovesReachTheHostFromTheMessageThreadOnly)
{
    // The watch is declared after the fixture and so is destroyed before the processor; it has to
    // be removed from the listeners at the end of the test while both still exist.
    MidiFixture f;
    HostWatch host;
    f.p->addListener (&host);
    f.bind (1, 7, "master_volume", MidiMode::continuous);

    // From here until the flag drops, any call to the listener counts as coming from the audio
    // thread.
    host.insideAudioThread = true;
    f.p->receiveMidi (cc (1, 7, 127));
    host.insideAudioThread = false;
    // The audio thread already plays the new value; the host has not been called yet.
    EXPECT_FLOAT_EQ (getParam (*f.p, "master_volume"), 11.0f);
    EXPECT_TRUE (host.changed.isEmpty());

    // One controller moved one parameter, so one change is waiting and the call returns 1.
    EXPECT_EQ (f.p->dispatchMidi(), 1);
    EXPECT_TRUE (host.changed.contains (row ("master_volume")));
    EXPECT_TRUE (host.onMessageThreadOnly);
    f.p->removeListener (&host);
}

TEST (MidiMap, ContinuousMovesGlideLikeAutomation)
{
    // The same jump of the master volume made by a host and by a pedal sounds the same, to the
    // sample: the pedal's move takes the glide every parameter change takes.
    enum class Move { none, automation, pedal };
    // Renders the same signal three ways: untouched, with a host-style parameter change and with a
    // pedal move, each starting from a fresh processor so that no earlier state differs between
    // them.
    const auto render = [] (Move move)
    {
        auto p = makeProcessor();
        OfflineHost::prepare (*p, 48000.0, 256);
        // The binding is added in all three renders, so the set-up is identical and only the move
        // itself can make a difference.
        p->getMidiMap().addBinding ({ 1, 11, MidiTarget::fromId ("master_volume"), MidiMode::continuous });
        // Twenty blocks of 256 samples, about 107 ms at 48 kHz, let the processor settle before
        // the jump. The start offset i * 256 keeps the sine continuous across blocks, and the
        // measured block goes on from sample 5120.
        for (int i = 0; i < 20; ++i)
        {
            auto warm = makeSineBuffer (*p, 256, 220.0f, 48000.0, 0.3f, i * 256);
            process (*p, warm);
        }
        // There is no dispatchMidi here on purpose: the pedal's move has to be audible in the next
        // processed block without any help from the message thread.
        if (move == Move::pedal)
            p->receiveMidi (cc (1, 11, 127));
        else if (move == Move::automation)
            setParam (*p, "master_volume", 11.0f);
        auto buffer = makeSineBuffer (*p, 256, 220.0f, 48000.0, 0.3f, 20 * 256);
        process (*p, buffer);
        return buffer;
    };
    // Largest sample difference on the first channel; the buffers must have the same length, since
    // the loop runs over the first one's.
    const auto difference = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        float largest = 0.0f;
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (0, i) - b.getSample (0, i)));
        return largest;
    };
    const auto still = render (Move::none);
    const auto automated = render (Move::automation);
    const auto pedalled = render (Move::pedal);
    // Proves that the jump is audible at all. Without it the comparison below would also pass if
    // neither move did anything.
    EXPECT_GT (difference (still, pedalled), 1.0e-3f);
    EXPECT_LT (difference (automated, pedalled), 1.0e-6f);
}

TEST (MidiMap, ReceiveChannelAndBindingChannelsFilter)
{
    struct Case
    {
        // A bindingChannel of 0 accepts any channel. The receive channel filters first: with 3, 1,
        // 1 the binding matches the message, yet nothing moves because the map listens to channel
        // 3 only.
        int receive, bindingChannel, sentOn;
        bool moves;
    };
    const Case cases[] = {
        { MidiMap::omni, 1, 1, true },  { MidiMap::omni, 1, 2, false }, { MidiMap::omni, 0, 9, true },
        { 3, 3, 3, true },              { 3, 1, 1, false },             { 3, 0, 3, true },
        { 3, 0, 4, false },             { 16, 16, 16, true },           { 16, 0, 1, false },
    };
    for (const auto& c : cases)
    {
        MidiFixture f;
        f.p->getMidiMap().setReceiveChannel (c.receive);
        f.bind (c.bindingChannel, 20, "bypass", MidiMode::latch);
        f.send (cc (c.sentOn, 20, 127));
        // Read before the program change goes out, so a loaded preset cannot influence the answer.
        EXPECT_EQ (getParam (*f.p, "bypass") > 0.5f, c.moves) << c.receive << " " << c.bindingChannel << " " << c.sentOn;

        // Program changes listen on the receive channel too.
        f.send (program (c.sentOn, 4));
        // The binding's channel plays no part for program changes. With omni, binding channel 1
        // and a message on channel 2, the controller is ignored but the preset still loads.
        EXPECT_EQ (f.editor.programs.size(), c.receive == MidiMap::omni || c.receive == c.sentOn ? 1 : 0);
    }
}

TEST (MidiMap, EveryOtherMessageIsIgnoredWithoutHarm)
{
    // All 128 controllers on any channel are bound to one switch, so a message wrongly taken for a
    // control change has no unbound number to hide behind.
    MidiFixture f;
    for (int controller = 0; controller < 128; ++controller)
        f.bind (0, controller, "mod_beef", MidiMode::toggle);

    juce::MidiBuffer midi;
    const juce::uint8 sysex[] = { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 };
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 1);
    midi.addEvent (juce::MidiMessage::channelPressureChange (1, 90), 2);
    midi.addEvent (juce::MidiMessage::aftertouchChange (1, 60, 90), 3);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 4);
    midi.addEvent (juce::MidiMessage::midiClock(), 5);
    midi.addEvent (juce::MidiMessage::midiStart(), 6);
    midi.addEvent (sysex, (int) sizeof (sysex), 7);
    // Bytes a buffer should never hold: a lone data byte, a status without its data.
    const juce::uint8 stray[] = { 0x40 }, cut[] = { 0xb0 };
    midi.addEvent (stray, 1, 8);
    midi.addEvent (cut, 1, 9);
    // The counter is compared as a difference, so activity from before this point does not matter.
    const auto before = f.p->getMidiMap().getActivityCount();
    f.send (midi);

    EXPECT_EQ (getParam (*f.p, "mod_beef"), 0.0f);
    EXPECT_TRUE (f.editor.programs.isEmpty());
    // Measured against the number of events the buffer really holds, so the check stays right even
    // if addEvent turns a malformed one away. Messages that move nothing still count as activity.
    EXPECT_EQ (f.p->getMidiMap().getActivityCount() - before, (std::uint32_t) midi.getNumEvents());
}

TEST (MidiMap, AFloodIsCoalescedNewestWinsAndNeverAllocates)
{
    // Three kinds of target behave differently under the flood: a continuous value needs its
    // newest position only, a toggle needs its presses counted, and a preset step becomes an
    // action for the message thread.
    MidiFixture f;
    f.bind (1, 20, "preamp_gain", MidiMode::continuous);
    f.bind (1, 21, "mod_beef", MidiMode::toggle);
    f.bind (1, 22, "next_preset", MidiMode::toggle);

    // Forty thousand control changes in one block (ten ramps of a pedal and a switch hammered),
    // then a program change flood.
    juce::MidiBuffer midi;
    // Room is reserved first so the buffer need not keep growing during the 41311 additions.
    // Building it is not measured; the allocation count covers receiveMidi alone.
    midi.ensureSize (400000);
    int sample = 0;
    for (int i = 0; i < 40000; ++i)
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, i % 128), sample++);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 50), sample++);
    for (int i = 0; i < 10; ++i)
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 21, i % 2 == 0 ? 127 : 0), sample++);
    for (int i = 0; i < 1000; ++i)
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 22, i % 2 == 0 ? 127 : 0), sample++);
    for (int i = 0; i < 300; ++i)
        midi.addEvent (juce::MidiMessage::programChange (1, i % 11), sample++);

    const auto droppedBefore = f.p->getMidiMap().getDroppedCount();
    const long allocations = countAllocations ([&] { f.p->receiveMidi (midi); });
    EXPECT_EQ (allocations, 0);

    const auto dropped = f.p->getMidiMap().getDroppedCount() - droppedBefore;
    // Every superseded value of each controller, and all but the last program change.
    EXPECT_EQ (dropped, 40000u + 9u + 999u + 299u);

    EXPECT_NEAR (getParam (*f.p, "preamp_gain"), 4.3f, 1.0e-4f);   // 50 of 127
    // The last value of this controller is 0, so looking at the newest value alone would miss the
    // presses. Five presses from off end at on.
    EXPECT_EQ (getParam (*f.p, "mod_beef"), 1.0f);                  // five presses in the block
    f.p->dispatchMidi();
    // The presses beyond a block's share are dropped; the newest program change won.
    EXPECT_EQ (f.editor.programs.size(), MidiMap::maxPressesPerBlock + 1);
    // The last program sent is 299 % 11 = 2, and it comes after the preset steps in the editor's
    // record.
    EXPECT_EQ (f.editor.programs.getLast(), 299 % 11);

    // Blocks of presses while the message thread is away: the queue fills, the rest is dropped
    // and counted, and the audio thread carries on.
    const auto beforeQueue = f.p->getMidiMap().getDroppedCount();
    // The queue holds queueSize - 1 actions.
    for (int i = 0; i < MidiMap::queueSize - 1 + 45; ++i)
    {
        // The messages are built outside the counted lambda because filling a MidiBuffer
        // allocates. The release is needed so that the next press is a new one and not a pedal
        // still held down. Each round queues one action, and since dispatchMidi emptied the queue
        // before, exactly 45 of the presses find it full.
        const auto press = cc (1, 22, 127), release = cc (1, 22, 0);
        EXPECT_EQ (countAllocations ([&] { f.p->receiveMidi (press); f.p->receiveMidi (release); }), 0);
    }
    EXPECT_EQ (f.p->getMidiMap().getDroppedCount() - beforeQueue, 45u);
}

//==============================================================================================
TEST (MidiMap, LearnBindsTheNextControlChangeOnly)
{
    // Learn mode is armed with a target, waits for a suitable control change and then disarms
    // itself; the editor hears of the result when the message thread takes its turn.
    MidiFixture f;
    auto& map = f.p->getMidiMap();

    // A second learn replaces the first.
    ASSERT_TRUE (map.learn (MidiTarget::fromId ("bass")));
    ASSERT_TRUE (map.learn (MidiTarget::fromId ("gate_threshold")));
    EXPECT_EQ (map.getLearnTarget().toId(), "gate_threshold");

    // Not a control change, and the numbers of an NRPN: still waiting.
    juce::MidiBuffer other;
    other.addEvent (juce::MidiMessage::noteOn (2, 40, (juce::uint8) 90), 0);
    other.addEvent (juce::MidiMessage::controllerEvent (2, 99, 1), 1);
    other.addEvent (juce::MidiMessage::controllerEvent (2, 98, 2), 2);
    f.send (other);
    EXPECT_TRUE (f.editor.learnt.empty());

    f.send (cc (2, 20, 100));
    ASSERT_EQ (f.editor.learnt.size(), 1u);
    EXPECT_EQ (f.editor.learnt[0].describe(), juce::String::fromUTF8 ("CC 20 \xc2\xb7 ch 2"));
    // Back to no target, which is what makes the following control change an ordinary one.
    EXPECT_EQ (map.getLearnTarget().kind, MidiTarget::Kind::none);
    ASSERT_EQ (map.getBindings().size(), 1u);
    // Channel and controller come from the message, the target from learn, and this numeric
    // parameter gets the continuous mode. The extra parentheses keep the macro from splitting its
    // argument at the commas inside the braces.
    EXPECT_TRUE ((map.getBindings()[0] == MidiBinding { 2, 20, MidiTarget::fromId ("gate_threshold"), MidiMode::continuous }));

    // The next control change moves GATE (no second binding).
    f.send (cc (2, 20, 127));
    EXPECT_EQ (getParam (*f.p, "gate_threshold"), -20.0f);
    EXPECT_EQ (map.getBindings().size(), 1u);

    // Learn cancelled: nothing binds.
    map.learn (MidiTarget::fromId ("treble"));
    map.cancelLearn();
    f.send (cc (2, 30, 5));
    EXPECT_EQ (map.getBindings().size(), 1u);
}

TEST (MidiMap, OneControllerDrivesSeveralTargetsAndATargetKeepsTwoBindings)
{
    // A binding is identified as a whole: the same controller may serve two targets and one target
    // may have two controllers, but an identical binding is stored once.
    MidiFixture f;
    auto& map = f.p->getMidiMap();
    f.bind (1, 20, "bass", MidiMode::continuous);
    f.bind (1, 20, "treble", MidiMode::continuous);
    f.bind (1, 21, "bass", MidiMode::continuous);
    f.bind (1, 20, "bass", MidiMode::continuous);   // the same binding again: kept once
    EXPECT_EQ (map.getBindings().size(), 3u);
    EXPECT_EQ (map.getBindingsFor (MidiTarget::fromId ("bass")).size(), 2u);

    f.send (cc (1, 20, 0));
    EXPECT_EQ (getParam (*f.p, "bass"), 0.0f);
    EXPECT_EQ (getParam (*f.p, "treble"), 0.0f);
    f.send (cc (1, 21, 127));
    EXPECT_EQ (getParam (*f.p, "bass"), 10.0f);
    EXPECT_EQ (getParam (*f.p, "treble"), 0.0f);

    // Index 0 is controller 20 to bass, the first one added. That leaves one bass binding, on
    // controller 21, so the next call removes 1 and treble alone remains.
    EXPECT_TRUE (map.removeBinding (0));
    EXPECT_EQ (map.removeBindingsFor (MidiTarget::fromId ("bass")), 1);
    EXPECT_TRUE ((map.getBindings() == std::vector<MidiBinding> { { 1, 20, MidiTarget::fromId ("treble"), MidiMode::continuous } }));
    // One binding is left, so index 5 is out of range and the call reports failure.
    EXPECT_FALSE (map.removeBinding (5));

    // Every slot taken: refused, nothing changed.
    for (int i = 0; i < MidiMap::maxBindings; ++i)
        map.addBinding ({ 5, i % 128, MidiTarget::forParameter (i % 20), MidiMode::continuous });
    EXPECT_EQ ((int) map.getBindings().size(), MidiMap::maxBindings);
    EXPECT_FALSE (map.addBinding ({ 6, 1, MidiTarget::fromId ("tuner"), MidiMode::toggle }));
}

TEST (MidiMap, TargetsAndBindingsSurviveTheirTextAndPackedForms)
{
    // Round trip over the whole parameter table: an id that collided with another target's text
    // would come back as something else.
    for (int r = 0; r < (int) TorVexelParameters::numParameters; ++r)
        EXPECT_TRUE (MidiTarget::fromId (MidiTarget::forParameter (r).toId()) == MidiTarget::forParameter (r));

    const char* valid[] = { "tuner", "next_preset", "previous_preset", "cable:0:0", "cable:10:3", "bypass" };
    for (const auto* id : valid)
        for (const auto mode : { MidiMode::continuous, MidiMode::latch, MidiMode::toggle, MidiMode::choice })
            for (const int channel : { 0, 1, 16 })
            {
                // Controller 127 is the highest allowed, and the channels cover any (0) and both
                // ends of 1 to 16, so the packed form is tried at its limits.
                const MidiBinding binding { channel, 127, MidiTarget::fromId (id), mode };
                EXPECT_EQ (binding.target.toId(), id);
                EXPECT_TRUE (MidiBinding::unpack (binding.pack()) == binding) << id;
            }

    // Ids are matched exactly: case counts, spaces and signs are refused, and a cable needs
    // exactly two plain numbers within range. Cable source 10 is accepted above, 11 is not.
    const char* invalid[] = { "", "Bypass", "cable:11:0", "cable:1", "cable:1:2:3", "cable:-1:2", "cable: 1:2", "cable:01x:2", "tuner ", "gate" };
    for (const auto* id : invalid)
        EXPECT_EQ (MidiTarget::fromId (id).kind, MidiTarget::Kind::none) << id;

    // Packing gives 0 for a binding that is out of range or has no target, so a valid binding must
    // never pack to 0.
    EXPECT_EQ ((MidiBinding { 17, 1, MidiTarget::fromId ("tuner"), MidiMode::toggle }.pack()), 0u);
    EXPECT_EQ ((MidiBinding { 1, 128, MidiTarget::fromId ("tuner"), MidiMode::toggle }.pack()), 0u);
    EXPECT_EQ ((MidiBinding { 1, 1, MidiTarget {}, MidiMode::toggle }.pack()), 0u);
}

//==============================================================================================
TEST (MidiMap, ProgramChangesFollowTheProgramList)
{
    struct Case
    {
        juce::StringArray userPresets;
        int program;
        juce::String loaded;   // empty: nothing loads
    };
    // Exists to supply the factory names. The factory reference points into this processor, so it
    // has to outlive the loop below.
    MidiFixture names;
    const auto& factory = names.p->getFactoryPresets();
    ASSERT_EQ (factory.size(), 11u);
    // Program numbers count from 0: 0 to 10 are the factory presets and user presets follow from
    // 11. A number past the end of the list loads nothing instead of wrapping.
    const Case cases[] = {
        { {}, 0, factory[0].name },
        { {}, 2, factory[2].name },
        { {}, 10, factory[10].name },
        { {}, 11, {} },
        { {}, 127, {} },
        { { "Zed", "Alpha" }, 11, "Alpha" },   // the user presets in the list's (sorted) order
        { { "Zed", "Alpha" }, 12, "Zed" },
        { { "Zed", "Alpha" }, 13, {} },
        { { "Zed", "Alpha" }, 5, factory[5].name },
    };

    for (const auto& c : cases)
    {
        MidiFixture f;
        // Each user preset: the current sound with its own input trim, saved.
        for (int i = 0; i < c.userPresets.size(); ++i)
        {
            // Each preset is marked with its place in the saving order: Zed gets 1, Alpha gets 2.
            // Program 11 must then give 2, which shows that the sorted order counts and not the
            // order of saving.
            setParam (*f.p, "input_trim", (float) i + 1.0f);
            ASSERT_TRUE (f.p->saveUserPresetFile (f.p->getPresetsFolder().getChildFile (c.userPresets[i] + ".TVpreset")));
        }
        // A value that none of the saved presets holds, so a trim still at -5 means nothing was
        // loaded.
        setParam (*f.p, "input_trim", -5.0f);

        f.send (program (1, c.program));
        if (c.loaded.isEmpty())
        {
            EXPECT_TRUE (f.editor.programs.isEmpty()) << c.program;
            EXPECT_EQ (getParam (*f.p, "input_trim"), -5.0f);
            continue;
        }
        ASSERT_EQ (f.editor.names.size(), 1) << c.program;
        EXPECT_EQ (f.editor.names[0], c.loaded);
        EXPECT_EQ (f.p->getCurrentPresetProgram(), c.program);
        EXPECT_TRUE (f.p->isPresetFadeActive());
        // Factory presets store the gain as a 0 to 1 value, hence the comparison with getValue;
        // the tolerance leaves room for rounding to the parameter's steps. User presets are
        // recognised by the trim they were saved with.
        if (c.program < 11)
            EXPECT_NEAR (f.p->parameters.getParameter ("preamp_gain")->getValue(), factory[(size_t) c.program].preampGain, 0.005f);
        else
            EXPECT_EQ (getParam (*f.p, "input_trim"), (float) c.userPresets.indexOf (c.loaded) + 1.0f);
    }
}

TEST (MidiMap, ProgramChangesCanBeSwitchedOff)
{
    MidiFixture f;
    f.p->getMidiMap().setProgramChangesOn (false);
    f.send (program (1, 3));
    EXPECT_TRUE (f.editor.programs.isEmpty());
    f.p->getMidiMap().setProgramChangesOn (true);
    f.send (program (1, 3));
    // Exactly one entry: the program change received while switched off is not kept and replayed
    // later.
    EXPECT_EQ (f.editor.programs, juce::Array<int> { 3 });
}

TEST (MidiMap, NextAndPreviousPresetStepThroughTheListAndWrap)
{
    MidiFixture f;
    f.bind (1, 64, "next_preset", MidiMode::toggle);
    // The two directions use different modes on purpose. In latch mode too, a press gives one step
    // and its release gives none.
    f.bind (1, 65, "previous_preset", MidiMode::latch);
    // With eleven factory presets this one becomes program 11, the last of the list, which is
    // where stepping wraps.
    ASSERT_TRUE (f.p->saveUserPresetFile (f.p->getPresetsFolder().getChildFile ("Mine.TVpreset")));

    const auto press = [&f] (int controller)
    {
        // Press and release share one block, so the step must come from the press itself and not
        // from the last value of the block, which is 0.
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (1, controller, 127), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, controller, 0), 1);
        f.send (midi);
    };
    press (65);   // nothing loaded yet: previous is the last of the list
    press (64);   // next after the last: the first
    press (64);
    press (65);
    press (65);
    EXPECT_EQ (f.editor.programs, (juce::Array<int> { 11, 0, 1, 0, 11 }));
    EXPECT_EQ (f.editor.names[0], "Mine");
}

TEST (MidiMap, TunerAndCableFollowTheirFootswitch)
{
    MidiFixture f;
    f.bind (1, 80, "tuner", MidiMode::toggle);
    f.bind (1, 81, "cable:2:7", MidiMode::toggle);
    f.bind (1, 82, "cable:3:4", MidiMode::latch);
    ASSERT_TRUE (f.p->setCableEQ (2, 7, 6, -3, 2, 80, true));
    f.p->setRouting (2, 7, true);
    // Held as a copy, so the later comparison is with the settings from before the cable was
    // pulled.
    const auto settings = f.p->getPatchbay().getSettings (2, 7);

    const auto send = [&f] (int controller, int value) { f.send (cc (1, controller, value)); };
    send (80, 127);
    EXPECT_TRUE (f.p->getTuner().isOpen());
    send (80, 0);
    EXPECT_TRUE (f.p->getTuner().isOpen());   // momentary: the release does nothing
    send (80, 127);
    EXPECT_FALSE (f.p->getTuner().isOpen());
    EXPECT_EQ (f.editor.tuner, (juce::Array<bool> { true, false }));

    // The cable starts connected, so the first press pulls it and the second puts it back.
    send (81, 127);
    EXPECT_FALSE (f.p->getPatchbay().isConnected (2, 7));
    send (81, 0);
    send (81, 127);
    EXPECT_TRUE (f.p->getPatchbay().isConnected (2, 7));
    // The cable comes back with its equaliser.
    EXPECT_TRUE (f.p->getPatchbay().getSettings (2, 7) == settings);

    // A latch follows the pedal's position instead of counting presses: 100 is at or above 64 and
    // connects, 20 is below and disconnects.
    send (82, 100);
    EXPECT_TRUE (f.p->getPatchbay().isConnected (3, 4));
    send (82, 20);
    EXPECT_FALSE (f.p->getPatchbay().isConnected (3, 4));
    EXPECT_EQ (f.editor.cables, (juce::StringArray { "2>7-", "2>7+", "3>4+", "3>4-" }));
}

//==============================================================================================
namespace
{
std::unique_ptr<juce::XmlElement> stateXml (TorVexelAudioProcessor& p)
{
    // Goes through the same state call a host makes when it saves a session, then unwraps JUCE's
    // binary form so a test can edit the XML. The caller owns the returned element.
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// The counterpart of stateXml: wraps the edited XML again and loads it as a host would, so the
// processor's own reading code is what gets tested.
void restoreXml (TorVexelAudioProcessor& p, const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    p.setStateInformation (block.getData(), (int) block.getSize());
}
} // namespace

TEST (MidiMapState, AStateWrittenAndReadBackKeepsTheMidiSettings)
{
    MidiFixture source;
    auto& map = source.p->getMidiMap();
    // The four bindings cover each kind of target and the ends of the ranges: any channel, channel
    // 16 and controller 127.
    source.bind (1, 20, "gate_threshold", MidiMode::continuous);
    source.bind (0, 64, "next_preset", MidiMode::toggle);
    source.bind (16, 127, "cable:10:0", MidiMode::latch);
    source.bind (3, 20, "oversampling", MidiMode::toggle);
    map.setProgramChangesOn (false);
    map.setReceiveChannel (9);

    juce::MemoryBlock block;
    source.p->getStateInformation (block);

    MidiFixture copy;
    copy.bind (5, 5, "bass", MidiMode::latch);   // replaced by the state's
    copy.p->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_TRUE (copy.p->getMidiMap().getBindings() == map.getBindings());
    EXPECT_FALSE (copy.p->getMidiMap().areProgramChangesOn());
    EXPECT_EQ (copy.p->getMidiMap().getReceiveChannel(), 9);

    // Written again, the same state.
    juce::MemoryBlock again;
    copy.p->getStateInformation (again);
    // Compares the complete state byte for byte, so a lost setting or a changed order of bindings
    // would show.
    EXPECT_EQ (again, block);
}

TEST (MidiMapState, AStateWithoutMidiSettingsGivesTheDefaults)
{
    MidiFixture f;
    // The settings are moved away from their defaults first. Otherwise the test could not tell a
    // reset from a restore that left them alone.
    f.bind (1, 20, "bass", MidiMode::continuous);
    f.p->getMidiMap().setProgramChangesOn (false);
    f.p->getMidiMap().setReceiveChannel (4);

    auto xml = stateXml (*f.p);
    xml->deleteAllChildElementsWithTagName ("MidiMap");
    restoreXml (*f.p, *xml);
    EXPECT_TRUE (f.p->getMidiMap().getBindings().empty());
    EXPECT_TRUE (f.p->getMidiMap().areProgramChangesOn());
    EXPECT_EQ (f.p->getMidiMap().getReceiveChannel(), MidiMap::omni);
}

TEST (MidiMapState, PresetsNeverCarryTheBindingsAndLoadingOneKeepsThem)
{
    MidiFixture f;
    f.bind (2, 20, "mod_beef", MidiMode::toggle);
    f.p->getMidiMap().setReceiveChannel (2);
    const auto file = f.p->getPresetsFolder().getChildFile ("Song.TVpreset");
    ASSERT_TRUE (f.p->saveUserPresetFile (file));
    EXPECT_FALSE (file.loadFileAsString().contains ("MidiMap"));
    EXPECT_FALSE (file.loadFileAsString().contains ("Binding"));

    // A preset that carries an element of that name anyway (written by hand) changes nothing.
    auto hostile = juce::parseXML (file);
    ASSERT_NE (hostile, nullptr);
    // addChildElement takes ownership of a raw pointer, which is why the parsed element is
    // released from its unique_ptr.
    hostile->addChildElement (juce::parseXML (R"(<MidiMap channel="5"><Binding channel="1" cc="1" target="bass"/></MidiMap>)").release());
    ASSERT_TRUE (file.replaceWithText (hostile->toString()));
    EXPECT_TRUE (f.p->loadUserPresetFile (file).applied);
    // Sent on channel 2, the session's receive channel, so a factory preset loads as well and the
    // checks below cover both kinds of loading.
    f.send (program (2, 4));
    EXPECT_EQ (f.p->getMidiMap().getBindings().size(), 1u);
    EXPECT_EQ (f.p->getMidiMap().getReceiveChannel(), 2);
    EXPECT_FALSE (f.p->createPresetText().contains ("MidiMap"));
    // The state still holds exactly the session's own settings.
    const auto state = stateXml (*f.p);
    // This pointer belongs to the state element and is valid only as long as that lives.
    const auto* stored = state->getChildByName ("MidiMap");
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (stored->getIntAttribute ("channel"), 2);
    EXPECT_EQ (stored->getNumChildElements(), 1);
}

TEST (MidiMapState, HostileValuesAreSkippedOrClamped)
{
    struct Case
    {
        const char* element;
        int bindings;
        bool programChanges;
        int channel;
    };
    // Each line gives the element to read and the expected number of bindings, program change
    // switch and receive channel. A channel out of range is clamped to 0 to 16, unreadable numbers
    // fall back to the default, and a binding with a missing or impossible channel, controller or
    // target is skipped alone. An unknown or absent mode does not cost the binding.
    const Case cases[] = {
        { R"(<MidiMap programChanges="0" channel="16"/>)", 0, false, 16 },
        { R"(<MidiMap programChanges="nan" channel="99"/>)", 0, true, 16 },
        { R"(<MidiMap programChanges="7" channel="-3"/>)", 0, true, 0 },
        { R"(<MidiMap channel="1e999"/>)", 0, true, 0 },
        { R"(<MidiMap><Binding channel="1" cc="20" target="bass" mode="continuous"/></MidiMap>)", 1, true, 0 },
        { R"(<MidiMap><Binding channel="1" cc="20" target="bass" mode="sideways"/></MidiMap>)", 1, true, 0 },
        { R"(<MidiMap><Binding channel="1" cc="20" target="bass"/><Binding channel="1" cc="20" target="bass"/></MidiMap>)", 1, true, 0 },
        { R"(<MidiMap><Binding channel="17" cc="20" target="bass"/></MidiMap>)", 0, true, 0 },
        { R"(<MidiMap><Binding channel="1" cc="128" target="bass"/></MidiMap>)", 0, true, 0 },
        { R"(<MidiMap><Binding channel="1" cc="-1" target="bass"/></MidiMap>)", 0, true, 0 },
        { R"(<MidiMap><Binding channel="1" cc="x" target="bass"/></MidiMap>)", 0, true, 0 },
        { R"(<MidiMap><Binding cc="20" target="bass"/></MidiMap>)", 0, true, 0 },
        { R"(<MidiMap><Binding channel="1" cc="20" target="cable:11:2"/></MidiMap>)", 0, true, 0 },
        { R"(<MidiMap><Binding channel="1" cc="20" target="nothing"/></MidiMap>)", 0, true, 0 },
        { R"(<MidiMap><Binding channel="1" cc="20.4" target="tuner" mode="latch"/></MidiMap>)", 1, true, 0 },
    };
    for (const auto& c : cases)
    {
        MidiFixture f;
        auto xml = stateXml (*f.p);
        // The processor's own element has to go first, so the test's element is the only one of
        // that name.
        xml->deleteAllChildElementsWithTagName ("MidiMap");
        xml->addChildElement (juce::parseXML (c.element).release());
        restoreXml (*f.p, *xml);
        const auto& map = f.p->getMidiMap();
        EXPECT_EQ ((int) map.getBindings().size(), c.bindings) << c.element;
        EXPECT_EQ (map.areProgramChangesOn(), c.programChanges) << c.element;
        EXPECT_EQ (map.getReceiveChannel(), c.channel) << c.element;
    }

    // More bindings than there are slots: the first ones are kept.
    MidiFixture f;
    auto xml = stateXml (*f.p);
    xml->deleteAllChildElementsWithTagName ("MidiMap");
    auto* element = xml->createNewChildElement ("MidiMap");
    for (int i = 0; i < 1000; ++i)
    {
        auto* binding = element->createNewChildElement ("Binding");
        // Since 16 divides 128, channel and controller repeat together after 128 bindings: number
        // 128 is channel 1, controller 0 again, like number 0. Repeats are stored once, so this
        // fills the map only as long as maxBindings is not above 128.
        binding->setAttribute ("channel", 1 + i % 16);
        binding->setAttribute ("cc", i % 128);
        binding->setAttribute ("target", "bass");
    }
    restoreXml (*f.p, *xml);
    EXPECT_EQ ((int) f.p->getMidiMap().getBindings().size(), MidiMap::maxBindings);
}
