/*
 * Loads the JACK library at run time and offers its clients' audio ports to JUCE as a device type
 * and its devices. Scanning lists client names, creating a device opens a JACK client and
 * registers ports, open() activates it and start() hands in the audio callback. JACK's threads
 * leave their news in atomics; an async update and a one-second timer on the message thread act on
 * it, so connecting ports and preparing the callback happen there. Wanted connections pass from a
 * snapshot to a candidate and then to a Memory shared between type and devices, from which a later
 * device restores them.
 */
#include "editor/JackAudioDevice.h"

#include <jack/jack.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <optional>
#include <thread>
#include <vector>

namespace JackAudioDevice
{
namespace
{
// The JACK library is loaded when first needed, as the framework does: the application starts
// (and shows that there is no audio) on a system without it.
struct Api
{
    // Each pointer takes its type from the declaration in jack.h. The operand of decltype is not
    // evaluated, so calls are type-checked without the program having to link against the library.
    decltype (&::jack_client_open) client_open = nullptr;
    decltype (&::jack_client_close) client_close = nullptr;
    decltype (&::jack_activate) activate = nullptr;
    decltype (&::jack_deactivate) deactivate = nullptr;
    decltype (&::jack_get_buffer_size) get_buffer_size = nullptr;
    decltype (&::jack_get_sample_rate) get_sample_rate = nullptr;
    decltype (&::jack_on_info_shutdown) on_info_shutdown = nullptr;
    decltype (&::jack_set_process_callback) set_process_callback = nullptr;
    decltype (&::jack_set_buffer_size_callback) set_buffer_size_callback = nullptr;
    decltype (&::jack_set_sample_rate_callback) set_sample_rate_callback = nullptr;
    decltype (&::jack_set_port_registration_callback) set_port_registration_callback = nullptr;
    decltype (&::jack_set_xrun_callback) set_xrun_callback = nullptr;
    decltype (&::jack_port_register) port_register = nullptr;
    decltype (&::jack_port_get_buffer) port_get_buffer = nullptr;
    decltype (&::jack_port_name) port_name = nullptr;
    decltype (&::jack_port_by_name) port_by_name = nullptr;
    decltype (&::jack_port_get_all_connections) port_get_all_connections = nullptr;
    decltype (&::jack_port_get_latency_range) port_get_latency_range = nullptr;
    decltype (&::jack_get_ports) get_ports = nullptr;
    decltype (&::jack_connect) connect = nullptr;
    decltype (&::jack_get_client_name) get_client_name = nullptr;
    decltype (&::jack_free) free = nullptr;
    decltype (&::jack_set_error_function) set_error_function = nullptr;
    decltype (&::jack_set_info_function) set_info_function = nullptr;

    // True once every function in the long chain below was found. Check it before calling through
    // the table: after a failed load some or all pointers are still null.
    bool loaded = false;

    Api()
    {
        // The handle is never closed, so the function pointers stay valid until the process ends.
        void* handle = dlopen ("libjack.so.0", RTLD_LAZY);
        if (handle == nullptr)
            handle = dlopen ("libjack.so", RTLD_LAZY);
        if (handle == nullptr)
            return;

        // Returns whether the symbol was found, so calls can be chained with &&. The reference
        // must be stripped from decltype (function), because the parameter is a reference and the
        // cast needs the plain pointer type.
        const auto load = [handle] (auto& function, const char* name)
        {
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (handle, name));
            return function != nullptr;
        };

        // The chain stops at the first missing symbol and leaves the later pointers null.
        loaded = load (client_open, "jack_client_open") && load (client_close, "jack_client_close")
              && load (activate, "jack_activate") && load (deactivate, "jack_deactivate")
              && load (get_buffer_size, "jack_get_buffer_size") && load (get_sample_rate, "jack_get_sample_rate")
              && load (on_info_shutdown, "jack_on_info_shutdown") && load (set_process_callback, "jack_set_process_callback")
              && load (set_buffer_size_callback, "jack_set_buffer_size_callback")
              && load (set_sample_rate_callback, "jack_set_sample_rate_callback")
              && load (set_port_registration_callback, "jack_set_port_registration_callback")
              && load (set_xrun_callback, "jack_set_xrun_callback") && load (port_register, "jack_port_register")
              && load (port_get_buffer, "jack_port_get_buffer") && load (port_name, "jack_port_name")
              && load (port_by_name, "jack_port_by_name") && load (port_get_all_connections, "jack_port_get_all_connections")
              && load (get_ports, "jack_get_ports") && load (connect, "jack_connect") && load (free, "jack_free")
              && load (get_client_name, "jack_get_client_name");
        // Left out of the chain, so a library without this function still counts as loaded;
        // latency() tests the pointer and reports 0 without it.
        load (port_get_latency_range, "jack_port_get_latency_range");

