-- Drives Ardour without its window (ardour7-lua) for the plug-in render and MIDI tests, on the dummy
-- audio backend at 48 kHz. Lines starting with "@" are results for the calling script.
--
--   create DIR NAME KIND PLUGIN [ID=VALUE...]
--       a new session with one mono track "DI" (stereo out) and the plug-in on it, KIND being
--       LV2 or VST3 and PLUGIN its URI or name (KIND "none": no plug-in, the track alone). Parameters are set as a user's generic controls
--       set them: LV2 ones by their property (ID is the parameter ID, VALUE the plain value),
--       VST3 ones by their label (ID matches the label without spaces or case, VALUE is the
--       normalised value). Prints the plug-in's I/O and latency, then saves and closes.
--   render DIR NAME PRESET OUT_DIR FRAMES FILE [none]
--       opens the session, prints the plug-in's I/O, latency and control values (none: the
--       track has no plug-in), and exports
--       the session's first FRAMES samples to OUT_DIR/FILE.wav with the export preset PRESET
--       (its id). One export per run: Ardour 7's export from Lua is not safe to repeat in one
--       process.
--   create-midi DIR NAME KIND PLUGIN [ID=VALUE...]
--       a new session where the plug-in takes MIDI as well as the DI: an audio track "Take" (mono,
--       for the DI take) and a MIDI track "Pedal" (for a region with the player's control
--       changes) both play into a bus "DI" (one audio and one MIDI input, stereo out) that has
--       the plug-in on it (KIND and PLUGIN as for create, not "none"). Parameters as for create.
--       Prints what feeds the bus, the length of the engine's cycles, the plug-in's I/O, latency
--       and MIDI inputs, then saves and closes. The render mode exports it, the bus standing for
--       the track (a bus has nothing to bounce).
--   bounce DIR NAME FRAMES LABEL
--       opens the session, lets the engine run a second's worth of cycles (the track's fader
--       fades in after a load) and bounces the track's first FRAMES samples with processing;
--       prints the path of each channel's file

io.stdout:setvbuf("line")
local mode = arg[1]

local function fail(message)
	print("@error " .. message)
	os.exit(1)
end

-- Closes the session once Lua holds none of its objects. Ardour's objects that Lua refers to
-- (tracks, processors, an export) are freed when the garbage collector takes them; one taken
-- after close_session() would be torn down against the freed session, writing into memory that
-- is no longer its own (a heap corruption that aborts Ardour later, seen with memcheck as reads
-- of the freed session from ~IO and ~Stripable). The callers drop their references first.
local function close()
	collectgarbage("collect")
	collectgarbage("collect")
	close_session()
end

local function start_engine()
	local backend = AudioEngine:set_backend("None (Dummy)", "", "")
	if not backend or backend:isnil() then fail("the dummy audio backend is missing") end
	AudioEngine:set_sample_rate(48000)
	if AudioEngine:start(false) ~= 0 then fail("the audio engine did not start") end
end

-- Waits until the engine has run this many samples' worth of cycles from now.
local function run_cycles(samples)
	local start = AudioEngine:processed_samples()
	while AudioEngine:processed_samples() - start < samples do
		ARDOUR.LuaAPI.usleep(10000)
	end
end

local function the_plugin(session)
	local route = session:route_by_name("DI")
	if route:isnil() then fail("no track or bus DI in the session") end
	local proc = route:nth_plugin(0)
	if proc:isnil() then fail("the track has no plug-in") end
	return proc
end

