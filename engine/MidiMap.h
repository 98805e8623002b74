#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/TorVexelParameters.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

// What a MIDI control change can drive: a parameter (by its row in the parameter table), the
// tuner, the next or previous preset, or one patch-cable connection.
struct MidiTarget
{
    enum class Kind : std::uint8_t
    {
        none,
        parameter,
        tuner,
        nextPreset,
        previousPreset,
        cable
    };

    Kind kind = Kind::none;
    int parameter = -1;               // row of TorVexelParameters::table
    int source = 0, destination = 0;  // jacks of a cable (Patchbay numbering)

    static MidiTarget forParameter (int row) noexcept { return { Kind::parameter, row, 0, 0 }; }
    static MidiTarget forCable (int source, int destination) noexcept { return { Kind::cable, -1, source, destination }; }
    static MidiTarget action (Kind kind) noexcept { return { kind, -1, 0, 0 }; }

    bool isValid() const noexcept;
    bool operator== (const MidiTarget& other) const noexcept;
    bool operator!= (const MidiTarget& other) const noexcept { return ! (*this == other); }

    // The target's name in files, on the command line and on the page: a parameter's id
    // ("gate_threshold"), "tuner", "next_preset", "previous_preset", or "cable:S:D" with the jack
    // numbers 0-10. Nothing (Kind::none) for any other text.
    juce::String toId() const;
    static MidiTarget fromId (const juce::String& id);
};

// How a binding turns a controller's value (0-127) into a target's move.
//  continuous: a number follows the controller across its whole range, a switch is on from 64,
//              a choice steps through its items in equal zones of the range;
//  choice:     the same (the name a choice's binding carries);
//  latch:      on (or the top of the range) from 64, off (the bottom) below; an action follows
//              the pedal: tuner open, cable plugged while it is held down;
//  toggle:     each press (the value rising from below 64 to 64 or more) flips the target: a
//              switch on or off, a number between its ends, a choice to its next item (after
//              the last, the first), the tuner open or closed, the cable plugged or unplugged.
// The next and previous preset step on each press whatever the mode.
enum class MidiMode : std::uint8_t
{
    continuous,
    latch,
    toggle,
    choice
};

juce::String midiModeName (MidiMode mode);
std::optional<MidiMode> midiModeFromName (const juce::String& name);
// The mode a learnt binding takes: numbers continuous, switches latch, choices choice, the tuner
// and cables toggle (a momentary footswitch), presets toggle (each press steps).
MidiMode defaultMidiMode (const MidiTarget& target) noexcept;

// One binding: a controller on a channel (1-16, or 0 for any channel) drives a target.
struct MidiBinding
{
    int channel = 1;
    int controller = 0;
    MidiTarget target;
    MidiMode mode = MidiMode::continuous;

    bool isValid() const noexcept;
    bool operator== (const MidiBinding& other) const noexcept;

    // The binding in one 32-bit word (0 for none), as the audio thread reads it.
    std::uint32_t pack() const noexcept;
    static MidiBinding unpack (std::uint32_t word) noexcept;

    // "CC 20 · ch 1" ("CC 20 · any ch" for channel 0).
    juce::String describe() const;
};

// The amplifier's MIDI input: the bindings, the program-change switch and the receive channel,
// and the audio thread's reading of each block's MIDI.
//
// The audio thread (process) applies a parameter move at once to the parameter's raw value, the
// value every unit reads (so it glides as host automation does), and leaves the parameter's
// report to the host to the message thread (takeParameterMoves): the framework's notification
// calls listeners synchronously, and those may lock or post messages. Everything else that must
// run on the message thread (program changes, the tuner, next and previous preset, cables, a
// learnt binding) goes through a lock-free queue that the message thread drains (popActions).
// Nothing on the audio thread allocates, locks or waits: the bindings are atomic words in fixed
// slots, the settings atomics, the per-controller state arrays the audio thread's own.
//
// In each block only the newest value of each controller on each channel is applied (the others
// are dropped and counted); presses and releases in between still count for switches and
// actions. Notes, pressure, pitch bend, SysEx, clock and every other message only blink the
// activity light.
class MidiMap
{
public:
    static constexpr int maxBindings = 128;
    static constexpr int queueSize = 256;
    static constexpr int omni = 0;
    // Preset steps one controller makes in one block at most (a flood of presses is dropped).
    static constexpr int maxPressesPerBlock = 4;

    struct Action
    {
        enum class Type : std::uint8_t
        {
            programChange,   // value: program 0-127
            tuner,           // value: 1 open, 0 closed, -1 flip
            nextPreset,
            previousPreset,
            cable,           // value: 1 plug, 0 unplug, -1 flip; binding: the cable's
            learnt           // binding: the new binding
        };

