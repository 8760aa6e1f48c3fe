// calder-render: an offline host for the engine. Reads a MIDI script or a Standard MIDI File,
// renders it through the engine as a plug-in host would and writes the output buses to a WAV file.
//
//   calder-render --bank FILE [--stream] [--program N] [--rate HZ] [--buffer FRAMES]
//                 [--interpolation linear|sinc]
//                 (--script FILE | --midi FILE.mid) [--seconds S] --out FILE

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CalderPaths.h"
#include "engine/TesselCreator.h"
#include "engine/TesselEffectsManager.h"
#include "engine/TesselEngine.h"
#include "engine/TesselEngineStart.h"
#include "engine/TesselStreamerWorker.h"
#include "engine/TesselVoiceExecution.h"
#include "engine/TsPCEffectCreator.h"
#include "hub/TesselSettings.h"
#include "hub/TsSamplerCdVolume.h"
#include "model/TesselConfig.h"
#include "model/TesselData.h"
#include "model/TesselDataManager.h"
#include "model/TesselMultiSetup.h"
#include "model/TesselPCFile.h"
#include "model/TesselPlatform.h"
#include "model/TesselPreset.h"
#include "model/TesselStreamSample.h"
#include "platform/PlatformClock.h"
#include "tools/calder-render/RenderInput.h"
#include "tools/common/FileSizeLimit.h"
#include "tools/common/FloatWav.h"

namespace {

constexpr const char* kUsage =
    "usage: calder-render --bank FILE [--stream] [--program N] [--rate HZ] [--buffer FRAMES]\n"
    "                     [--interpolation linear|sinc]\n"
    "                     (--script FILE | --midi FILE.mid) [--seconds S] --out FILE\n"
    "       calder-render --help | --version\n"
    "  Plays the bank's presets: with --program N (a preset number, from 0) on every part,\n"
    "  otherwise the program its MIDI channel has in the bank's current multisetup.\n"
    "  --stream loads the bank in streaming mode: sample data beyond each sample's preload\n"
    "  stays on disk and is read block by block while the notes play.\n"
    "  --out FILE.wav writes 32-bit float WAV, .aif/.aiff 32-bit float AIFF, .flac 24-bit FLAC;\n"
    "  '-' writes WAV to standard output (the status lines then go to standard error).\n"
    "  A script has one event a line: the frame offset from the start, then the MIDI bytes in\n"
    "  hex (\"0 90 45 64\"). Without --seconds a script renders to one second after its last event,\n"
    "  a MIDI file to its end of track.\n"
    "  A render is at most 3600 s long.\n";

// The longest render, in seconds.
constexpr double kMaxSeconds = 3600;

int Fail(const std::string& message, int code = 1) {
  std::fprintf(stderr, "calder-render: %s\n", message.c_str());
  return code;
}

bool ParseNumber(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == 0 && std::isfinite(value);
}

// The options that take a value.
bool TakesValue(const std::string& option) {
  for (const char* known : {"--bank", "--script", "--midi", "--out", "--interpolation", "--program", "--rate",
                            "--buffer", "--seconds"})
    if (option == known) return true;
  return false;
}

enum class OutputFormat { kWav, kAiff, kFlac, kUnknown };

OutputFormat FormatOf(const std::string& path) {
  if (path == "-") return OutputFormat::kWav;
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return OutputFormat::kUnknown;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "wav") return OutputFormat::kWav;
  if (ext == "aif" || ext == "aiff") return OutputFormat::kAiff;
  if (ext == "flac") return OutputFormat::kFlac;
  return OutputFormat::kUnknown;
}

double Decibels(double level) { return level > 0 ? 20.0 * std::log10(level) : -INFINITY; }

