// calder-bank: a developer tool for bank files.
//   calder-bank dump FILE                     the table of contents and every object as text
//   calder-bank roundtrip IN OUT              reads a bank and writes it under a new name
//   calder-bank export FILE INDEX OUT.wav|OUT.aif   exports one sample
//   calder-bank demo OUT.kvb                  writes the demo bank (samples synthesised here)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "CalderPaths.h"
#include "engine/TsPCEffectCreator.h"
#include "hub/TsSamplerCdVolume.h"
#include "model/TesselData.h"
#include "model/TesselEffect.h"
#include "model/TesselPCFile.h"
#include "model/TesselPlatform.h"
#include "model/TesselSampleExport.h"
#include "model/TesselStream.h"
#include "model/TesselVoice.h"
#include "model/TesselVoiceBlocks.h"
#include "platform/PlatformText.h"
#include "tools/calder-bank/DemoBank.h"
#include "tools/common/FileSizeLimit.h"

namespace {

std::string Utf8(const std::u16string& text) { return calder::platform::WideToUtf8(text); }

// A name that fills its field has no terminating zero, so the count is tested before the character
// is read and the scan stops at the field's end.
std::string Field(const char16_t* field, int chars) {
    int n = 0;
    while (n < chars && field[n]) ++n;
    return Utf8(std::u16string(field, static_cast<size_t>(n)));
}

// The tag is four characters with no terminator, hence the explicit length.
std::string Tag(TesselTag t) { return std::string(t.c, 4); }

// Code 3 has no text of its own and gives "error", like any other unlisted code. Failed prints the
// number beside the text, so such codes can still be told apart.
const char* ResultText(int code) {
    switch (code) {
        case 0: return "ok";
        case 1: return "no file";
        case 2: return "not a bank";
        case 4: return "input/output failure";
        case 5: return "unknown format or refused write";
        case 6: return "open failure or tag mismatch";
        case 7: return "partial load";
        case 8: return "not enough memory";
        case 9: return "cancelled";
        default: return "error";
    }
}

// A failed or partial load or save of `file`: its cause when known (the reader's reason, or the
// file system's in words: "disk full", "file too large", "permission denied"), else the result.
void Failed(const char* file, int result, const std::string& why) {
    if (!why.empty())
        std::fprintf(stderr, "%s: %s\n", file, why.c_str());
    else
        std::fprintf(stderr, "%s: %s (%d)\n", file, ResultText(result), result);
}

// The bank at `path`; a failed or partial load is told.
int Load(const char* path, std::unique_ptr<CTesselData>& out) {
    // Stays null unless the loader hands over a bank. A partial load can give both a bank and a
    // nonzero result, so callers test the pointer to learn whether there is anything to work on,
    // and the result to learn whether it is whole.
    CTesselData* bank = nullptr;
    std::string why;
    const int result = TsLoadBankLocation(path, 0, &bank, 0xFFFFFFFFu, &why);
    // Ownership is taken before the result is looked at, so a partly loaded bank is freed by the
    // caller's pointer too.
    out.reset(bank);
    if (result != 0) Failed(path, result, why);
    return result;
}

// The title's count includes null entries, which print no line, so it can exceed the number of
// lines below it.
void DumpToc(const char* title, const CTesselTocEntryList& list) {
    std::printf("%s (%d)\n", title, list.Count());
    for (int i = 0; i < list.Count(); ++i) {
        const CTesselTocEntry* e = list.At(i);
        if (e)
            std::printf("  %s index %d size %u offset %u \"%s\"\n", Tag(e->tag).c_str(), e->index, e->size, e->offset,
                        Field(e->name, kTesselNameChars).c_str());
    }
}

// An effect slot's content: the effect's name, or its identity when no installed library has it.
std::string EffectText(const CTesselEffect& e) {
    // A slot object without an identity counts as empty, even though the slot itself is not null.
    TsFxGuid g{};
    if (!e.GetGuid(&g)) return "empty";
    if (gTsEffectCreator) {
        // The name is used only when the creator knows the identity and the effect has data. If
        // either is lacking, control falls through to the identity text below.
        const int index = gTsEffectCreator->IndexOfGuid(g);
        std::u16string name;
        if (index >= 0 && e.Data()) {
            gTsEffectCreator->Name(index, name);
            return "\"" + Utf8(name) + "\"";
        }
    }
    // The identity takes 38 characters with its braces and dashes and the note after it 22, so 60
    // and the terminating zero fit in 64.
    char text[64];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X} (not installed, kept)",
                  g.data1, g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5],
                  g.data4[6], g.data4[7]);
    return text;
}

