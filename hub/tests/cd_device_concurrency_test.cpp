// The deferred release closes a device on the timer worker while the user-interface thread keeps
// reading through its cache: a close never happens under a running operation.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "hub/TsSamplerCdVolume.h"
#include "hub/TsScsiTransports.h"

TEST(CdDeviceConcurrency, ReadsRaceTheDeferredCloseSafely) {
    std::vector<uint8_t> medium(2048 * 64);
    for (size_t i = 0; i < medium.size(); ++i) medium[i] = static_cast<uint8_t>(i * 13 + (i >> 11));
    auto target = std::make_shared<MemoryScsiTarget>(medium);
    auto port = std::make_unique<EmulatedScsiPort>(target);
    EmulatedScsiPort* p = port.get();
    auto device = std::make_shared<PassThroughDevice>(1, 0, 0, 0, 0, 3, "x", std::move(port));
    ASSERT_EQ(device->Initialize(), 0);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(device->Acquire(), 0);
        const uint32_t lba = static_cast<uint32_t>((i * 7) % 64);
        const uint8_t* data = nullptr;
        uint32_t n = 0;
        ASSERT_EQ(device->ReadCached(lba, 4, &data, &n), 0);
        ASSERT_EQ(std::memcmp(data, medium.data() + size_t{lba} * 2048, 2048), 0);
        // Hand the reference back as a release due almost at once, on the worker thread.
        ASSERT_EQ(SharedBlockDevice::ScheduleRelease(device.get(), i % 3), 0);
        if (i % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500 * (i % 4)));
    }
    // The worker closes it in the end.
    for (int i = 0; i < 120000 && device->IsOpen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(device->IsOpen());
    EXPECT_GT(p->openCalls, 1);  // closed and reopened along the way
    device.reset();
    TsShutdownCdAccess();
}
