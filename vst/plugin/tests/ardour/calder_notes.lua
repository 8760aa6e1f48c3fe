ardour {
	["type"]    = "dsp",
	name        = "Calder Test Notes",
	category    = "Utility",
	license     = "MIT",
	author      = "calder",
	description = [[Strikes A4 on MIDI channel 1 every half second (test stimulus).]]
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 }, }
end

local PERIOD = 24000
local clock = 0

function dsp_run (_, _, n_samples)
	local m = 1
	local due = (PERIOD - clock % PERIOD) % PERIOD
	while due < n_samples do
		midiout[m] = { time = due + 1, data = { 0x80, 69, 0 } }; m = m + 1
		midiout[m] = { time = due + 1, data = { 0x90, 69, 100 } }; m = m + 1
		due = due + PERIOD
	end
	clock = clock + n_samples
end