        // While the server is away the application asks for it every second: the library's
        // complaint that it is not there would fill the log.
        if (load (set_error_function, "jack_set_error_function"))
            set_error_function ([] (const char*) {});
        if (load (set_info_function, "jack_set_info_function"))
            set_info_function ([] (const char*) {});
    }
};

Api& api()
{
    // Built on the first call, and the language makes that safe across threads. A Device calls
    // api() in its constructor before it has a client, so the library is already loaded when the
    // audio thread gets here.
    static Api instance;
    return instance;
}

// A Device reads this once, in its constructor, and uses its own copy afterwards.
std::atomic<ClientHook*> clientHook { nullptr };

// A list of port names from the library, freed with it.
struct PortList
{
    // Takes over the array. Null is accepted, since jack_get_ports and the connection query return
    // null when there is nothing to list.
    explicit PortList (const char** namesIn) : names (namesIn) {}
    ~PortList()
    {
        if (names != nullptr)
            api().free (static_cast<void*> (names));
    }
    // A copy would free the same array twice.
    PortList (const PortList&) = delete;
    PortList& operator= (const PortList&) = delete;

    // Copies the names into strings, so the result stays usable after the list is freed. The loops
    // over PortList (...).toArray() rely on this: the temporary list may be gone before the first
    // pass of the loop.
    juce::StringArray toArray() const
    {
        juce::StringArray result;
        // The library ends the array with a null pointer; there is no separate count.
        for (auto** n = names; n != nullptr && *n != nullptr; ++n)
            result.add (juce::CharPointer_UTF8 (*n));
        return result;
    }