        Type type = Type::programChange;
        int value = 0;
        std::uint32_t binding = 0;
    };

    MidiMap();

    //==================================================================================== message thread
    // False (changing nothing) for a binding that is not valid or when every slot is taken. A
    // binding identical to one already there is not added twice (true).
    bool addBinding (const MidiBinding& binding);
    // Removes the binding in this place of getBindings(); false when there is none.
    bool removeBinding (int position);
    // Removes every binding of the target; how many there were.
    int removeBindingsFor (const MidiTarget& target);
    void clearBindings();
    std::vector<MidiBinding> getBindings() const;
    std::vector<MidiBinding> getBindingsFor (const MidiTarget& target) const;

    void setProgramChangesOn (bool on) noexcept { programChanges.store (on, std::memory_order_relaxed); }
    bool areProgramChangesOn() const noexcept { return programChanges.load (std::memory_order_relaxed); }
    // 0 (omni) or 1-16; other values are clamped.
    void setReceiveChannel (int channel) noexcept;
    int getReceiveChannel() const noexcept { return receiveChannel.load (std::memory_order_relaxed); }

    // The next control change on the receive channel binds to the target (with the target's
    // default mode); a second learn replaces the first. False for a target that is not valid.
    bool learn (const MidiTarget& target);
    void cancelLearn() noexcept { learnRequest.store (0, std::memory_order_relaxed); }
    // The target waiting for a control change, or Kind::none.
    MidiTarget getLearnTarget() const noexcept;

    // Every binding, the switch and the channel back to the defaults, learn cancelled.
    void resetToDefaults();

    // Hands each parameter the audio thread moved since the last call, with its raw value now,
    // to report (row, raw value); returns how many.
    template <typename Report>
    int takeParameterMoves (const std::array<std::atomic<float>*, TorVexelParameters::numParameters>& raw, Report&& report)
    {
        int count = 0;
        for (std::size_t row = 0; row < TorVexelParameters::numParameters; ++row)
            if (moved[row].exchange (false, std::memory_order_acq_rel) && raw[row] != nullptr)
            {
                report ((int) row, raw[row]->load (std::memory_order_relaxed));
                ++count;
            }
        return count;
    }

    // Takes up to maxActions queued actions, oldest first; returns how many.
    int popActions (Action* out, int maxActions) noexcept;

    //==================================================================================== audio thread
    // Reads one block's MIDI. raw: the parameters' raw values (a null pointer is skipped).
    void process (const juce::MidiBuffer& midi, const std::array<std::atomic<float>*, TorVexelParameters::numParameters>& raw) noexcept;
    // Forgets which controllers were held down (a bounce starts afresh).
    void resetControllerState() noexcept;

    //==================================================================================== any thread
    // Every MIDI message received, so the page can blink its light.
    std::uint32_t getActivityCount() const noexcept { return activity.load (std::memory_order_relaxed); }
    // Controller values superseded within their block, and actions the full queue refused.
    std::uint32_t getDroppedCount() const noexcept { return dropped.load (std::memory_order_relaxed); }

    // The value a binding gives its parameter for a controller value (0-127), as the raw value of
    // the parameter's row; current is the raw value it has now (for toggle).
    static float parameterValueFor (const TorVexelParameters::ParameterRow& row, MidiMode mode, int controllerValue, float current) noexcept;

private:
    static constexpr int numControllers = 16 * 128;

    bool push (const Action& action) noexcept;
    void applyController (int key, const std::uint32_t* words, int numWords,
                          const std::array<std::atomic<float>*, TorVexelParameters::numParameters>& raw) noexcept;

    std::array<std::atomic<std::uint32_t>, maxBindings> slots {};
    std::atomic<bool> programChanges { true };
    std::atomic<int> receiveChannel { omni };
    std::atomic<std::uint32_t> learnRequest { 0 };
    std::array<std::atomic<bool>, TorVexelParameters::numParameters> moved {};
    std::atomic<std::uint32_t> activity { 0 }, dropped { 0 };

    juce::AbstractFifo fifo { queueSize };
    std::array<Action, queueSize> queue {};

    // The audio thread's: per controller (channel * 128 + number) whether it is held at 64 or
    // more, and within a block its newest value, presses and releases.
    std::array<bool, numControllers> held {};
    std::array<std::int16_t, numControllers> blockValue {};
    std::array<std::uint8_t, numControllers> blockPresses {}, blockReleases {};
    std::array<std::uint16_t, numControllers> touched {};
};
