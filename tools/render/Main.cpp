// torvexel-render: renders an audio file through the TorVexel amplifier, offline.

#include "tools/render/Render.h"
#include "tools/render/RenderOptions.h"

#include "io/Utf8Check.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

#include <unistd.h>

#if TORVEXEL_FFTW_WISDOM
 #include <fftw3.h>
extern const char torvexelFftwWisdom[];
#endif

namespace
{
std::atomic<bool> interruptRequested { false };
static_assert (std::atomic<bool>::is_always_lock_free);

extern "C" void onInterrupt (int)
{
    interruptRequested.store (true, std::memory_order_relaxed);
}

// A signal ends the program promptly: the render stops at its next block and removes its
// temporary file; should anything ever keep it from getting there, this ends it a few seconds
// later all the same.
void startInterruptWatchdog()
{
    std::thread ([]
    {
        while (! interruptRequested.load (std::memory_order_relaxed))
            std::this_thread::sleep_for (std::chrono::milliseconds (50));

        std::this_thread::sleep_for (std::chrono::seconds (3));
        static const char message[] = "torvexel-render: interrupted\n";
        [[maybe_unused]] const auto written = ::write (STDERR_FILENO, message, sizeof (message) - 1);
        ::_exit (130);
    }).detach();
}

// The engine's diagnostic lines (routing, timing, autogain) are not for the user of this tool.
class DiscardingLogger final : public juce::Logger
{
    void logMessage (const juce::String&) override {}
};

void printError (const juce::String& message)
{
    std::fprintf (stderr, "torvexel-render: %s\n", message.toRawUTF8());
    std::fflush (stderr);
}

// Redraws one line on stderr, at most ten times a second.
class ProgressBar
{
public:
    void update (const RenderProgress& progress)
    {
        const bool finished = progress.framesDone >= progress.totalFrames;
        if (! finished && shown && progress.elapsedSeconds - lastDrawn < 0.1)
            return;

        lastDrawn = progress.elapsedSeconds;
        shown = true;
        std::fprintf (stderr, "\r%s", formatProgressLine (progress).toRawUTF8());
        std::fflush (stderr);
    }

    void finish()
    {
        if (shown)
        {
            std::fputs ("\n", stderr);
            std::fflush (stderr);
        }
        shown = false;
    }

private:
    bool shown = false;
    double lastDrawn = 0.0;
};

int run (int argc, char** argv)
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
    {
        // File names are taken as UTF-8 text; other bytes could not name the same file again.
        if (! isWellFormedUtf8 (argv[i], std::strlen (argv[i])))
        {
            printError ("argument " + juce::String (i) + " is not valid UTF-8 text; file names must be UTF-8");
            return RenderResult::badInput;
        }
        arguments.add (juce::String::fromUTF8 (argv[i]));
    }

    const auto parsed = parseRenderArguments (arguments);
    if (! parsed.ok)
    {
        printError (parsed.error);
        return RenderResult::badInput;
    }

    if (parsed.options.help)
    {
        std::fputs (renderUsage().toRawUTF8(), stdout);
        return RenderResult::success;
    }

    if (parsed.options.version)
    {
        std::fputs ("torvexel-render " JucePlugin_VersionString "\n", stdout);
        return RenderResult::success;
    }

    juce::ScopedJuceInitialiser_GUI juceRuntime;
    DiscardingLogger logger;
    juce::Logger::setCurrentLogger (&logger);

    ProgressBar bar;
    RenderProgressCallback progress;
    if (! parsed.options.quiet && isatty (STDERR_FILENO) == 1)
        progress = [&bar] (const RenderProgress& p) { bar.update (p); };

    const auto result = renderFile (parsed.options, progress, &interruptRequested);
    bar.finish();

    juce::Logger::setCurrentLogger (nullptr);

    if (result.exitCode != RenderResult::success)
    {
        printError (result.error);
        return result.exitCode;
    }

    if (parsed.options.json)
    {
        std::fprintf (stdout, "%s\n", renderSummaryToJson (result.summary).toRawUTF8());
        std::fflush (stdout);
    }

    return RenderResult::success;
}
} // namespace

int main (int argc, char** argv)
{
   #if TORVEXEL_FFTW_WISDOM
    // Before any thread starts: FFTW's planner is not safe against other threads. The transforms
    // the render plans at start are then looked up instead of searched for.
    fftwf_import_wisdom_from_string (torvexelFftwWisdom);
   #endif

    std::signal (SIGINT, onInterrupt);
    std::signal (SIGTERM, onInterrupt);
    // Past a file-size limit a write fails (and the render reports it) instead of killing the
    // program with a half-written temporary file left behind.
    std::signal (SIGXFSZ, SIG_IGN);
    startInterruptWatchdog();

    try
    {
        return run (argc, argv);
    }
    catch (const std::bad_alloc&)
    {
        printError ("out of memory");
    }
    catch (const std::exception& e)
    {
        printError (juce::String ("unexpected failure: ") + e.what());
    }
    catch (...)
    {
        printError ("unexpected failure");
    }

    juce::Logger::setCurrentLogger (nullptr);
    return RenderResult::failed;
}
