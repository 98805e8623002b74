/*
 * Checks the displayed mains voltage, plate voltage and bias current for each variac step, and
 * that a reset returns them to the defaults.
 */
#include "engine/VoltageReadouts.h"

#include <gtest/gtest.h>

TEST (VoltageReadouts, FollowTheVariacStepAndTheBiasSetting)
{
    struct Case
    {
        int variacIndex;
        float bias;
        int ac, plate, current;
    };
    // Plate voltage is four times the mains. Current is 25 + 0.15 x bias with the fraction
    // dropped: bias 33 gives 29.95, shown as 29.
    const Case cases[] = { { 0, 0.0f, 90, 360, 25 },    { 1, 50.0f, 100, 400, 32 }, { 2, 33.0f, 110, 440, 29 },
                           { 3, 99.0f, 115, 460, 39 },  { 4, 100.0f, 120, 480, 40 }, { 4, 50.0f, 120, 480, 32 } };

    for (const auto& c : cases)
    {
        VoltageReadouts readouts;
        readouts.process ({ c.variacIndex, c.bias });
        EXPECT_EQ (readouts.acVoltage.load(), c.ac) << c.variacIndex;
        EXPECT_EQ (readouts.plateVoltage.load(), c.plate) << c.variacIndex;
        EXPECT_EQ (readouts.biasCurrent.load(), c.current) << c.bias;

        // Reset shows the default settings' readouts again: 120 V mains, 480 V plates, 32 mA.
        readouts.reset();
        EXPECT_EQ (readouts.acVoltage.load(), 120);
        EXPECT_EQ (readouts.plateVoltage.load(), 480);
        EXPECT_EQ (readouts.biasCurrent.load(), 32);
    }
}