    const char** names;
};

// The audio ports of one client, as "client:port", with the given flag (JackPortIsOutput for the
// ports that feed our inputs).
juce::StringArray clientPorts (jack_client_t* client, const juce::String& clientName, unsigned long flags)
{
    // An empty client name gives no ports. That is the normal case for a device with just an input
    // or just an output side.
    juce::StringArray ports;
    if (client == nullptr || clientName.isEmpty())
        return ports;

    // The owner is compared here as plain text, not passed as the name pattern, because
    // jack_get_ports reads that pattern as a regular expression. For "system:capture_1" the owner
    // is "system".
    for (const auto& name : PortList (api().get_ports (client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags)).toArray())
        if (name.upToFirstOccurrenceOf (":", false, false) == clientName)
            ports.add (name);
    return ports;
}

// One connection of one of our ports: its short name and the other port's full name.
struct Connection
{
    // Ours is stored without the client name, as in "in_1" with "system:capture_1", so it still
    // fits when the server gives the next client another name.
    juce::String ours, theirs;
    bool operator== (const Connection& other) const { return ours == other.ours && theirs == other.theirs; }
};

// What the type remembers of the last device that ran, for the next one it opens.
struct Memory
{
    // The two names say which device the connections belong to. An unset optional means nothing is
    // remembered yet and the default connections apply; a set but empty list means there were
    // none, and none are made.
    juce::String inputName, outputName;
    std::optional<std::vector<Connection>> connections;
};

//==============================================================================================
class Device final : public juce::AudioIODevice,
                     private juce::AsyncUpdater,
                     private juce::Timer
{
public:
    // The client is opened and its ports registered here, not in open(). On failure client stays
    // null and lastError holds the reason, which open() then returns.
    Device (std::shared_ptr<Memory> memoryIn, const juce::String& clientName, const juce::String& inName, const juce::String& outName)
        : AudioIODevice (outName.isEmpty() ? inName : outName, "JACK"),
          inputName (inName), outputName (outName), memory (std::move (memoryIn))
    {
        auto& jack = api();
        if (! jack.loaded)
        {
            lastError = "The JACK library is not installed";
            return;
        }

        jack_status_t status {};
        // JackNoStartServer joins a running server but does not launch one. The server may alter a
        // name that is already taken, so later code asks get_client_name() for the real one.
        client = jack.client_open (clientName.toRawUTF8(), JackNoStartServer, &status);
        if (client == nullptr)
        {
            lastError = "No JACK server is running";
            return;
        }

        // JACK wants its callbacks set before the client is activated. They all get this as their
        // argument, so the client must be closed before the object is gone.
        jack.set_process_callback (client, processCallback, this);
        jack.set_buffer_size_callback (client, formatCallback, this);
        jack.set_sample_rate_callback (client, formatCallback, this);
        jack.set_port_registration_callback (client, registrationCallback, this);
        jack.set_xrun_callback (client, xrunCallback, this);
        jack.on_info_shutdown (client, shutdownCallback, this);

        // One port of ours for each port of the client chosen as input and as output.
        for (const auto& port : clientPorts (client, inputName, JackPortIsOutput))
            inputChannelNames.add (port.fromFirstOccurrenceOf (":", false, false));
        for (const auto& port : clientPorts (client, outputName, JackPortIsInput))
            outputChannelNames.add (port.fromFirstOccurrenceOf (":", false, false));

        // Port numbers start at 1 and indices at 0: channel index 0 is "in_1".
        for (int i = 0; i < inputChannelNames.size(); ++i)
            if (auto* port = jack.port_register (client, ("in_" + juce::String (i + 1)).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0))
                inputPorts.push_back (port);
        for (int i = 0; i < outputChannelNames.size(); ++i)
            if (auto* port = jack.port_register (client, ("out_" + juce::String (i + 1)).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0))
                outputPorts.push_back (port);

        // Sized once for all ports, so the audio thread does not allocate. Two inputs and two
        // outputs give 6 slots, and even without ports the arrays are not empty.
        const auto channels = inputPorts.size() + outputPorts.size() + 2;
        buffers.resize (channels, nullptr);
        pieces.resize (channels, nullptr);

        currentSize = (int) jack.get_buffer_size (client);
        currentRate = (double) jack.get_sample_rate (client);
        serverSize.store (currentSize);
        serverRate.store (currentRate);

        // Kept for the life of the device, so the hook that hears clientOpened() also hears
        // clientClosing(), even if another hook was set meanwhile. It is told before activation,
        // when the process callback is not yet running.
        hook = clientHook.load();
        if (hook != nullptr)
            hook->clientOpened (client);
    }

    ~Device() override
    {
        // Stops the callback and timer and deactivates a live client before the hook and the
        // client are dealt with.
        close();
        // An update posted by a notification but not yet delivered must not reach the device while
        // it is being destroyed.
        cancelPendingUpdate();
        if (client != nullptr)
        {
            if (hook != nullptr)
                hook->clientClosing (client);
            // Also after the server went away: the client is closed here, off JACK's threads, as
            // the library asks, which frees it and lets the next one talk to a new server.
            api().client_close (client);
        }
    }

    juce::StringArray getOutputChannelNames() override { return outputChannelNames; }
    juce::StringArray getInputChannelNames() override { return inputChannelNames; }
    // The server sets the rate and the block size, so there is one choice of each.
    juce::Array<double> getAvailableSampleRates() override { return { serverRate.load() }; }
    juce::Array<int> getAvailableBufferSizes() override { return { serverSize.load() }; }
    int getDefaultBufferSize() override { return serverSize.load(); }
    // The size the device last took over on the message thread. It can trail serverSize until
    // handleAsyncUpdate() has prepared the callback again.
    int getCurrentBufferSizeSamples() override { return currentSize; }
    double getCurrentSampleRate() override { return currentRate; }
    int getCurrentBitDepth() override { return 32; }
    int getXRunCount() const noexcept override { return xruns.load(); }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    bool isOpen() override { return active && ! serverGone.load(); }
    bool isPlaying() override { return callback.load() != nullptr && ! serverGone.load(); }

    juce::String getLastError() override
    {
        // One short line for the page; the server's own words go to the log when it closes.
        return serverGone.load() ? juce::String ("The JACK server stopped") : lastError;
    }

    int getOutputLatencyInSamples() override { return latency (outputPorts, JackPlaybackLatency); }
    int getInputLatencyInSamples() override { return latency (inputPorts, JackCaptureLatency); }

    // The requested rate and buffer size are ignored, as the server dictates both. An empty string
    // means success. The client outlives close(), so the same device can be opened again.
    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double, int) override
    {
        if (client == nullptr || serverGone.load())
            return getLastError();

        close();
        lastError.clear();

        activeInputs = inputChannels;
        // Clears requested channels that have no port. With 2 ports and bits 0 to 3 requested, the
        // highest bit is 3, so 4 bits from bit 2 on are cleared and bits 0 and 1 remain. With no
        // bits set, the highest bit is -1 and the range is empty.
        activeInputs.setRange ((int) inputPorts.size(), juce::jmax (0, activeInputs.getHighestBit() + 1), false);
        activeOutputs = outputChannels;
        activeOutputs.setRange ((int) outputPorts.size(), juce::jmax (0, activeOutputs.getHighestBit() + 1), false);
        // The audio thread reads these two lists without a lock. They are rebuilt here because
        // close() has deactivated the client and activate() comes later.
        activeInputPorts.clear();
        activeOutputPorts.clear();
        for (int i = 0; i < (int) inputPorts.size(); ++i)
            if (activeInputs[i])
                activeInputPorts.push_back (inputPorts[(size_t) i]);
        for (int i = 0; i < (int) outputPorts.size(); ++i)
            if (activeOutputs[i])
                activeOutputPorts.push_back (outputPorts[(size_t) i]);

        // From here process() runs, but with no callback set it writes silence until start().
        if (api().activate (client) != 0)
            return lastError = "The JACK server did not start the application's client";
        active = true;

        // The server may have changed its format while the client was inactive.
        currentSize = serverSize.load();
        // Nothing has to be prepared here: start() reads the format again before it prepares the
        // callback.
        currentRate = serverRate.load();

        // The first look is taken at the first tick: connections just asked for show in the
        // client's copy of the graph only after the server's next cycles.
        makeConnections();
        candidate.reset();
        // With no candidate yet, the tick after one second just takes a look; the tick after two
        // seconds is the first that can store one.
        startTimer (1000);
        return {};
    }