// The effects of the bank: each part's preset's insert effects A and B (where the multisetup's
// insert switch is on), the multisetup's three master effects with their output buses, and the
// parts' routing to them.
void QueueBankEffects(CTesselEngine& engine, const CTesselData& bank, int program) {
  CTesselExecution* execution = engine.GetExecution();
  CTesselEffectsManager* effects = execution ? execution->GetEffectsManager() : nullptr;
  if (!effects) return;
  const CTesselMultiSetup& multi = *bank.currentMultiSetup;
  for (int part = 0; part < execution->GetPartCount(); ++part) {
    const int index = program >= 0 ? program : multi.channels[part].program;
    const CTesselPreset* preset = index >= 0 && index < bank.presets->Count() ? bank.presets->At(index) : nullptr;
    for (int slot = 0; slot < CTesselPreset::kEffectSlots; ++slot)
      effects->SetPartEffect(preset && multi.insertSwitches[part][slot] ? preset->effects[slot] : nullptr, part, slot);
    execution->SetPartAuxRouting(part, static_cast<int8_t>(multi.channels[part].aux));
  }
  for (int slot = 0; slot < CTesselMultiSetup::kEffectSlots; ++slot) {
    CTesselEffect* effect = multi.masterSwitches[slot] ? multi.effects[slot] : nullptr;
    effects->SetMasterEffect(effect, slot);
    const int bus = static_cast<int8_t>(multi.masterOutputs[slot]);
    execution->SetMasterOutputBus(slot, effect && bus >= 0 && bus < execution->GetBusCount() ? bus : -1);
  }
  bool changed = false;
  engine.RefreshOutputBusUsage(&changed);
  // Made and in place before the first block, so that the render is the same every time.
  effects->LoadAndSwapNow();
}

}  // namespace

