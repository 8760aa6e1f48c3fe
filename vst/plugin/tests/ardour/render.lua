-- Loads the session, exports SECS seconds of it to out.wav and saves it again.
-- Environment: SESS (the session folder), SECS.
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_sample_rate(48000)
backend:set_buffer_size(256)
local s = load_session(os.getenv("SESS"), "s")
assert(s, "could not load the session")
local secs = tonumber(os.getenv("SECS") or "3")
local e = s:simple_export()
e:set_name("out")
e:set_folder(os.getenv("SESS"))
e:set_range(0, 48000 * secs)
e:set_preset("75969a1c-3133-4694-864b-a1fa50e43348") -- "WAV @ session-rate", shipped with Ardour 7
print("export:", e:run_export())
s:save_state("", false, false, false, false, false)
print("saved")
close_session()
quit()
