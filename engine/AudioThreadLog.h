#pragma once

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>

// Diagnostic lines that originate on the audio thread. The audio thread never formats text or
// calls the logger: it pushes a small record into a fixed single-producer/single-consumer ring,
// and the message thread turns the records into log lines (on a timer, or when asked).
class AudioThreadLog : private juce::Timer
{
public:
    enum class Kind : std::uint8_t
    {
        calibration,        // value1 = circuit gain, value2 = compensation (linear)
        routingHashChanged  // int1 = current hash, int2 = last hash
    };

    struct Record
    {
        Kind kind = Kind::calibration;
        float value1 = 0.0f, value2 = 0.0f;
        int int1 = 0, int2 = 0;
    };

    AudioThreadLog();
    ~AudioThreadLog() override;

    // Audio thread: wait-free; a record that finds the ring full is dropped and counted.
    void push (const Record& record) noexcept;

    // Message thread: writes every pending record to the framework logger; returns how many.
    int drain();

    // The text of a record, exactly as it is written to the log.
    static juce::String format (const Record& record);

    std::uint32_t getNumDropped() const noexcept { return dropped.load (std::memory_order_relaxed); }

private:
    void timerCallback() override { drain(); }

    static constexpr std::uint32_t capacity = 64; // a power of two
    std::array<Record, capacity> ring {};
    std::atomic<std::uint32_t> writeIndex { 0 }, readIndex { 0 }, dropped { 0 };
};