int main(int argc, char** argv) {
  calder::tools::FailWritesPastFileSizeLimit();
  std::string bank, script, midiFile, out;
  bool highQuality = true;  // "High Quality Interpolation" defaults on
  double program = -1, rate = 44100, buffer = 1024, seconds = -1;
  bool stream = false;
  if (argc < 2) return Fail(std::string("nothing to do\n") + kUsage, 2);
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (option == "--stream") {
      stream = true;
      continue;
    }
    if (option == "--version") {
      std::printf("calder-render %s\n", CALDER_VERSION);
      return 0;
    }
    if (!TakesValue(option)) return Fail("unknown option " + option + " (see --help)", 2);
    if (i + 1 >= argc) return Fail("missing value after " + option + " (see --help)", 2);
    const char* value = argv[++i];
    if (option == "--bank") {
      bank = value;
    } else if (option == "--script") {
      script = value;
    } else if (option == "--midi") {
      midiFile = value;
    } else if (option == "--out") {
      out = value;
    } else if (option == "--interpolation") {
      const std::string mode = value;
      if (mode != "linear" && mode != "sinc") return Fail("--interpolation is linear or sinc", 2);
      highQuality = mode == "sinc";
    } else if (option == "--program" || option == "--rate" || option == "--buffer" ||
               option == "--seconds") {
      double number = 0;
      if (!ParseNumber(value, number)) return Fail(option + " needs a number, not '" + std::string(value) + "'", 2);
      // Programs, rates and buffer sizes are counted in whole numbers.
      if (option != "--seconds" && number != std::floor(number))
        return Fail(option + " needs a whole number, not '" + std::string(value) + "'", 2);
      (option == "--program" ? program
       : option == "--rate"  ? rate
       : option == "--buffer" ? buffer
                              : seconds) = number;
    }
    if (option == "--program" && (program < 0 || program > 32767)) return Fail("--program must be 0..32767 (presets are numbered from 0)", 2);
    if (option == "--seconds" && seconds <= 0) return Fail("--seconds must be more than 0", 2);
  }
  if (bank.empty()) return Fail("--bank is missing: the engine has nothing to play without one (calder-bank demo FILE.kvb writes the demo bank)", 2);
  if (script.empty() == midiFile.empty()) return Fail("give exactly one of --script and --midi", 2);
  if (out.empty()) return Fail("--out is missing", 2);
  const OutputFormat format = FormatOf(out);
  if (format == OutputFormat::kUnknown)
    return Fail("cannot tell the format from the name " + out + ": use .wav, .aif, .aiff or .flac (or - for WAV on standard output)", 2);
  if (rate < 8000 || rate > 384000) return Fail("--rate must be 8000..384000", 2);
  if (buffer < 1 || buffer > 65536) return Fail("--buffer must be 1..65536", 2);
  if (seconds > kMaxSeconds) return Fail("--seconds must be at most " + std::to_string(static_cast<int>(kMaxSeconds)), 2);

  const int sampleRate = static_cast<int>(rate);
  const int bufferFrames = static_cast<int>(buffer);
  std::vector<calder::render::RenderEvent> events;
  std::string error;
  std::vector<uint8_t> bytes;
  const std::string& input = script.empty() ? midiFile : script;
  if (!calder::render::ReadInputFile(input, bytes, error)) return Fail("cannot read " + input + ": " + error);
  int64_t fileEndFrame = 0;  // a MIDI file's own length
  const bool parsed =
      script.empty()
          ? calder::render::ParseStandardMidiFile(bytes, sampleRate, events, error, &fileEndFrame)
          : calder::render::ParseScript(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                events, error);
  if (!parsed) return Fail(input + ": " + error);

  // A render is at most an hour long: a damaged file cannot ask for days of audio. A MIDI file
  // plays to its end of track; a script to one second after its last event.
  const int64_t lastFrame = events.empty() ? 0 : events.back().frame;
  const int64_t naturalEnd = script.empty() ? std::max(fileEndFrame, lastFrame) : lastFrame;
  if (seconds < 0 && naturalEnd > static_cast<int64_t>(kMaxSeconds) * sampleRate)
    return Fail(input + (script.empty() ? ": the file ends at " : ": the last event is at ") +
                std::to_string(naturalEnd / sampleRate) + " s; a render is at most " +
                std::to_string(static_cast<int>(kMaxSeconds)) +
                " s long (give --seconds to render the start of it)");
  const int64_t totalFrames = seconds >= 0 ? static_cast<int64_t>(std::floor(seconds * sampleRate))
                              : script.empty() ? naturalEnd
                                               : lastFrame + sampleRate;
  if (seconds >= 0) {
    const auto late = std::find_if(events.begin(), events.end(),
                                   [&](const calder::render::RenderEvent& e) { return e.frame >= totalFrames; });
    if (late != events.end()) {
      std::fprintf(stderr, "calder-render: %s: %zu events at or after %g s are not played\n", input.c_str(),
                   static_cast<size_t>(events.end() - late), seconds);
      events.erase(late, events.end());
    }
  }

  if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  // The effect libraries, before any bank is read: its effect settings are made by them.
  CreateEffectCreatorManager();
  // With a bank the engine plays its presets: every part the preset of --program, or else the
  // program its channel has in the bank's current multisetup.
  CTesselData* loadedBank = nullptr;
  // Streaming: the manager is given the sample rate and a pool for every streamed sample's data
  // beyond its preload; the engine serves its queue after every block (in place, offline).
  std::unique_ptr<CTsSampleStreamManager> streamManager;
  std::unique_ptr<CTesselPCSampleStreamer> streamer;
  std::unique_ptr<CTesselStreamerWorker> streamerWorker;
  if (stream) {
    streamManager = std::make_unique<CTsSampleStreamManager>(CTsSampleStreamManager::kMinPreloadFrames);
    streamManager->SetSampleRate(static_cast<int>(rate));
    streamer = std::make_unique<CTesselPCSampleStreamer>();
    streamer->SetManager(streamManager.get());
    streamerWorker = std::make_unique<CTesselStreamerWorker>(streamer.get());
  }
  int missingSamples = 0;
  {
    CTesselData* scratch = nullptr;
    // A disc image location plays from memory; a bank file may stream.
    std::string reason;  // the reader's own words
    const int result = stream ? TsLoadBankFile(bank, kTesselLoadStreamed, &scratch, 0xFFFFFFFFu, streamManager.get(), &reason)
                              : TsLoadBankLocation(bank, 0, &scratch, 0xFFFFFFFFu, &reason);
    loadedBank = scratch;
    if (result == 1)
      return Fail(bank + (std::filesystem::is_directory(bank) ? ": a folder, not a bank file" : ": no such file"));
    if (result != 0 && result != 7) {
      const std::string why = reason.empty() ? "not a bank, or damaged" : reason;
      return Fail(bank + ": cannot load the bank (result " + std::to_string(result) + "): " + why);
    }
    if (result == 7) {
      std::fprintf(stderr, "calder-render: %s: warning: partial load%s%s\n", bank.c_str(),
                   loadedBank->errorText.empty() ? "" : ": ", loadedBank->errorText.c_str());
      // Each sample whose pool file is missing or damaged, by the file's name.
      for (int i = 0; i < loadedBank->samples->Count(); ++i) {
        const CTesselSample* s = loadedBank->samples->At(i);
        if (!s || s->GetName() != u"<missing>") continue;
        ++missingSamples;
        std::fprintf(stderr, "calder-render: %s: warning: sample %d: pool file %s is missing or damaged\n", bank.c_str(), i,
                     CTesselPCFile::PoolPath(bank, s->poolNumber, false).c_str());
      }
    }
    // Zones that can never sound (a sample the bank lacks, or one left without audio).
    for (const CTesselData::SilentZone& z : loadedBank->FindSilentZones())
      std::fprintf(stderr, "calder-render: %s: warning: preset %d voice %d zone %d can never sound: sample %d: %s\n",
                   bank.c_str(), z.preset, z.voice, z.zone, z.sample, z.why);
  }
  std::unique_ptr<CTesselData> bankOwner(loadedBank);
  if (loadedBank && streamManager) {
    // The pool as live playing sizes it: the streaming voices the settings allow, each holding a
    // preload's length ahead of it.
    // A setting of 0 (written while streaming was off) counts as its default.
    const int setting = TesselSettings(kTesselSettingsKey).GetInt(u"Streaming Max Voice Count");
    const int voices = setting > 0 ? setting : 64;
    const int64_t made = calder::platform::MonotonicMicroseconds();
    streamManager->SetBudget(TsStreamBudget(*loadedBank, voices, streamManager->PreloadFrames()));
    const int64_t took = calder::platform::MonotonicMicroseconds() - made;
    int64_t preloads = 0;
    for (int i = 0; i < loadedBank->samples->Count(); ++i) {
      const auto* sample = dynamic_cast<const CTesselStreamSample*>(loadedBank->samples->At(i));
      if (sample == nullptr || !sample->IsFileBacked()) continue;
      for (int c = 0; c < sample->ChannelCount(); ++c) preloads += sample->PreloadEnd(c) * sample->width;
    }
    std::fprintf(stderr,
                 "calder-render: streaming: %d voices, a pool of %d buffers (%.1f MiB) made in %.1f ms, "
                 "preloads %.1f MiB\n",
                 voices, streamManager->BufferCount(),
                 static_cast<double>(streamManager->BufferCount()) * kTesselPlatformBlockSize / 1048576.0,
                 static_cast<double>(took) / 1000.0, static_cast<double>(preloads) / 1048576.0);
  }
  if (program >= 0) {
    const int index = static_cast<int>(program);
    if (index >= loadedBank->presets->Count() || !loadedBank->presets->At(index)) {
      std::string have;
      for (int i = 0; i < loadedBank->presets->Count(); ++i)
        if (loadedBank->presets->At(i)) have += (have.empty() ? "" : ", ") + std::to_string(i);
      return Fail(bank + ": there is no program " + std::to_string(index) + " (its presets: " +
                  (have.empty() ? "none" : have) + ")");
    }
  }
  TesselEngineStartHooks hooks;
  hooks.makeExecution = &MakeTesselVoiceExecution;
  std::unique_ptr<CTesselEngine, void (*)(CTesselEngine*)> engine(
      StartTesselEngine({sampleRate, bufferFrames, static_cast<uint8_t>(highQuality ? 1 : 0)}, hooks), &StopTesselEngine);
  if (!engine) return Fail("the engine could not be started");
  if (streamerWorker) engine->SetStreamer(streamerWorker.get());
  if (loadedBank) {
    CTesselExecution* execution = engine->GetExecution();
    if (!execution || !execution->SetBankPresets(loadedBank->presets))
      return Fail("the engine could not take the bank's presets");
    // As the engine start does: the bank's current multisetup sets the mixer and each part's
    // preset; --program then puts one preset on every part.
    engine->SelectMultiSetup(loadedBank->currentMultiSetup);
    if (program >= 0)
      for (int part = 0; part < engine->GetPartCount(); ++part)
        execution->SelectPartPreset(part, static_cast<int>(program));
    engine->RefreshOutputBusUsage(nullptr);
    QueueBankEffects(*engine, *loadedBank, static_cast<int>(program));
  }

  // Status lines go to standard error when the audio goes to standard output.
  std::FILE* status = out == "-" ? stderr : stdout;
  calder::tools::FloatWavWriter wav;
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.format = format == OutputFormat::kAiff ? (SF_FORMAT_AIFF | SF_FORMAT_FLOAT) : (SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  SNDFILE* file = nullptr;
  bool opened = false;
  bool writeFailed = false;
  bool created = false;  // the output file was made (a failed render removes it)
  int writeError = 0;  // the system's error number of the first failed write or close
  std::string why;      // libsndfile's words when it gave no error number
  auto open = [&](int channels) {
    opened = true;
    if (format == OutputFormat::kWav) {
      writeFailed = !wav.Open(out, sampleRate, channels, totalFrames);
      created = wav.IsOpen();
      return;
    }
    info.channels = channels;
    errno = 0;
    file = sf_open(out.c_str(), SFM_WRITE, &info);
    if (!file) {
      writeFailed = true;
      writeError = errno;
      why = sf_strerror(nullptr);
    }
    created = file != nullptr;
  };
  const calder::render::RenderStats stats = calder::render::RenderThroughEngine(
      *engine, events, totalFrames, bufferFrames,
      [&](const float* interleaved, int frames, int channels) {
        if (!opened) open(channels);
        if (writeFailed) return;
        if (format == OutputFormat::kWav) {
          if (!wav.Write(interleaved, frames, channels)) writeFailed = true;
          return;
        }
        errno = 0;
        if (sf_writef_float(file, interleaved, frames) != frames) {
          writeFailed = true;
          writeError = errno;
          why = sf_strerror(file);
        }
      });
  if (!opened && stats.channels > 0) open(stats.channels);  // nothing rendered: an empty file
  if (format == OutputFormat::kWav && opened && !wav.Close()) writeFailed = true;
  if (format == OutputFormat::kWav) writeError = wav.Error();
  if (file) {
    // The encoder's last blocks and the header are written here (a FLAC file above all).
    errno = 0;
    if (sf_close(file) != 0 && !writeFailed) {
      writeFailed = true;
      writeError = errno;
      why = "the file could not be finished";
    }
  }
  if (writeFailed) {
    // What was written is no whole render: it does not stay under the name asked for (a device or
    // a pipe under that name stays).
    std::error_code ec;
    if (out != "-" && created && std::filesystem::is_regular_file(out, ec)) std::filesystem::remove(out, ec);
    if (writeError != 0) why = TsErrorCause(writeError);
    return Fail("cannot write " + out + (why.empty() ? "" : ": " + why));
  }

  std::fprintf(status,
      "calder-render: %s: %zu events, %lld frames (%.3f s) at %d Hz, %d channels, "
      "%lld host buffers of %d frames, %lld engine blocks of %d frames\n",
      out.c_str(), events.size(), static_cast<long long>(stats.frames),
      static_cast<double>(stats.frames) / sampleRate, sampleRate, stats.channels,
      static_cast<long long>(stats.hostBuffers), bufferFrames,
      static_cast<long long>(stats.engineBlocks), engine ? engine->GetBlockSize() : 0);
  std::fprintf(status, "calder-render: peak %.6f (%.1f dBFS), RMS %.6f (%.1f dBFS)%s\n", stats.peak,
              Decibels(stats.peak), stats.rms, Decibels(stats.rms),
              stats.droppedEvents ? " - some events were dropped" : "");
  if (stats.peak >= 1.0)
    std::fprintf(stderr, "calder-render: warning: the output clips (peak %.1f dBFS)\n", Decibels(stats.peak));
  engine.reset();
  streamer.reset();   // the thread ends before the bank and the manager go
  // A pool file that could not be read (shrunk, gone, a failing disk) silenced the voices that
  // streamed from it: the file is written, but it is not the render that was asked for.
  std::string streamFile, streamReason;
  const bool streamFailed = streamManager && streamManager->FirstReadError(&streamFile, &streamReason);
  if (streamFailed)
    std::fprintf(stderr,
                 "calder-render: error: cannot stream from %s: %s; %lld reads failed and the voices reading "
                 "them fell silent, so %s is damaged\n",
                 streamFile.c_str(), streamReason.c_str(), static_cast<long long>(streamManager->ReadErrors()), out.c_str());
  else if (streamManager && streamManager->LateRequests() > 0)
    std::fprintf(stderr,
                 "calder-render: warning: streamed blocks missing when played: %lld (those voices fell "
                 "silent)\n",
                 static_cast<long long>(streamManager->LateRequests()));
  const bool silentForMissing = missingSamples > 0 && stats.peak < 1e-5;  // below -100 dBFS: the effects' noise floor
  bankOwner.reset();  // samples give their memory back through the platform object
  streamManager.reset();
  DeleteTesselCreator();
  DeleteEffectCreatorManager();  // after every effect object is gone
  delete gTesselPlatform;
  if (silentForMissing) return Fail("nothing sounded: the samples this render plays are missing (see above)", 3);
  return streamFailed ? 4 : 0;
}
