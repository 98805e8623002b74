#pragma once

#include <atomic>

// The power panel's readouts: the mains voltage the variac gives, the output tubes' plate voltage
// and their bias current, worked out from the settings once a block on the audio thread and read
// by the editor from any thread.
class VoltageReadouts
{
public:
    struct Settings
    {
        int variacIndex = 4;        // 0-4: 90, 100, 110, 115 or 120 V
        float biasAdjust = 50.0f;   // 0-100 %
    };

    void process (const Settings& settings) noexcept;
    // Back to the readouts of the default settings.
    void reset() noexcept;

    std::atomic<int> acVoltage { 120 }, plateVoltage { 480 }, biasCurrent { 32 };
};