    void close() override
    {
        // The callback is taken out first, while the client is still active, so it ends with a
        // complete block and an ordinary audioDeviceStopped().
        stop();
        stopTimer();
        if (serverGone.load() && ! goneLogged)
        {
            goneLogged = true;
            juce::Logger::writeToLog ("TorVexel: the JACK server said: " + juce::String (juce::CharPointer_UTF8 (goneReason.data())));
        }
        // A client whose server is gone is not deactivated; the destructor still closes it.
        if (active && ! serverGone.load())
            api().deactivate (client);
        active = false;
        // Only the working lists are dropped. What a second tick has confirmed stays in memory for
        // the next open().
        pending.clear();
        candidate.reset();
    }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        // Passing the callback that is already running changes nothing. handleAsyncUpdate() has to
        // call stop() first for this reason.
        if (! active || serverGone.load() || newCallback == nullptr || newCallback == callback.load())
            return;

        stop();
        currentSize = serverSize.load();
        currentRate = serverRate.load();
        // At least 1, because process() advances by this amount and a step of 0 would never reach
        // the end of the block.
        preparedSize.store (juce::jmax (1, currentSize));
        newCallback->audioDeviceAboutToStart (this);
        // Set last: once the pointer is visible the audio thread may call it, so preparedSize and
        // audioDeviceAboutToStart() must be done by then.
        callback.store (newCallback);
    }

    void stop() override
    {
        // Works together with process(), which raises busy before it reads callback. Once the
        // pointer is null, a block either sees null or has already raised busy and is waited for
        // below.
        auto* old = callback.exchange (nullptr);
        // The audio thread finishes the block it is in; a server that died mid-block leaves no
        // block to wait for.
        for (int spins = 0; busy.load() && spins < 200000; ++spins)
            std::this_thread::yield();
        // Comes after the wait, so the callback is not told it has stopped in the middle of a
        // block. A second stop() finds null and does nothing.
        if (old != nullptr)
            old->audioDeviceStopped();
    }

    // Names of the chosen JACK clients, empty for a side that was not chosen. The type reads them
    // to find this device in its lists.
    const juce::String inputName, outputName;