// Serves the stored multisetups and the current one alike; `what` and `index` only label the first
// line.
void DumpMultiSetup(const char* what, int index, const CTesselMultiSetup& m) {
    // The outputs are printed as signed bytes, so 0xFF shows as -1 and not as 255. Pan, aux and
    // output of each channel are treated the same way below.
    std::printf("%s %d \"%s\" tempo %.2f outputs %d %d %d\n", what, index, Utf8(m.GetName()).c_str(), m.tempo,
                static_cast<int8_t>(m.masterOutputs[0]), static_cast<int8_t>(m.masterOutputs[1]),
                static_cast<int8_t>(m.masterOutputs[2]));
    for (int c = 0; c < CTesselMultiSetup::kChannels; ++c) {
        const TesselMultiChannel& ch = m.channels[c];
        // A negative program means that the channel plays no preset, so it gets no line.
        if (ch.program < 0) continue;
        std::printf("  channel %d program %d volume %d pan %d aux %d output %d\n", c, ch.program, ch.volume,
                    static_cast<int8_t>(ch.pan), static_cast<int8_t>(ch.aux), static_cast<int8_t>(ch.output));
    }
    // Slots are numbered from 0 here: the reverb that the demo bank puts in its first master slot
    // is listed as "master effect 0".
    for (int s = 0; s < CTesselMultiSetup::kEffectSlots; ++s)
        if (m.effects[s]) std::printf("  master effect %d %s\n", s, EffectText(*m.effects[s]).c_str());
}

// Lists whatever could be loaded, so a damaged bank can still be looked into. The exit status is 0
// only for a complete load; a partial one is listed and then gives 1.
int Dump(const char* path) {
    std::unique_ptr<CTesselData> bank;
    const int result = Load(path, bank);
    if (!bank) return 1;
    std::printf("bank %s form %s result %d\n", path, Tag(bank->formType).c_str(), result);
    // The warnings go to stderr, which leaves the listing on stdout free of them when it is
    // redirected.
    for (const CTesselData::SilentZone& z : bank->FindSilentZones())
        std::fprintf(stderr, "%s: warning: preset %d voice %d zone %d can never sound: sample %d: %s\n", path, z.preset,
                     z.voice, z.zone, z.sample, z.why);
    DumpToc("preset toc", *bank->presetToc);
    DumpToc("sample toc", *bank->sampleToc);
    DumpToc("multisetup toc", *bank->multiSetupToc);
    // The printed numbers are slot positions, not running counts. Empty slots are skipped without
    // renumbering, so a preset's number here is the one that channels and links refer to.
    for (int i = 0; i < bank->presets->Count(); ++i) {
        const CTesselPreset* p = bank->presets->At(i);
        if (!p) continue;
        std::printf("preset %d \"%s\" category \"%s\" volume %.3f transpose %d voices %d links %d\n", i,
                    Utf8(p->GetName()).c_str(), Utf8(p->GetCategory()).c_str(), p->volume, p->transpose,
                    p->voices ? p->voices->CountUsed() : 0, p->CountLinks());
        // The voice list can be null, so the loop condition tests it before each use; the zone
        // list below is handled the same way.
        for (int v = 0; p->voices && v < p->voices->Count(); ++v) {
            const CTesselVoice* voice = p->voices->At(v);
            if (!voice) continue;
            std::printf("  voice %d keys %d..%d zones %d\n", v, voice->keyWindow.low, voice->keyWindow.high,
                        voice->zones ? voice->zones->CountUsed() : 0);
            for (int z = 0; voice->zones && z < voice->zones->Count(); ++z) {
                const CTesselSampleZone* zone = voice->zones->At(z);
                if (zone)
                    std::printf("    zone %d sample %d root %d keys %d..%d volume %.3f pan %.3f\n", z, zone->sampleNumber,
                                zone->rootKey, zone->keyWindow.low, zone->keyWindow.high, zone->volume, zone->pan);
            }
        }
        // Insert slots are shown as letters, slot 0 as A.
        for (int s = 0; s < CTesselPreset::kEffectSlots; ++s)
            if (p->effects[s]) std::printf("  effect %c %s\n", 'A' + s, EffectText(*p->effects[s]).c_str());
        // A link is held as a voice object, and the preset it leads to is worked out from that
        // voice. Links have their own list and are printed apart from the voices above.
        for (const CTesselVoice* link : p->Links())
            std::printf("  link to preset %d\n", CTesselPreset::LinkedPresetIndex(*link));
    }
    for (int i = 0; i < bank->samples->Count(); ++i) {
        const CTesselSample* s = bank->samples->At(i);
        if (!s) continue;
        // Both ends start at 0, so the line has defined numbers to print whatever GetLoop finds.
        int32_t loopStart = 0, loopEnd = 0;
        s->GetLoop(&loopStart, &loopEnd);
        std::printf("sample %d \"%s\" rate %u frames %d channels %d width %d root %d pool %d loop %d..%d kind %d\n", i,
                    Utf8(s->GetName()).c_str(), s->sampleRate, s->frameCount, s->ChannelCount(), s->width, s->rootKey,
                    s->poolNumber, loopStart, loopEnd, s->loopKind);
    }
    for (int i = 0; i < bank->multisetups->Count(); ++i)
        if (const CTesselMultiSetup* m = bank->multisetups->At(i)) DumpMultiSetup("multisetup", i, *m);
    DumpMultiSetup("current multisetup", 0, *bank->currentMultiSetup);
    return result == 0 ? 0 : 1;
}

