/*
 * Turns control changes and program changes into parameter moves and queued actions, and keeps the
 * bindings that say which controller drives what. A binding is checked and packed into one 32-bit
 * word, so each slot can be an atomic that one thread replaces while the other reads it. In each
 * block process copies the slots, gathers the newest value and the press counts per controller,
 * then applies every touched controller once. Parameters are written straight to their raw values,
 * while other targets go through the queue that popActions empties. Target ids and mode names give
 * the same bindings a text form.
 */
#include "engine/MidiMap.h"

#include "engine/Patchbay.h"

#include <cmath>

namespace
{
using TorVexelParameters::Kind;
using TorVexelParameters::numParameters;
using TorVexelParameters::table;

// The packed binding: bit 31 set for a binding, channel in bits 0-4, controller 5-11, target kind
// 12-14, mode 15-16, the parameter's row or the cable's source * 11 + destination in 17-24.
constexpr std::uint32_t validBit = 1u << 31;

// The number that goes into the word's eight index bits. A cable from jack 3 to jack 5 gives 3 *
// 11 + 5 = 38, and the largest, 10 to 10, gives 120; a parameter row has to stay below 256 to fit.
// Targets without an index give 0.
constexpr int nonNegativeIndex (const MidiTarget& target) noexcept
{
    if (target.kind == MidiTarget::Kind::parameter)
        return target.parameter;
    if (target.kind == MidiTarget::Kind::cable)
        return target.source * Patchbay::numJacks + target.destination;
    return 0;
}

// The controllers a learn never takes: the numbers of registered and non-registered parameters
// (a message to one of them starts a sequence, it is no pedal).
constexpr bool learnable (int controller) noexcept
{
    return controller < 98 || controller > 101;
}
} // namespace

//==============================================================================================
bool MidiTarget::isValid() const noexcept
{
    // Kind here is the target's own enum, since member scope hides the parameter table's Kind
    // imported above. The row check guards the indexing of the table and of the raw value array
    // further on.
    switch (kind)
    {
        case Kind::parameter: return parameter >= 0 && parameter < (int) numParameters;
        case Kind::tuner:
        case Kind::nextPreset:
        case Kind::previousPreset: return true;
        case Kind::cable: return Patchbay::isJack (source) && Patchbay::isJack (destination);
        case Kind::none: break;
    }
    return false;
}

// Compares just the fields that the kind uses, so two tuner targets are equal whatever their
// parameter or jack fields hold.
bool MidiTarget::operator== (const MidiTarget& other) const noexcept
{
    if (kind != other.kind)
        return false;
    if (kind == Kind::parameter)
        return parameter == other.parameter;
    if (kind == Kind::cable)
        return source == other.source && destination == other.destination;
    return true;
}

juce::String MidiTarget::toId() const
{
    // Has to come before the switch, which indexes the table with the row unchecked.
    if (! isValid())
        return {};

    switch (kind)
    {
        case Kind::parameter: return juce::String (table[(size_t) parameter].id.data(), table[(size_t) parameter].id.size());
        case Kind::tuner: return "tuner";
        case Kind::nextPreset: return "next_preset";
        case Kind::previousPreset: return "previous_preset";
        case Kind::cable: return "cable:" + juce::String (source) + ":" + juce::String (destination);
        case Kind::none: break;
    }
    return {};
}

// The fixed names are tried first, then the cable form, then the parameter ids, so a parameter
// whose id matched a fixed name could not be reached from text.
MidiTarget MidiTarget::fromId (const juce::String& id)
{
    if (id == "tuner")
        return action (Kind::tuner);
    if (id == "next_preset")
        return action (Kind::nextPreset);
    if (id == "previous_preset")
        return action (Kind::previousPreset);

    if (id.startsWith ("cable:"))
    {
        const auto parts = juce::StringArray::fromTokens (id.substring (6), ":", "");
        // One or two digits and nothing else: this refuses empty parts, signs and letters, and
        // keeps getIntValue far from overflow. "cable:3:10" passes with 3 and 10; "cable:3:99"
        // passes here too but then fails isValid, as 99 is no jack.
        const auto isJackNumber = [] (const juce::String& t) { return t.length() >= 1 && t.length() <= 2 && t.containsOnly ("0123456789"); };
        if (parts.size() == 2 && isJackNumber (parts[0]) && isJackNumber (parts[1]))
            if (const auto cable = forCable (parts[0].getIntValue(), parts[1].getIntValue()); cable.isValid())
                return cable;
        return {};
    }

    for (size_t row = 0; row < numParameters; ++row)
        if (id == juce::String (table[row].id.data(), table[row].id.size()))
            return forParameter ((int) row);

    return {};
}

