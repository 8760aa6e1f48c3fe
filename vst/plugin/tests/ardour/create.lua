-- A new session at 48 kHz with a MIDI track: the test's note stimulus, then the instrument.
-- Environment: SESS (the session folder, must not exist), INSTR (the plug-in's name).
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_sample_rate(48000)
backend:set_buffer_size(256)
local s = create_session(os.getenv("SESS"), "s", 48000)
assert(s, "could not create the session")
local pi = ARDOUR.LuaAPI.new_plugin_info(os.getenv("INSTR"), ARDOUR.PluginType.LXVST)
assert(not pi:isnil(), "instrument not found")
local tl = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
                            ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2),
                            false, pi, nil, nil, 1, "synth",
                            ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
tl:front():add_processor_by_index(ARDOUR.LuaAPI.new_luaproc(s, "Calder Test Notes"), 0, nil, true)
s:save_state("", false, false, false, false, false)
print("created")
close_session()
quit()