// A partly loaded bank is still written, so that what was readable reaches the new file, but the
// exit status is then 1 even though the save succeeded.
int RoundTrip(const char* in, const char* out) {
    std::unique_ptr<CTesselData> bank;
    const int loaded = Load(in, bank);
    if (!bank) return 1;
    // The output keeps the input's kind: a legacy form is saved as legacy, every other form as
    // native.
    const int format = bank->formType == kTesselFormLegacy ? kTesselFormatLegacy : kTesselFormatNative;
    const int result = TsSaveBankFile(*bank, out, format);
    if (result != 0) {
        Failed(out, result, bank->errorText);
        return 1;
    }
    return loaded == 0 ? 0 : 1;
}

// Only the text is lowered, not the tail, so `tail` must be given in lower case. "Kick.WAV" with
// ".wav" compares from position 8 - 4 = 4 and matches.
bool EndsWith(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    // tolower is undefined for negative values, which bytes above 127 can be as plain char, hence
    // the cast to unsigned char.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
    return true;
}

// Wrong arguments give 2 and are found before the bank is read; a failure of the work itself gives
// 1. The output file is not created until the sample is known to be exportable, so a refused
// export leaves an existing file alone.
int Export(const char* path, const char* indexText, const char* out) {
    char* end = nullptr;
    const long index = std::strtol(indexText, &end, 10);
    const std::string target = out;
    const bool wav = EndsWith(target, ".wav");
    const bool aiff = EndsWith(target, ".aif") || EndsWith(target, ".aiff");
    // Refuses text without digits and text with anything after them, such as "3x". A number too
    // large for long is clamped by strtol and then fails the count check below.
    if (end == indexText || *end || index < 1) {
        std::fprintf(stderr, "calder-bank: export takes a sample number from 1 (as dump lists them), not '%s'\n",
                     indexText);
        return 2;
    }
    if (!wav && !aiff) {
        std::fprintf(stderr, "calder-bank: export writes .wav, .aif or .aiff files, not %s\n", out);
        return 2;
    }
    std::unique_ptr<CTesselData> bank;
    // The result is not used: a partial load has been told already, and the wanted sample may well
    // be among those that were read.
    Load(path, bank);
    if (!bank) return 1;
    // The index is compared while still a long, so it is narrowed to int only once it is known to
    // be below the count.
    CTesselSample* sample = index < bank->samples->Count() ? bank->samples->At(static_cast<int>(index)) : nullptr;
    if (!sample || !sample->HasAudioData()) {
        std::fprintf(stderr, "%s: no sample with data at index %ld\n", path, index);
        return 1;
    }
    if (sample->sampleRate == 0) {
        std::fprintf(stderr, "%s: sample %ld has no sample rate (0): not exported\n", path, index);
        return 1;
    }
    // Clears any cause left over from loading the bank, which would otherwise be given as the
    // reason for a failure of the output file.
    TsClearFileError();
    CTesselFileStream s(new CTesselPCFile(target), true, kTesselFileCreate);
    if (s.error != 0) {
        Failed(out, s.error, TsDescribeFileError(TsLastFileError()));
        return 1;
    }
    // Width 2 is kept; any other width is written as 3.
    const int width = sample->width == 2 ? 2 : 3;
    if (wav) WriteWav(s, width, sample);
    else WriteAiff(width, sample, s);
    // Written out and flushed here, so that a full disk is told rather than lost when the file closes.
    if (auto* file = dynamic_cast<CTesselPCFile*>(s.GetFile()); s.error == 0 && file && !file->Sync()) s.SetError(kTesselErrIO);
    // Covers opening, writing and flushing alike. The flush is tried only when no error is set, so
    // an earlier error is not replaced by a later one.
    if (s.error != 0) {
        Failed(out, s.error, TsDescribeFileError(TsLastFileError()));
        // What was written is no whole sample file: it does not stay under the name asked for (a
        // device or a pipe under that name stays).
        std::error_code ec;
        // With an error code the test does not throw; if the file cannot be examined it gives
        // false and nothing is deleted.
        if (std::filesystem::is_regular_file(target, ec)) s.Delete();
        return 1;
    }
    return 0;
}

