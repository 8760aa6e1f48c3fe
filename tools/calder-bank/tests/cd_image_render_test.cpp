// A bank on a ULV disc image plays through calder-render: the demo bank written in the legacy
// format (samples inside the bank, as on such discs), stored on a built image, played by key.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "model/TesselData.h"
#include "model/TesselConfig.h"
#include "model/TesselPlatform.h"
#include "testing/UlvImageBuilder.h"
#include "tools/calder-bank/DemoBank.h"

namespace {

// Measures pitch from upward zero crossings: N crossings bound N - 1 whole cycles, which are
// divided by the time from the first to the last. Fewer than two crossings give 0.0.
double RisingCrossingRate(const std::vector<float>& x, double rate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            // The condition above makes the divisor strictly negative, so it can't be zero.
            // Samples -0.25 then 0.75 give -0.25 / -1.0, a crossing 0.25 of a sample after i - 1.
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

}  // namespace

TEST(CdImageRender, ABankOnADiscImagePlaysAtThePitchOfTheKey) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running at once out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("calder-cd-render-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    std::unique_ptr<CTesselData> bank(MakeDemoBank());
    const std::string legacy = (dir / "demo.k8b").string();
    ASSERT_EQ(TsSaveBankFile(*bank, legacy, kTesselFormatLegacy), 0);
    std::ifstream in(legacy, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    UlvFolder folder("DEMO");
    folder.files.push_back(UlvFile("DEMO.K8B", "K8B0", bytes));
    const std::string image = (dir / "disc.iso").string();
    ASSERT_TRUE(UlvImageBuilder().Write({folder}, image));

    const std::string script = (dir / "a.txt").string();
    const std::string out = (dir / "out.wav").string();
    // At frame 0, a note-on for hex key 45, which is MIDI key 69, the A at 440 Hz, with velocity
    // 100.
    std::ofstream(script) << "0 90 45 64\n";
    ASSERT_EQ(std::system((std::string(CALDER_BANK_TOOL) + " dump " + image + ":/DEMO/DEMO.K8B > /dev/null").c_str()), 0);
    ASSERT_EQ(std::system((std::string(CALDER_RENDER_TOOL) + " --bank " + image + ":/DEMO/DEMO.K8B --program 0 --script " +
                           script + " --seconds 1.5 --out " + out + " > /dev/null 2>&1")
                              .c_str()),
              0);
    SF_INFO info{};
    SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    std::vector<float> left;
    // One second from 0.25 s on, past the attack: at 44100 Hz, frames 11025 to 55124. The 1.5 s
    // render covers it, and the last condition stops a shorter file from being read past its end.
    for (sf_count_t i = info.samplerate / 4; i < info.samplerate * 5 / 4 && i < info.frames; ++i)
        left.push_back(frames[static_cast<size_t>(i * info.channels)]);
    EXPECT_NEAR(RisingCrossingRate(left, info.samplerate), 440.0, 0.5);
    // A file the image does not hold is an error, not silence.
    EXPECT_NE(std::system((std::string(CALDER_BANK_TOOL) + " dump " + image + ":/DEMO/NONE > /dev/null 2>&1").c_str()), 0);
    // A failed ASSERT returns before this line and leaves the folder behind; a failed EXPECT still
    // reaches it.
    fs::remove_all(dir);
}
