/*
 * Passes records through a ring indexed by two free-running counters: push advances only the write
 * counter and drain only the read counter, so neither side needs a lock.
 */
#include "engine/AudioThreadLog.h"

#include <cmath>

AudioThreadLog::AudioThreadLog()
{
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        startTimer (250);
}

AudioThreadLog::~AudioThreadLog()
{
    stopTimer();
}

void AudioThreadLog::push (const Record& record) noexcept
{
    const auto write = writeIndex.load (std::memory_order_relaxed);
    const auto read = readIndex.load (std::memory_order_acquire);

    // Unsigned subtraction survives wrap-around: write 3 minus read 4294967295 is 4 pending
    // records.
    if (write - read >= capacity)
    {
        dropped.fetch_add (1, std::memory_order_relaxed);
        return;
    }

    ring[write & (capacity - 1)] = record;
    // Released after the slot is filled, so a reader that sees the new index also sees the whole
    // record.
    writeIndex.store (write + 1, std::memory_order_release);
}

int AudioThreadLog::drain()
{
    int count = 0;
    auto read = readIndex.load (std::memory_order_relaxed);

    while (read != writeIndex.load (std::memory_order_acquire))
    {
        const auto record = ring[read & (capacity - 1)];
        // The record is already copied, so its slot is freed for push before the slower formatting
        // and logging.
        readIndex.store (++read, std::memory_order_release);
        juce::Logger::writeToLog (format (record));
        ++count;
    }

    return count;
}

juce::String AudioThreadLog::format (const Record& record)
{
    switch (record.kind)
    {
        case Kind::calibration:
            return "AUTOGAIN: Synthetic calibration - circuitGain=" + juce::String (record.value1, 2)
                 + ", compensation=" + juce::String (20.0f * std::log10 (record.value2), 1) + "dB";

        case Kind::routingHashChanged:
            return "AUTOGAIN: Routing hash changed! current=" + juce::String (record.int1)
                 + " last=" + juce::String (record.int2);
    }

    return {};
}