private:
    //==========================================================================================
    // The audio thread.
    static int processCallback (jack_nframes_t numFrames, void* arg)
    {
        static_cast<Device*> (arg)->process ((int) numFrames);
        // A nonzero result would tell JACK that the client failed, and it would drop out of
        // processing.
        return 0;
    }

    void process (int numFrames) noexcept
    {
        // Must come before callback is read, otherwise stop() could miss a block that already
        // holds the old pointer.
        busy.store (true);
        auto& jack = api();
        const auto numIns = activeInputPorts.size(), numOuts = activeOutputPorts.size();
        // One array serves both directions: with 2 active inputs and 1 active output, the inputs
        // use slots 0 and 1 and the output slot 2.
        float** ins = buffers.data();
        float** outs = buffers.data() + numIns;

        // JACK may hand out other buffers in the next cycle, so the addresses are fetched anew
        // each time.
        for (size_t i = 0; i < numIns; ++i)
            ins[i] = static_cast<float*> (jack.port_get_buffer (activeInputPorts[i], (jack_nframes_t) numFrames));
        for (size_t i = 0; i < numOuts; ++i)
            outs[i] = static_cast<float*> (jack.port_get_buffer (activeOutputPorts[i], (jack_nframes_t) numFrames));

        // Called before the callback is looked up, so the hook also runs in cycles that just write
        // silence.
        if (hook != nullptr)
            hook->process ((jack_nframes_t) numFrames);

        // Loaded once, so the whole block goes to the same callback even if stop() clears the
        // pointer meanwhile.
        if (auto* cb = callback.load())
        {
            // A block longer than the callback was prepared for (the server's new buffer size,
            // before the message thread prepared it again) goes in pieces of the prepared size.
            const int piece = preparedSize.load();
            // These pointers move on with each piece, while ins and outs keep the start of the
            // block. For 1000 frames and a prepared size of 256 the offsets are 0, 256, 512 and
            // 768, and the last piece has 232 frames.
            float** inPieces = pieces.data();
            float** outPieces = pieces.data() + numIns;
            for (int offset = 0; offset < numFrames; offset += piece)
            {
                for (size_t i = 0; i < numIns; ++i)
                    inPieces[i] = ins[i] + offset;
                for (size_t i = 0; i < numOuts; ++i)
                    outPieces[i] = outs[i] + offset;
                cb->audioDeviceIOCallbackWithContext (inPieces, (int) numIns, outPieces, (int) numOuts,
                                                      juce::jmin (piece, numFrames - offset), {});
            }
        }
        else
        {
            // JACK does not clear output buffers, so leaving them alone could play old data.
            for (size_t i = 0; i < numOuts; ++i)
                std::fill (outs[i], outs[i] + numFrames, 0.0f);
        }
        // Last, because stop() may return as soon as this is false, and the callback's owner may
        // then delete it.
        busy.store (false);
    }

    //==========================================================================================
    // JACK's notification threads: nothing here touches the client or waits.
    static int formatCallback (jack_nframes_t, void* arg)
    {
        // Serves both size and rate changes. It ignores the passed value and asks for both, so it
        // need not know which one changed.
        auto* device = static_cast<Device*> (arg);
        device->serverSize.store ((int) api().get_buffer_size (device->client));
        device->serverRate.store ((double) api().get_sample_rate (device->client));
        // Raised after both values are stored, so whoever sees the flag also sees the new format.
        device->formatChanged.store (true);
        device->triggerAsyncUpdate();
        return 0;
    }

    static void registrationCallback (jack_port_id_t, int registered, void* arg)
    {
        // Ports that disappear are left to the timer, which looks up the remembered ones each
        // second.
        if (registered != 0)
        {
            static_cast<Device*> (arg)->portsAppeared.store (true);
            static_cast<Device*> (arg)->triggerAsyncUpdate();
        }
    }

    static int xrunCallback (void* arg)
    {
        // Counts over the life of the device; open() and start() do not reset it.
        static_cast<Device*> (arg)->xruns.fetch_add (1);
        return 0;
    }

    // May come from the audio thread: copies the reason into a buffer of its own, then raises
    // the flag the message thread reads.
    static void shutdownCallback (jack_status_t, const char* reason, void* arg)
    {
        auto* device = static_cast<Device*> (arg);
        if (reason != nullptr)
        {
            // Copies at most 255 of the 256 bytes. strncpy adds no terminator when the text is
            // longer, so the last byte is set by hand.
            std::strncpy (device->goneReason.data(), reason, device->goneReason.size() - 1);
            device->goneReason.back() = '\0';
        }
        // Stored after the text, so a thread that reads true can also read the complete reason.
        device->serverGone.store (true);
    }

    //==========================================================================================
    // The message thread.
    void handleAsyncUpdate() override
    {
        if (! active || serverGone.load())
            return;

        // A new buffer size or rate: the callback is prepared again for it, as at a start.
        if (formatChanged.exchange (false) && (serverSize.load() != currentSize || serverRate.load() != currentRate))
        {
            // Without a callback there is nothing to prepare; the next start() picks up the new
            // format itself.
            if (auto* cb = callback.load())
            {
                juce::Logger::writeToLog ("TorVexel: JACK now runs at " + juce::String (serverRate.load()) + " Hz, "
                                          + juce::String (serverSize.load()) + " samples a block");
                stop();
                start (cb);
            }
        }

        // Several ports registered before this update runs share one flag and are handled in one
        // pass.
        if (portsAppeared.exchange (false))
            connectPending();
    }

    // The connections are remembered once a second: a look taken now is kept a second later if
    // the server is still there then (a server that shuts down first takes the ports of its
    // other clients away, and those disconnections are not what the player made).
    void timerCallback() override
    {
        if (! active || serverGone.load())
            return;

        // Holds the look from the previous tick. Reaching this point means the server has not been
        // reported gone since, so that look can be kept.
        if (candidate.has_value())
        {
            // Limits the log to real changes. The comparison works because snapshot() sorts its
            // result.
            if (memory->connections != candidate || memory->inputName != inputName || memory->outputName != outputName)
            {
                juce::StringArray list;
                for (const auto& c : *candidate)
                    list.add (c.ours + (isOurInput (c.ours) ? " from " : " to ") + c.theirs);
                juce::Logger::writeToLog ("TorVexel: JACK connections kept: " + (list.isEmpty() ? juce::String ("none") : list.joinIntoString (", ")));
            }
            memory->inputName = inputName;
            memory->outputName = outputName;
            memory->connections = std::move (candidate);
        }

        // A connection whose other port went away (its client ended or restarted) is still
        // wanted: it waits for the port to come back. One the player undid, with both ports
        // still there, is forgotten.
        if (memory->connections.has_value() && memory->inputName == inputName && memory->outputName == outputName)
        {
            auto& jack = api();
            // Joining pending here, before the snapshot below, is what keeps such a connection
            // remembered: snapshot() adds the pending entries to those it finds. The search
            // prevents a second entry on every tick.
            for (const auto& c : *memory->connections)
                if (jack.port_by_name (client, c.theirs.toRawUTF8()) == nullptr
                    && std::find (pending.begin(), pending.end(), c) == pending.end())
                    pending.push_back (c);
            // The oldest give way: clients that never come back must not pile up.
            if (pending.size() > maxPending)
                pending.erase (pending.begin(), pending.begin() + (std::ptrdiff_t) (pending.size() - maxPending));
        }
        // Besides newly found ports, this retries connections that the server refused earlier
        // although their port exists.
        connectPending();
        // Taken last, so it includes what was just connected and what still waits.
        candidate = snapshot();
    }

    // Lists the wanted connections: those that exist now on the audio ports and the hook's inputs,
    // plus the pending ones, without duplicates.
    std::vector<Connection> snapshot() const
    {
        auto& jack = api();
        std::vector<Connection> result;
        const auto add = [&] (jack_port_t* port)
        {
            // The library gives "client:port"; just the part after the first colon is kept.
            const juce::String full (juce::CharPointer_UTF8 (jack.port_name (port)));
            const auto ours = full.fromFirstOccurrenceOf (":", false, false);
            for (const auto& theirs : PortList (jack.port_get_all_connections (client, port)).toArray())
                result.push_back ({ ours, theirs });
        };
        for (auto* port : inputPorts)
            add (port);
        for (auto* port : outputPorts)
            add (port);
        if (hook != nullptr)
        {
            // The hook gives short names, so each port is looked up by its full name under the
            // name the server gave this client. A name without a port is skipped.
            const auto prefix = juce::String (juce::CharPointer_UTF8 (jack.get_client_name (client))) + ":";
            for (const auto& portShortName : hook->inputPortNames())
                if (auto* port = jack.port_by_name (client, (prefix + portShortName).toRawUTF8()))
                    add (port);
        }
        // Those still waiting for their other port are wanted as much as the ones made.
        for (const auto& c : pending)
            if (std::find (result.begin(), result.end(), c) == result.end())
                result.push_back (c);
        // The library's order may vary; a fixed one lets two looks with the same connections
        // compare equal.
        std::sort (result.begin(), result.end(), [] (const Connection& a, const Connection& b)
        {
            return a.ours != b.ours ? a.ours < b.ours : a.theirs < b.theirs;
        });
        return result;
    }

    void makeConnections()
    {
        pending.clear();
        // Memory counts only for the same pair of devices; otherwise the default connections below
        // are used.
        if (memory->connections.has_value() && memory->inputName == inputName && memory->outputName == outputName)
        {
            // Entries whose other port is absent stay in pending and are made when that port
            // registers.
            pending = *memory->connections;
            connectPending();
            return;
        }

        // A first start (or another device chosen): our ports to the chosen client's, in order.
        for (int i = 0; i < (int) inputPorts.size(); ++i)
            if (activeInputs[i])
                pending.push_back ({ "in_" + juce::String (i + 1), inputName + ":" + inputChannelNames[i] });
        for (int i = 0; i < (int) outputPorts.size(); ++i)
            if (activeOutputs[i])
                pending.push_back ({ "out_" + juce::String (i + 1), outputName + ":" + outputChannelNames[i] });
        connectPending();
        // A physical port that is not there now is not waited for.
        pending.clear();
    }

    // Makes the wanted connections whose other port exists; those made leave the list.
    void connectPending()
    {
        auto& jack = api();
        const auto prefix = juce::String (juce::CharPointer_UTF8 (jack.get_client_name (client))) + ":";
        pending.erase (std::remove_if (pending.begin(), pending.end(), [&] (const Connection& c)
        {
            // Returning false keeps the entry in the list for a later try.
            if (jack.port_by_name (client, c.theirs.toRawUTF8()) == nullptr)
                return false;
            const auto ours = prefix + c.ours;
            const bool ourInput = isOurInput (c.ours);
            // jack_connect() takes the source first. For "in_1" the other port is the source; for
            // "out_1" ours is.
            const auto result = ourInput ? jack.connect (client, c.theirs.toRawUTF8(), ours.toRawUTF8())
                                         : jack.connect (client, ours.toRawUTF8(), c.theirs.toRawUTF8());
            // EEXIST means the two are already connected, which is as good as made. After another
            // error the entry stays and the next tick tries again.
            return result == 0 || result == EEXIST;
        }), pending.end());
    }

    bool isOurInput (const juce::String& shortName) const
    {
        // The hook's ports need not begin with "in_", so its own list is asked too. A wrong answer
        // would swap source and destination in connectPending().
        return shortName.startsWith ("in_") || (hook != nullptr && hook->inputPortNames().contains (shortName));
    }

    int latency (const std::vector<jack_port_t*>& ports, jack_latency_callback_mode_t mode) const
    {
        if (api().port_get_latency_range == nullptr || serverGone.load())
            return 0;
        // The slowest port decides: maxima of 256 and 512 frames give 512. Without ports the
        // result is 0.
        jack_nframes_t most = 0;
        for (auto* port : ports)
        {
            jack_latency_range_t range {};
            api().port_get_latency_range (port, mode, &range);
            most = juce::jmax (most, range.max);
        }
        return (int) most;
    }

    // Null if the constructor failed. It stays set after the server goes away, so that the
    // destructor can close it; check serverGone before using it.
    jack_client_t* client = nullptr;
    // Not owned: it has to outlive the device, whose destructor still calls it.
    ClientHook* hook = nullptr;
    // Shared with the type and its other devices, so it survives this one.
    std::shared_ptr<Memory> memory;
    juce::String lastError;
    juce::StringArray inputChannelNames, outputChannelNames;
    std::vector<jack_port_t*> inputPorts, outputPorts, activeInputPorts, activeOutputPorts;
    juce::BigInteger activeInputs, activeOutputs;
    // Channel pointers for process(): buffers holds the block starts, pieces the current position
    // within the block.
    std::vector<float*> buffers, pieces;
    bool active = false, goneLogged = false;
    // The format in use, kept apart from serverSize and serverRate so that handleAsyncUpdate() can
    // tell whether it really changed.
    int currentSize = 0;
    double currentRate = 0.0;

    // When pending holds 70 entries, the first 6 are dropped, which are the oldest.
    static constexpr size_t maxPending = 64;
    std::vector<Connection> pending;
    // The latest look, not yet confirmed. It is unset until the first tick after open().
    std::optional<std::vector<Connection>> candidate;

    std::atomic<juce::AudioIODeviceCallback*> callback { nullptr };
    // True while process() is inside a block; stop() waits on it.
    std::atomic<bool> busy { false };
    std::atomic<int> preparedSize { 1 };
    std::atomic<int> serverSize { 0 };
    std::atomic<double> serverRate { 0.0 };
    // Set by JACK's threads. The first two are cleared when the message thread handles them;
    // serverGone is not reset, so a new server needs a new device.
    std::atomic<bool> formatChanged { false }, portsAppeared { false }, serverGone { false };
    std::atomic<int> xruns { 0 };
    std::array<char, 256> goneReason {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Device)
};