// The demo's effects are made through the effect creator, so this must run after main has set that
// up. The bank fills presets 0 to 5 and samples 1 to 4, with sample slot 0 left empty.
int Demo(const char* out) {
    std::unique_ptr<CTesselData> bank(MakeDemoBank());
    const int result = TsSaveBankFile(*bank, out, kTesselFormatNative);
    if (result != 0) {
        Failed(out, result, bank->errorText);
        return 1;
    }
    std::printf("wrote %s: %d presets, %d samples\n", out, bank->presets->CountUsed(), bank->samples->CountUsed());
    return 0;
}

// One text for two uses: asked for with --help it goes to stdout with status 0, after a wrong
// command line to stderr with status 2.
constexpr const char* kUsage =
    "usage: calder-bank dump FILE\n"
    "       calder-bank roundtrip IN OUT\n"
    "       calder-bank export FILE INDEX OUT.wav|OUT.aif\n"
    "       calder-bank demo OUT.kvb\n"
    "       calder-bank --help | --version\n"
    "  dump prints the table of contents and every object; roundtrip reads a bank and writes it\n"
    "  under a new name (its pool files in SamplePool/ beside it); export writes the sample\n"
    "  numbered INDEX (sample numbers start at 1, as dump lists them) as WAV or AIFF; demo writes\n"
    "  the demo bank, whose samples this tool synthesises.\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

// The exit status is 0 for success, 1 when a command failed or its bank loaded only in part, and 2
// for a wrong command line.
int main(int argc, char** argv) {
    calder::tools::FailWritesPastFileSizeLimit();
    // Help and version are answered before the platform and the effect libraries are set up, as
    // they need neither.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("calder-bank %s\n", CALDER_VERSION);
        return 0;
    }
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    // Returns before the effect creator exists. From its creation on, every path runs to the end
    // of main, where it is deleted.
    if (argc < 2) return Usage();
    // The effect libraries, so that effect settings are read, copied and written as the instrument
    // does (a block whose effect is not installed is kept as it is).
    CreateEffectCreatorManager();
    const std::string command = argv[1];
    int result = 2;
    if (command == "dump" && argc == 3) result = Dump(argv[2]);
    else if (command == "roundtrip" && argc == 4) result = RoundTrip(argv[2], argv[3]);
    else if (command == "export" && argc == 5) result = Export(argv[2], argv[3], argv[4]);
    else if (command == "demo" && argc == 3) result = Demo(argv[2]);
    else {
        // The branches above test name and argument count together, so a known name arriving here
        // had the wrong count. argc includes the program and the command: "dump FILE" makes 3.
        const bool known = command == "dump" || command == "roundtrip" || command == "export" || command == "demo";
        std::fprintf(stderr, "calder-bank: %s\n",
                     (known ? "wrong number of arguments for " + command : "unknown command " + command).c_str());
        result = Usage();
    }
    // Each command's bank is local to it and already destroyed here, so no effect of a bank
    // outlives the creator that made its data.
    DeleteEffectCreatorManager();
    return result;
}