-- The plug-in's input controls as {n, label}: n counts the controls, as LuaAPI's
-- get/set_processor_param take it.
local function controls(proc)
	local plugin = proc:to_insert():plugin(0)
	local list = {}
	local n = 0
	while true do
		local port, refs = plugin:nth_parameter(n, true)
		if not refs[2] then break end
		if plugin:parameter_is_input(port) then
			list[#list + 1] = { n = n, label = plugin:parameter_label(port) }
		end
		n = n + 1
	end
	return list
end

local function print_controls(proc)
	for _, c in ipairs(controls(proc)) do
		print(string.format("@param %s=%s", c.label, tostring((ARDOUR.LuaAPI.get_processor_param(proc, c.n, true)))))
	end
end

local function print_io(proc)
	local insert = proc:to_insert()
	print(string.format("@io %d %d", insert:natural_input_streams():n_audio(), insert:natural_output_streams():n_audio()))
	print(string.format("@latency %d", proc:signal_latency()))
end

local function set_control(proc, id, value)
	for _, c in ipairs(controls(proc)) do
		if c.label:gsub("%s", ""):lower() == id:lower() then
			if not ARDOUR.LuaAPI.set_processor_param(proc, c.n, value) then fail("could not set " .. id) end
			return
		end
	end
	fail("the plug-in has no control labelled like " .. id)
end

-- LV2 parameters that are patch properties rather than control ports: Ardour keeps a control
-- for each, keyed by the property's URID. The saved session names each property with its URID
-- (valid within this process).
local function set_property(session, proc, uri, id, value)
	local file = session:path() .. "/" .. session:name() .. ".ardour"
	local xml = ARDOUR.LuaAPI.file_get_contents(file)
	local pattern = '<Controllable name="property%-' .. uri:gsub("%p", "%%%0") .. ":" .. id .. '" [^>]-property="(%d+)"'
	local urid = xml:match(pattern)
	if not urid then fail("the plug-in has no property " .. id) end
	-- Lua has no name for the property automation type: it follows the plug-in parameter one.
	local kind = ARDOUR.AutomationType.PluginAutomation + 1
	local control = proc:to_insert():to_automatable():automation_control(Evoral.Parameter(kind, 0, tonumber(urid)), false)
	if control:isnil() or control:name() ~= "property-" .. uri .. ":" .. id then fail("no control for the property " .. id) end
	control:set_value(value, PBD.GroupControlDisposition.NoGroup)
end

-- Sets the parameters given as ID=VALUE from arg[first] on (see create), then lets the plug-in
-- take them in its next blocks before its state is saved.
local function set_parameters(session, proc, kind, uri, first)
	for i = first, #arg do
		local pid, value = arg[i]:match("^(.-)=(.*)$")
		if kind == "LV2" then
			set_property(session, proc, uri, pid, tonumber(value))
		else
			set_control(proc, pid, tonumber(value))
		end
	end
	run_cycles(24000)
end

if mode == "create" then
	local dir, name, kind, id = arg[2], arg[3], arg[4], arg[5]
	start_engine()
	local session = create_session(dir, name, 48000)
	if not session then fail("could not create the session") end
	local tracks = session:new_audio_track(1, 2, nil, 1, "DI",
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	if tracks:size() ~= 1 then fail("could not add a track") end
	local track = tracks:front()

	if kind == "none" then
		session:save_state("", false, false, false, false, false)
		tracks, track, session = nil, nil, nil
		close()
		print("@done")
		return
	end

	local types = { LV2 = ARDOUR.PluginType.LV2, VST3 = ARDOUR.PluginType.VST3 }
	local proc = ARDOUR.LuaAPI.new_plugin(session, id, types[kind], "")
	if proc:isnil() then fail("Ardour does not know the " .. kind .. " plug-in " .. id) end
	if track:add_processor_by_index(proc, 0, nil, true) ~= 0 then fail("could not add the plug-in") end
	session:save_state("", false, false, false, false, false)

	set_parameters(session, proc, kind, id, 6)
	print_io(proc)
	session:save_state("", false, false, false, false, false)
	tracks, track, proc, session = nil, nil, nil, nil
	close()
	print("@done")

elseif mode == "create-midi" then
	local dir, name, kind, id = arg[2], arg[3], arg[4], arg[5]
	start_engine()
	local session = create_session(dir, name, 48000)
	if not session then fail("could not create the session") end
	local order = ARDOUR.PresentationInfo.max_order
	local takes = session:new_audio_track(1, 1, nil, 1, "Take", order, ARDOUR.TrackMode.Normal, true)
	local midi = ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1)
	local pedals = session:new_midi_track(midi, midi, false, ARDOUR.PluginInfo(), nil, nil, 1, "Pedal",
		order, ARDOUR.TrackMode.Normal, true, false)
	local buses = session:new_audio_route(1, 2, nil, 1, "DI", ARDOUR.PresentationInfo.Flag.AudioBus, order)
	if takes:size() ~= 1 or pedals:size() ~= 1 or buses:size() ~= 1 then fail("could not add the tracks and the bus") end
	local take, pedal, bus = takes:front(), pedals:front(), buses:front()
	if bus:input():add_port("", nil, ARDOUR.DataType("midi")) ~= 0 then fail("could not give the bus a MIDI input") end

	-- Nothing from the backend's own inputs; each track plays into the bus alone.
	for _, route in ipairs({ take, pedal }) do
		route:input():disconnect_all(nil)
		route:output():disconnect_all(nil)
	end
	if take:output():audio(0):connect(bus:input():audio(0):name()) ~= 0
		or pedal:output():midi(0):connect(bus:input():midi(0):name()) ~= 0 then
		fail("could not connect the tracks to the bus")
	end

	local types = { LV2 = ARDOUR.PluginType.LV2, VST3 = ARDOUR.PluginType.VST3 }
	local proc = ARDOUR.LuaAPI.new_plugin(session, id, types[kind], "")
	if proc:isnil() then fail("Ardour does not know the " .. kind .. " plug-in " .. id) end
	if bus:add_processor_by_index(proc, 0, nil, true) ~= 0 then fail("could not add the plug-in") end
	session:save_state("", false, false, false, false, false)
	set_parameters(session, proc, kind, id, 6)
	-- The length of the engine's cycles, the blocks the plug-in is handed.
	print(string.format("@block %d", session:get_block_size()))
	-- What feeds the bus, as its ports see it.
	print(string.format("@feeds audio=%s midi=%s",
		tostring(bus:input():audio(0):connected_to(take:output():audio(0):name())),
		tostring(bus:input():midi(0):connected_to(pedal:output():midi(0):name()))))
	print_io(proc)
	print(string.format("@plugin-midi-in %d", proc:to_insert():natural_input_streams():n_midi()))
	session:save_state("", false, false, false, false, false)
	takes, pedals, buses, take, pedal, bus, proc, session = nil, nil, nil, nil, nil, nil, nil, nil
	close()
	print("@done")

elseif mode == "render" then
	local dir, name, preset, out_dir, frames, file = arg[2], arg[3], arg[4], arg[5], tonumber(arg[6]), arg[7]
	local bare = arg[8] == "none"
	start_engine()
	local session = load_session(dir, name)
	if not session then fail("could not load the session") end
	local proc = nil
	if not bare then
		proc = the_plugin(session)
		print_io(proc)
		print_controls(proc)
	end

	local export = session:simple_export()
	if not export:set_preset(preset) then fail("unknown export preset " .. preset) end
	export:set_folder(out_dir)
	export:set_name(file)
	export:set_range(0, frames)
	if not export:run_export() then fail("the export failed") end
	print("@exported " .. file)
	export, proc, session = nil, nil, nil
	close()
	print("@done")
elseif mode == "bounce" then
	local dir, name, frames, label = arg[2], arg[3], tonumber(arg[4]), arg[5]
	start_engine()
	local session = load_session(dir, name)
	if not session then fail("could not load the session") end
	local proc = the_plugin(session)
	print_io(proc)
	-- A track's fader starts from silence when the session is loaded and glides to its gain in
	-- the cycles that follow (a 25 Hz low-pass, some 5,000 samples to settle), and a bounce
	-- takes the fader as it finds it: one that starts after a single cycle (as it can under a
	-- memory checker, which runs Ardour fifty times slower) is faded in over its first 3,000
	-- samples. A second's worth of cycles runs first.
	run_cycles(48000)
	-- The track's signal where it enters its outputs (after the plug-in and the fader, before
	-- the panner): a file for each channel, as the editor's bounce with processing makes them.
	local track = session:route_by_name("DI"):to_track()
	local region = track:bounce_range(0, frames, ARDOUR.InterThreadInfo(), track:main_outs(), false, label)
	if region:isnil() then fail("the bounce failed") end
	local seen = {}
	for c = 0, 63 do
		-- A region answers the first source for a channel past its last.
		local path = region:source(c):to_filesource():path()
		if seen[path] then break end
		seen[path] = true
		print("@bounced " .. path)
	end
	region, track, proc, session = nil, nil, nil, nil
	close()
	print("@done")
else
	fail("unknown mode " .. tostring(mode))
end