//==============================================================================================
class Type final : public juce::AudioIODeviceType
{
public:
    explicit Type (const juce::String& clientNameIn) : AudioIODeviceType ("JACK"), clientName (clientNameIn) {}

    // Opens a short-lived client to read the port list. Without the library or a server both lists
    // end up empty, and createDevice() then returns null.
    void scanForDevices() override
    {
        inputNames.clear();
        outputNames.clear();
        auto& jack = api();
        if (! jack.loaded)
            return;

        jack_status_t status {};
        auto* client = jack.client_open ((clientName + "-scan").toRawUTF8(), JackNoStartServer, &status);
        if (client == nullptr)
            return;

        const auto clientsWith = [&] (unsigned long flags)
        {
            juce::StringArray names;
            // Each client is listed once, however many ports it has. The application's own name is
            // left out, so it is not offered as its own device.
            for (const auto& port : PortList (jack.get_ports (client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags)).toArray())
                if (const auto owner = port.upToFirstOccurrenceOf (":", false, false); owner != clientName)
                    names.addIfNotAlreadyThere (owner);
            return names;
        };
        // Directions are crossed: a client whose ports give out sound is an input device for us.
        inputNames = clientsWith (JackPortIsOutput);
        outputNames = clientsWith (JackPortIsInput);
        jack.client_close (client);
    }

