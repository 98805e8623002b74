/*
 * Keeps one line of text behind a spin lock, so that a reader on another thread gets a complete
 * copy; trimming happens before locking.
 */
#include "editor/AudioStatus.h"

namespace AudioStatus
{
namespace
{
juce::SpinLock lock;

juce::String& reasonText()
{
    static juce::String text;
    return text;
}
} // namespace

void setNoAudio (const juce::String& reason)
{
    const auto line = reason.upToFirstOccurrenceOf ("\n", false, false).trim();
    const juce::SpinLock::ScopedLockType scoped (lock);
    reasonText() = line;
}

juce::String noAudioReason()
{
    const juce::SpinLock::ScopedLockType scoped (lock);
    return reasonText();
}
} // namespace AudioStatus
