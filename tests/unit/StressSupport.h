#pragma once

// Small helpers shared by the long-running randomised tests (thread stress, random automation).

#include <juce_core/juce_core.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <random>

namespace testing_support
{
// A whole number from the environment, or the fallback when the variable is unset or not a
// number.
inline long long environmentNumber (const char* name, long long fallback)
{
    const char* text = std::getenv (name);
    if (text == nullptr || *text == 0)
        return fallback;

    char* end = nullptr;
    const long long value = std::strtoll (text, &end, 10);
    return end != nullptr && *end == 0 ? value : fallback;
}

inline double environmentSeconds (const char* name, double fallback)
{
    const char* text = std::getenv (name);
    if (text == nullptr || *text == 0)
        return fallback;

    char* end = nullptr;
    const double value = std::strtod (text, &end);
    return end != nullptr && *end == 0 && std::isfinite (value) && value > 0.0 ? value : fallback;
}

// Swallows the log lines of a long run (every cable writes one) from any thread, counting them.
class QuietLogger : public juce::Logger
{
public:
    QuietLogger() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~QuietLogger() override { juce::Logger::setCurrentLogger (previous); }

    void logMessage (const juce::String&) override { lines.fetch_add (1, std::memory_order_relaxed); }

    std::atomic<long> lines { 0 };

private:
    juce::Logger* previous;
};

// Block sizes spread evenly on a log scale from 1 to the maximum, so that tiny blocks are as
// common as large ones, with both ends drawn on purpose now and then.
inline int randomBlockSize (std::mt19937& rng, int maximum)
{
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    const double u = unit (rng);
    if (u < 0.04)
        return 1;
    if (u < 0.08)
        return maximum;

    const double n = std::exp (unit (rng) * std::log ((double) maximum + 1.0));
    return juce::jlimit (1, maximum, (int) n);
}
} // namespace testing_support