//==============================================================================================
juce::String midiModeName (MidiMode mode)
{
    switch (mode)
    {
        case MidiMode::continuous: return "continuous";
        case MidiMode::latch: return "latch";
        case MidiMode::toggle: return "toggle";
        case MidiMode::choice: return "choice";
    }
    return "continuous";
}

// Compares against midiModeName itself, so reading and writing share one set of spellings. Unknown
// text gives nullopt and leaves the choice of a fallback to the caller.
std::optional<MidiMode> midiModeFromName (const juce::String& name)
{
    for (const auto mode : { MidiMode::continuous, MidiMode::latch, MidiMode::toggle, MidiMode::choice })
        if (name == midiModeName (mode))
            return mode;
    return std::nullopt;
}

MidiMode defaultMidiMode (const MidiTarget& target) noexcept
{
    if (target.kind != MidiTarget::Kind::parameter)
        return MidiMode::toggle;
    // Must precede the table lookup below; an invalid row gets a harmless mode, and learn still
    // refuses it because pack returns 0.
    if (! target.isValid())
        return MidiMode::continuous;

    switch (table[(size_t) target.parameter].kind)
    {
        case Kind::toggle: return MidiMode::latch;
        case Kind::choice: return MidiMode::choice;
        case Kind::number: break;
    }
    return MidiMode::continuous;
}

//==============================================================================================
bool MidiBinding::isValid() const noexcept
{
    // These ranges are what the packed fields can carry: channel 16 fits five bits, controller 127
    // seven, and the last mode two. The mode check catches values cast from a number outside the
    // enum.
    return channel >= 0 && channel <= 16 && controller >= 0 && controller <= 127 && target.isValid()
        && (std::uint8_t) mode <= (std::uint8_t) MidiMode::choice;
}

bool MidiBinding::operator== (const MidiBinding& other) const noexcept
{
    return channel == other.channel && controller == other.controller && target == other.target && mode == other.mode;
}

std::uint32_t MidiBinding::pack() const noexcept
{
    if (! isValid())
        return 0;

    return validBit | (std::uint32_t) channel | ((std::uint32_t) controller << 5) | ((std::uint32_t) target.kind << 12)
         | ((std::uint32_t) mode << 15) | ((std::uint32_t) nonNegativeIndex (target) << 17);
}

// The inverse of pack. A word without the valid bit gives a binding whose target is none, which is
// how an empty learn request reads as no target.
MidiBinding MidiBinding::unpack (std::uint32_t word) noexcept
{
    MidiBinding binding;
    binding.target = {};
    if ((word & validBit) == 0)
        return binding;

    binding.channel = (int) (word & 0x1f);
    binding.controller = (int) ((word >> 5) & 0x7f);
    binding.mode = (MidiMode) ((word >> 15) & 0x3);
    binding.target.kind = (MidiTarget::Kind) ((word >> 12) & 0x7);
    const int index = (int) ((word >> 17) & 0xff);
    if (binding.target.kind == MidiTarget::Kind::parameter)
        binding.target.parameter = index;
    else if (binding.target.kind == MidiTarget::Kind::cable)
        binding.target = MidiTarget::forCable (index / Patchbay::numJacks, index % Patchbay::numJacks);
    return binding;
}

juce::String MidiBinding::describe() const
{
    return "CC " + juce::String (controller) + juce::String::fromUTF8 (" \xc2\xb7 ")
         + (channel == 0 ? juce::String ("any ch") : "ch " + juce::String (channel));
}

//==============================================================================================
MidiMap::MidiMap()
{
    // -1 marks a controller not yet seen in the block. Zero would not do, because it is a real
    // controller value: process would count the first message as superseding another and never
    // list the controller as touched.
    blockValue.fill (-1);
}