    juce::StringArray getDeviceNames (bool wantInputNames) const override { return wantInputNames ? inputNames : outputNames; }

    int getDefaultDeviceIndex (bool forInput) const override
    {
        // Prefers "system", the usual name for the sound card's ports. If it is absent, indexOf()
        // gives -1 and the first entry is used; an empty list also gives 0.
        return juce::jmax (0, (forInput ? inputNames : outputNames).indexOf ("system"));
    }

    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        // A device of another type has no such names and gives -1, as does a client missing from
        // the last scan.
        if (auto* d = dynamic_cast<Device*> (device))
            return asInput ? inputNames.indexOf (d->inputName) : outputNames.indexOf (d->outputName);
        return -1;
    }

    bool hasSeparateInputsAndOutputs() const override { return true; }

    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override
    {
        // One known name is enough. The unknown side is passed as an empty name, for which the
        // device registers no ports. The caller owns the result.
        if (inputNames.contains (inputDeviceName) || outputNames.contains (outputDeviceName))
            return new Device (memory, clientName, inputNames.contains (inputDeviceName) ? inputDeviceName : juce::String(),
                               outputNames.contains (outputDeviceName) ? outputDeviceName : juce::String());
        return nullptr;
    }

private:
    const juce::String clientName;
    juce::StringArray inputNames, outputNames;
    // Lives as long as the type, so a device created after a server restart finds what the
    // previous one stored.
    std::shared_ptr<Memory> memory = std::make_shared<Memory>();
};
} // namespace

void setClientHook (ClientHook* hook)
{
    clientHook.store (hook);
}

std::unique_ptr<juce::AudioIODeviceType> createType (const juce::String& clientName)
{
    return std::make_unique<Type> (clientName);
}

void replaceFrameworkType (juce::AudioDeviceManager& manager, const juce::String& clientName)
{
    // Collected first and removed afterwards, because removing a type changes the list being
    // walked.
    juce::Array<juce::AudioIODeviceType*> theirs;
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() == "JACK" && dynamic_cast<Type*> (type) == nullptr)
            theirs.add (type);
    for (auto* type : theirs)
        manager.removeAudioDeviceType (type);

    auto ours = createType (clientName);
    // createDevice() accepts only names found by a scan, so the lists are filled before the
    // manager gets the type.
    ours->scanForDevices();
    manager.addAudioDeviceType (std::move (ours));
}
} // namespace JackAudioDevice
