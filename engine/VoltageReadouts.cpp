/*
 * Turns the settings into three separately stored readouts, so a reader may briefly mix two
 * blocks.
 */
#include "engine/VoltageReadouts.h"

void VoltageReadouts::process (const Settings& settings) noexcept
{
    static constexpr int volts[] = { 90, 100, 110, 115, 120 };
    const int ac = volts[settings.variacIndex];

    acVoltage.store (ac, std::memory_order_relaxed);
    plateVoltage.store ((int) ((float) ac / 120.0f * 480.0f), std::memory_order_relaxed);
    // The cast truncates: 50 % gives 32.5, stored as 32.
    biasCurrent.store ((int) (settings.biasAdjust / 100.0f * 15.0f + 25.0f), std::memory_order_relaxed);
}

void VoltageReadouts::reset() noexcept
{
    // Gives 120, 480 and 32, the members' initial values.
    process ({});
}