bool MidiMap::addBinding (const MidiBinding& binding)
{
    const auto word = binding.pack();
    if (word == 0)
        return false;

    // All slots are searched for a duplicate before a free one is taken, since an identical word
    // may sit behind a gap. The whole word is compared, so the same controller and target in
    // another mode is a separate binding.
    for (const auto& slot : slots)
        if (slot.load (std::memory_order_relaxed) == word)
            return true;

    // The first gap is reused, so a new binding is not necessarily last in getBindings: after
    // removing A from A, B, C, adding D gives D, B, C.
    for (auto& slot : slots)
        if (slot.load (std::memory_order_relaxed) == 0)
        {
            slot.store (word, std::memory_order_release);
            return true;
        }

    return false;
}

bool MidiMap::removeBinding (int position)
{
    int seen = 0;
    // seen advances on occupied slots only, which matches the order of getBindings. With slots A,
    // empty, B, position 1 removes B; a negative position matches nothing.
    for (auto& slot : slots)
        if (slot.load (std::memory_order_relaxed) != 0 && seen++ == position)
        {
            slot.store (0, std::memory_order_release);
            return true;
        }
    return false;
}

int MidiMap::removeBindingsFor (const MidiTarget& target)
{
    int removed = 0;
    for (auto& slot : slots)
        if (const auto word = slot.load (std::memory_order_relaxed); word != 0 && MidiBinding::unpack (word).target == target)
        {
            slot.store (0, std::memory_order_release);
            ++removed;
        }
    return removed;
}

void MidiMap::clearBindings()
{
    for (auto& slot : slots)
        slot.store (0, std::memory_order_release);
}

std::vector<MidiBinding> MidiMap::getBindings() const
{
    std::vector<MidiBinding> bindings;
    for (const auto& slot : slots)
        if (const auto word = slot.load (std::memory_order_acquire); word != 0)
            bindings.push_back (MidiBinding::unpack (word));
    return bindings;
}

std::vector<MidiBinding> MidiMap::getBindingsFor (const MidiTarget& target) const
{
    std::vector<MidiBinding> bindings;
    for (const auto& binding : getBindings())
        if (binding.target == target)
            bindings.push_back (binding);
    return bindings;
}

void MidiMap::setReceiveChannel (int channel) noexcept
{
    receiveChannel.store (juce::jlimit (0, 16, channel), std::memory_order_relaxed);
}

bool MidiMap::learn (const MidiTarget& target)
{
    // Channel and controller are placeholders that process overwrites with those of the message it
    // catches. Target and mode travel in one word, so a request is replaced or cancelled as a
    // whole.
    const auto word = MidiBinding { 0, 0, target, defaultMidiMode (target) }.pack();
    if (word == 0)
        return false;
    learnRequest.store (word, std::memory_order_relaxed);
    return true;
}

MidiTarget MidiMap::getLearnTarget() const noexcept
{
    return MidiBinding::unpack (learnRequest.load (std::memory_order_relaxed)).target;
}

// Actions already in the queue and the record of held controllers are left as they are.
void MidiMap::resetToDefaults()
{
    clearBindings();
    setProgramChangesOn (true);
    setReceiveChannel (omni);
    cancelLearn();
}

