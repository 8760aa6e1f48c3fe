// Writes small, valid inputs for the model readers' fuzz target: preset bodies, a voice chunk
// and a sample zone, each made by the model's own writers.
#include <cstdio>
#include <string>

#include "model/TesselPreset.h"
#include "model/TesselStream.h"
#include "model/TesselVoice.h"
#include "model/TesselVoiceBlocks.h"

namespace {

// Replaces folder/name with the stream's whole content and reports whether that worked. The folder
// has to exist, since fopen does not create one.
bool Save(const std::string& folder, const char* name, CTesselMemoryStream& s) {
    const std::string path = folder + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const size_t n = static_cast<size_t>(s.GetLength());
    const bool ok = std::fwrite(s.Data(), 1, n, f) == n;
    // fclose comes first in the test so that the file is closed even after a short write; its own
    // result counts too, because buffered bytes may fail only at the final flush.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    // The exit status is 2 for a wrong call, 1 when a seed could not be saved and 0 otherwise.
    if (argc != 2) {
        std::fprintf(stderr, "usage: model-seeds <corpus folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = true;
    {
        CTesselPreset p;
        CTesselMemoryStream s;
        p.Write(s, "K9P1");
        // The &= does not short-circuit, so a failed save still lets the later seeds be written.
        ok &= Save(folder, "preset_default", s);
    }
    {
        CTesselPreset p;
        p.SetName(5, u"Seeds");
        p.SetKeyCcWindow(10, 20);
        p.keyCcWinOn = true;
        // The destinations cycle through 0x80 to 0x86: cord 6 gets 0x86 and cord 7 is back at
        // 0x80.
        for (int i = 0; i < CTesselPreset::kCords; ++i) p.cords->At(i)->destination = static_cast<uint8_t>(0x80 + i % 7);
        p.voices->At(0)->AddZone(new CTesselSampleZone());
        p.AddLink(3);
        CTesselMemoryStream s;
        p.Write(s, "K9P1");
        // An effect chunk for the installed effect of the fuzz target (16-byte block).
        {
            CTesselTagWriter w(s, "KVEd");
            {
                // The inner scope ends h before e is built, while w stays alive around both.
                CTesselTagWriter h(s, "KVEh");
                TsWriteU32(s, 1);
                TsWriteU32(s, 1);
            }
            CTesselTagWriter e(s, "KVE1");
            TsWriteU32(s, 1);
            TsWriteU32(s, 1);
            const uint8_t id[16] = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE, 1, 2, 3, 4, 5, 6, 7, 8};
            TsWriteRaw(s, id, 16);
            // This is the size of the block written next; the two have to change together.
            TsWriteU32(s, 16);
            const uint8_t block[16] = {};
            TsWriteRaw(s, block, 16);
        }
        ok &= Save(folder, "preset_links_effect", s);
    }
    {
        CTesselVoice v;
        v.AddZone(new CTesselSampleZone());
        v.oscillator.chorusItd = -0.5f;
        CTesselMemoryStream s;
        v.Write(s);
        ok &= Save(folder, "voice_two_zones", s);
    }
    {
        CTesselSampleZone z;
        z.keyWindow = CTesselTrapWin(36, 0, 0, 72);
        z.startPoint = 10;
        z.endPoint = 1000;
        CTesselMemoryStream s;
        z.Write(s);
        ok &= Save(folder, "zone", s);
    }
    return ok ? 0 : 1;
}