//==============================================================================================
bool MidiMap::push (const Action& action) noexcept
{
    // The scope publishes the slot when it is destroyed, after the copy below, so the reader
    // cannot see a half-written action. One of its two blocks has size 1, or both are 0 when the
    // queue is full.
    const auto scope = fifo.write (1);
    if (scope.blockSize1 + scope.blockSize2 == 0)
    {
        dropped.fetch_add (1, std::memory_order_relaxed);
        return false;
    }
    queue[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = action;
    return true;
}

// out needs room for maxActions entries. The waiting actions may wrap round the end of the ring,
// so the second block is copied directly behind the first to keep them in order.
int MidiMap::popActions (Action* out, int maxActions) noexcept
{
    const auto scope = fifo.read (juce::jmin (maxActions, fifo.getNumReady()));
    for (int i = 0; i < scope.blockSize1; ++i)
        out[i] = queue[(size_t) (scope.startIndex1 + i)];
    for (int i = 0; i < scope.blockSize2; ++i)
        out[scope.blockSize1 + i] = queue[(size_t) (scope.startIndex2 + i)];
    return scope.blockSize1 + scope.blockSize2;
}

float MidiMap::parameterValueFor (const TorVexelParameters::ParameterRow& row, MidiMode mode, int controllerValue, float current) noexcept
{
    const int value = juce::jlimit (0, 127, controllerValue);
    const bool high = value >= 64;
    const float lowest = row.minimum, highest = row.maximum;

    switch (row.kind)
    {
        case Kind::toggle:
            if (mode == MidiMode::toggle)
                return TorVexelParameters::isOn (current) ? 0.0f : 1.0f;
            return high ? 1.0f : 0.0f;

        case Kind::choice:
        {
            // Counts both ends: a choice from 0 to 2 has 3 items.
            const int items = (int) (highest - lowest) + 1;
            if (mode == MidiMode::toggle)
            {
                const int item = TorVexelParameters::choiceIndex (current, items);
                return lowest + (float) ((item + 1) % items);
            }
            if (mode == MidiMode::latch)
                return high ? highest : lowest;
            // Splits 0-127 into equal zones. With 3 items, 42 gives 126 / 128 = 0, 43 gives 129 /
            // 128 = 1 and 127 gives 381 / 128 = 2.
            return lowest + (float) juce::jmin (items - 1, value * items / 128);
        }

        case Kind::number:
            break;
    }

    // A number resting between its ends goes to the far one: in a range of 0 to 10, 4 jumps to 10,
    // while 5 or more drops to 0.
    if (mode == MidiMode::toggle)
        return current >= 0.5f * (lowest + highest) ? lowest : highest;
    if (mode == MidiMode::latch)
        return high ? highest : lowest;

    // Steps are counted from the minimum, and the clamp catches a last step that would overshoot
    // the maximum. For 0 to 10 in steps of 0.5, value 64 gives about 5.04, which rounds to 5.0. A
    // step of zero or less becomes 1, which avoids dividing by zero.
    const float step = row.step > 0.0f ? row.step : 1.0f;
    const float exact = lowest + (highest - lowest) * (float) value / 127.0f;
    return juce::jlimit (lowest, highest, lowest + step * std::round ((exact - lowest) / step));
}

void MidiMap::resetControllerState() noexcept
{
    // Afterwards the next value of 64 or more counts as a press, even if that pedal was never
    // released. The array is not atomic, so this belongs on the thread that runs process.
    held.fill (false);
}

void MidiMap::process (const juce::MidiBuffer& midi, const std::array<std::atomic<float>*, numParameters>& raw) noexcept
{
    if (midi.isEmpty())
        return;

    // One copy serves the whole block, so an edit made meanwhile takes effect in the next one.
    // Only the first numWords entries are ever set or read.
    std::array<std::uint32_t, maxBindings> words;
    int numWords = 0;
    for (const auto& slot : slots)
        if (const auto word = slot.load (std::memory_order_acquire); word != 0)
            words[(size_t) numWords++] = word;

    const int receive = receiveChannel.load (std::memory_order_relaxed);
    const bool programsOn = programChanges.load (std::memory_order_relaxed);
    int numTouched = 0, program = -1;
    std::uint32_t messages = 0, superseded = 0;

    for (const auto metadata : midi)
    {
        // Counted before any filter, so messages on other channels and of other kinds show as
        // activity too.
        ++messages;
        if (metadata.numBytes < 2)
            continue;

        const int status = metadata.data[0];
        if (status < 0x80 || status >= 0xf0)
            continue;

        const int channel = (status & 0x0f) + 1;
        if (receive != omni && channel != receive)
            continue;

        if ((status & 0xf0) == 0xc0)
        {
            if (programsOn)
            {
                superseded += program >= 0 ? 1u : 0u;
                program = metadata.data[1] & 0x7f;
            }
            continue;
        }

        if ((status & 0xf0) != 0xb0 || metadata.numBytes < 3)
            continue;

        const int number = metadata.data[1] & 0x7f;
        const int value = metadata.data[2] & 0x7f;

        // The exchange takes the request only if it is still the word just read, so a cancel or a
        // new learn in between wins. The caught message still drives the bindings already in
        // place.
        if (auto request = learnRequest.load (std::memory_order_relaxed); request != 0 && learnable (number)
            && learnRequest.compare_exchange_strong (request, 0, std::memory_order_relaxed))
        {
            auto binding = MidiBinding::unpack (request);
            binding.channel = channel;
            binding.controller = number;
            if (! push ({ Action::Type::learnt, 0, binding.pack() }))
                learnRequest.store (request, std::memory_order_relaxed);   // the next control change tries again
        }

        // Keys run from 0 to 2047, 128 per channel; applyController splits them again. Controller
        // 20 on channel 3 is 2 * 128 + 20 = 276.
        const int key = (channel - 1) * 128 + number;
        if (blockValue[(size_t) key] < 0)
            touched[(size_t) numTouched++] = (std::uint16_t) key;
        else
            ++superseded;

        blockValue[(size_t) key] = (std::int16_t) value;
        // Presses and releases are crossings of 64, judged against held, which lasts from block to
        // block. From rest, 127, 0, 127 in one block gives two presses, one release and two
        // superseded values. The counts stop at 255 so that their bytes do not wrap to 0.
        const bool high = value >= 64;
        if (high && ! held[(size_t) key] && blockPresses[(size_t) key] < 255)
            ++blockPresses[(size_t) key];
        else if (! high && held[(size_t) key] && blockReleases[(size_t) key] < 255)
            ++blockReleases[(size_t) key];
        held[(size_t) key] = high;
    }

    // Visits just the touched keys and restores their block state, which spares clearing all 2048
    // entries. held is kept for the next block.
    for (int i = 0; i < numTouched; ++i)
    {
        const int key = touched[(size_t) i];
        applyController (key, words.data(), numWords, raw);
        blockValue[(size_t) key] = -1;
        blockPresses[(size_t) key] = 0;
        blockReleases[(size_t) key] = 0;
    }

    if (program >= 0)
        push ({ Action::Type::programChange, program, 0 });

    activity.fetch_add (messages, std::memory_order_relaxed);
    if (superseded > 0)
        dropped.fetch_add (superseded, std::memory_order_relaxed);
}

// Runs through the bindings in slot order, and several may match one controller. If two drive the
// same parameter, the second starts from the value the first has just stored.
void MidiMap::applyController (int key, const std::uint32_t* words, int numWords,
                               const std::array<std::atomic<float>*, numParameters>& raw) noexcept
{
    const int channel = key / 128 + 1;
    const int number = key % 128;
    const int value = blockValue[(size_t) key];
    const int presses = blockPresses[(size_t) key];
    const bool changed = presses + blockReleases[(size_t) key] > 0;

    for (int w = 0; w < numWords; ++w)
    {
        const auto binding = MidiBinding::unpack (words[w]);
        if (binding.controller != number || (binding.channel != 0 && binding.channel != channel))
            continue;

        const bool toggles = binding.mode == MidiMode::toggle;

        switch (binding.target.kind)
        {
            case MidiTarget::Kind::parameter:
            {
                auto* atom = raw[(size_t) binding.target.parameter];
                // A toggle moves on presses alone, so a release or a repeated high value leaves
                // the parameter as it is. Other modes write on every block in which the controller
                // sent something.
                if (atom == nullptr || (toggles && presses == 0))
                    break;

                const auto& row = table[(size_t) binding.target.parameter];
                float next = atom->load (std::memory_order_relaxed);
                // Every press counts: a switch pressed five times in a block ends up flipped.
                for (int press = 0; press < (toggles ? presses : 1); ++press)
                    next = parameterValueFor (row, binding.mode, value, next);

                atom->store (next, std::memory_order_relaxed);
                // Set after the value is stored, with release order, so that takeParameterMoves,
                // which acquires the flag, reads this value or a newer one.
                moved[(size_t) binding.target.parameter].store (true, std::memory_order_release);
                break;
            }

            case MidiTarget::Kind::tuner:
            case MidiTarget::Kind::cable:
            {
                const auto type = binding.target.kind == MidiTarget::Kind::tuner ? Action::Type::tuner : Action::Type::cable;
                // An even number of flips cancels out, so only an odd count sends one flip.
                if (toggles && presses % 2 == 1)
                    push ({ type, -1, words[w] });
                else if (! toggles && changed)
                    push ({ type, value >= 64 ? 1 : 0, words[w] });
                break;
            }

            case MidiTarget::Kind::nextPreset:
            case MidiTarget::Kind::previousPreset:
            {
                const auto type = binding.target.kind == MidiTarget::Kind::nextPreset ? Action::Type::nextPreset : Action::Type::previousPreset;
                // Repeated presses are separate actions here, as each moves one preset further;
                // seven presses in a block queue four.
                for (int press = 0; press < juce::jmin (presses, maxPressesPerBlock); ++press)
                    push ({ type, 0, words[w] });
                break;
            }

            case MidiTarget::Kind::none:
                break;
        }
    }
}
