// CD-ROM access: SCSI devices with their block cache and deferred release, the pass-through
// transport against an emulated drive, and the ULV volume reader on built images.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "hub/TsSamplerCdVolume.h"
#include "hub/TsScsiTransports.h"
#include "model/TesselData.h"
#include "testing/UlvImageBuilder.h"

namespace {

// The clock counts in 100-ns units and starts at 100 s. It is shared by the whole program and the
// tests just add to it, so a test may rely on differences between times but not on a starting
// value.
std::atomic<int64_t> gNow{1'000'000'000};
int64_t FakeNow() { return gNow.load(); }
constexpr int64_t kMs = 10'000;  // 100-ns units

// The multiplier alone repeats after 256 bytes, which would make neighbouring sectors identical.
// The shift adds 1 for each 512-byte sector, so a read from the wrong nearby sector fails the
// comparison. With seed 3, block 0 begins with 3 and block 1 with 3 + 4 = 7. The whole pattern
// repeats after 64 blocks of 2048 bytes.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return v;
}

// Gives each test new device and volume timer managers that run on the fake clock, so that
// deferred releases fire when Advance is called and a ten-second wait costs no real time.
class CdAccess : public ::testing::Test {
protected:
    void SetUp() override {
        // Both managers have to be in place before the first Drive call, because identifying a
        // drive already schedules a deferred release.
        for (auto set : {&TsSetDeviceTimerManager, &TsSetVolumeTimerManager}) {
            CTsUtilTimerManager* m = CTsUtilTimerManager::Create(&FakeNow);
            ASSERT_EQ(m->Init(), 0);
            set(m);
        }
    }
    // Runs after the locals of the test body have gone, but while the fixture still holds its
    // target.
    void TearDown() override { TsShutdownCdAccess(); }

    // A drive over bytes in memory, identified.
    std::shared_ptr<PassThroughDevice> Drive(std::vector<uint8_t> medium, uint32_t blockLength = 2048) {
        // A second call replaces target and port. The earlier device keeps working, because its
        // own port shares ownership of the earlier target.
        target = std::make_shared<MemoryScsiTarget>(std::move(medium));
        target->blockLength = blockLength;
        // The vendor is padded to the eight characters of a SCSI INQUIRY field. The padding must
        // not show in the name, which is expected as "MAKER CD-ROM DRIVE" with one space between
        // the parts.
        target->vendor = "MAKER   ";
        target->product = "CD-ROM DRIVE";
        auto p = std::make_unique<EmulatedScsiPort>(target);
        // The plain pointer is taken before ownership moves into the device. It is valid just as
        // long as that device lives.
        port = p.get();
        // The second and fourth numbers, 2 and 5, are the ones that come back from GetLocation as
        // "SCSI 2:5".
        auto device = std::make_shared<PassThroughDevice>(1, 2, 0, 5, 0, 3, "/dev/sr9", std::move(p));
        // An ASSERT would not compile here, since it returns without a value and this function
        // returns a device.
        EXPECT_EQ(device->Initialize(), 0);
        return device;
    }

    // Fires every deferred release due after ms more milliseconds.
    static void Advance(int64_t ms) {
        // The clock moves before the managers are serviced, so a release that falls due within
        // this step fires in the same call.
        gNow += ms * kMs;
        CTsUtilTimerManager::Service(TsDeviceTimerManager());
        CTsUtilTimerManager::Service(TsVolumeTimerManager());
    }

    // Shared with the port, so that a test can open the tray, swap the disc or read the counters
    // while the device is using it.
    std::shared_ptr<MemoryScsiTarget> target;
    EmulatedScsiPort* port = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Devices

TEST(ScsiSense, MapsFixedFormatSenseData) {
    // The first number goes to sense byte 0, the response code, and the second to byte 2, which
    // holds the sense key in its low four bits and the filemark, end-of-medium and ILI bits at
    // 0x80, 0x40 and 0x20. With key 0 those bits decide the result, and the row 0xE0 sets all
    // three to show that the filemark wins.
    struct Case {
        uint8_t code, flags;
        int32_t expected;
    } cases[] = {
        {0x71, 0x05, kTsErrUnspecified},  // deferred errors are not decoded
        {0x70, 0x00, 0},
        {0x70, 0x20, kTsErrInvalidRequest},   // NO SENSE with only ILI
        {0x70, 0x40, kTsErrEndOfMedium},
        {0x70, 0xE0, kTsErrFilemark},
        {0xF0, 0x01, 0},                      // valid bit set, RECOVERED ERROR
        {0x70, 0x02, kTsErrNotReady},
        {0x70, 0x03, kTsErrMedium},
        {0x70, 0x04, kTsErrHardware},
        {0x70, 0x05, kTsErrInvalidRequest},
        {0x70, 0x06, kTsErrUnitAttention},
        {0x70, 0x07, kTsErrWriteProtected},
        {0x70, 0x08, kTsErrMedium},
        {0x70, 0x09, kTsErrUnspecified},
        {0x70, 0x0A, kTsErrAborted},
        {0x70, 0x0B, kTsErrAborted},
        {0x70, 0x0C, 0},
        {0x70, 0x0D, kTsErrVolumeOverflow},
        {0x70, 0x0E, kTsErrMiscompare},
        {0x70, 0x0F, kTsErrUnspecified},
    };
    for (const Case& c : cases) {
        uint8_t sense[18] = {c.code, 0, c.flags};
        EXPECT_EQ(MapSenseData(sense), c.expected) << std::hex << int(c.code) << " " << int(c.flags);
    }
}

TEST_F(CdAccess, IdentifiesTheDriveAndNamesItsLocation) {
    auto device = Drive(Bytes(2048 * 40, 1));
    EXPECT_EQ(device->GetName(), u"MAKER CD-ROM DRIVE");
    EXPECT_EQ(device->GetLocation(), u"SCSI 2:5");
    EXPECT_EQ(device->GetKind(), 1);
    // The second device reads the changed product through its own port over the same target, so
    // the name comes from its own Initialize and not from anything kept for the first device.
    target->product = std::string(1, '\0');
    auto again = std::make_shared<PassThroughDevice>(1, 0, 0, 1, 0, 3, "x", std::make_unique<EmulatedScsiPort>(target));
    ASSERT_EQ(again->Initialize(), 0);
    EXPECT_EQ(again->GetName(), u"MAKER");  // an empty product gives the vendor alone
}

// A miss at block b reads from b to the end of its group of sixteen, which is 16 - b % 16 blocks,
// and not from the start of the group. Block 31 gives 1 and block 32 gives 16. The count returned
// says how many blocks lie one after another at the data pointer, limited by what was asked for
// and by the group.
TEST_F(CdAccess, CachedReadsFillTheRestOfTheirSixteenBlockGroup) {
    const std::vector<uint8_t> medium = Bytes(2048 * 70, 3);
    auto device = Drive(medium);
    const uint8_t* data = nullptr;
    uint32_t n = 0;

    ASSERT_EQ(device->ReadCached(31, 16, &data, &n), 0);  // 16k + 15: one block
    EXPECT_EQ(target->lastReadCount, 1u);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(std::memcmp(data, medium.data() + 31 * 2048, 2048), 0);

    ASSERT_EQ(device->ReadCached(32, 16, &data, &n), 0);  // 16k: sixteen blocks
    EXPECT_EQ(target->lastReadCount, 16u);
    EXPECT_EQ(n, 16u);
    const int reads = target->readCdCount;
    // Blocks 32 to 47 are cached by now, so from block 33 there are 48 - 33 = 15 left, although 20
    // are requested. A caller has to loop on the returned count.
    ASSERT_EQ(device->ReadCached(33, 20, &data, &n), 0);  // a hit: no drive read, at most 15 blocks
    EXPECT_EQ(target->readCdCount, reads);
    EXPECT_EQ(n, 15u);
    EXPECT_EQ(std::memcmp(data, medium.data() + 33 * 2048, 2048 * 15), 0);

    // The last group of a medium that is not a multiple of 16 blocks reads what is there.
    ASSERT_EQ(device->ReadCached(66, 16, &data, &n), 0);
    // Block 66 belongs to the group 64 to 79, but the medium ends with block 69, which leaves
    // blocks 66 to 69.
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::memcmp(data, medium.data() + 66 * 2048, 2048 * 4), 0);
    EXPECT_NE(device->ReadCached(70, 1, &data, &n), 0);  // past the end
}

TEST_F(CdAccess, AFailedMissLeavesItsSlotsEmptyAndAMediumChangeDropsTheCache) {
    std::vector<uint8_t> medium = Bytes(2048 * 32, 5);
    auto device = Drive(medium);
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    target->trayOpen = true;
    EXPECT_EQ(device->ReadCached(4, 1, &data, &n), kTsErrNotReady);
    target->trayOpen = false;
    // Counted after the failed attempt, so whatever that attempt added does not matter. One more
    // read then proves that block 4 was not left marked as cached.
    const int reads = target->readCdCount;
    ASSERT_EQ(device->ReadCached(4, 1, &data, &n), 0);  // goes to the drive again
    EXPECT_EQ(target->readCdCount, reads + 1);

    // A new disc: reported once as a unit attention (the retry reads it), and the cache is dropped.
    target->medium = Bytes(2048 * 32, 99);
    // The block cached from the old disc was made with seed 5 and the new one with seed 99, so a
    // stale copy would fail the comparison. The first read after the change just has to succeed;
    // the bytes are compared after the second.
    target->unitAttention = true;
    ASSERT_EQ(device->ReadCached(4, 1, &data, &n), 0);
    ASSERT_EQ(device->ReadCached(4, 1, &data, &n), 0);
    EXPECT_EQ(std::memcmp(data, target->medium.data() + 4 * 2048, 2048), 0);
}

// With T as the time of identification, the first release is due at T + 10000 ms. The capacity
// read at T + 9999 moves it to T + 19999, so the device is still open at T + 19998 and closed at T
// + 20000. Without the re-arming it would already have closed at the second step.
TEST_F(CdAccess, DevicesCloseTenSecondsAfterTheirLastUse) {
    auto device = Drive(Bytes(2048 * 20, 7));
    EXPECT_TRUE(device->IsOpen());  // identification leaves a deferred release pending
    EXPECT_EQ(port->openCalls, 1);
    Advance(9999);
    EXPECT_TRUE(device->IsOpen());
    uint32_t bs = 0;
    ASSERT_EQ(device->ReadCapacity(&bs), 0);  // re-arms the one pending release
    EXPECT_EQ(bs, 2048u);
    // The pending release holds a single reference. If each use added one of its own, the count
    // would be 2 here and one expiry would not close the device.
    EXPECT_EQ(device->OpenCount(), 1);
    Advance(9999);
    EXPECT_TRUE(device->IsOpen());
    Advance(2);
    EXPECT_FALSE(device->IsOpen());
    ASSERT_EQ(device->ReadCapacity(&bs), 0);
    EXPECT_EQ(port->openCalls, 2);  // opened again

    // An Open failure leaves the count alone; a later Acquire opens it.
    Advance(10000);
    // The device has to be closed before this is set, because Acquire calls the port's open just
    // when nobody holds the device yet.
    port->failOpen = true;
    EXPECT_NE(device->Acquire(), 0);
    EXPECT_EQ(device->OpenCount(), 0);
    port->failOpen = false;
    EXPECT_EQ(device->Acquire(), 0);
    // A direct Release that brings the count to zero closes the device at once, without the
    // ten-second delay.
    EXPECT_EQ(device->Release(), 0);
    EXPECT_FALSE(device->IsOpen());
}

TEST_F(CdAccess, ASecondUnitAttentionIsReported) {
    auto device = Drive(Bytes(2048 * 20, 7));
    target->unitAttention = true;
    uint32_t bs = 0;
    EXPECT_EQ(device->ReadCapacity(&bs), 0);  // one retry reads the new disc
    // A target that reports it on both tries.
    auto stubborn = std::make_shared<MemoryScsiTarget>(target->medium);
    // Lets the emulated drive carry out the command and then overwrites the outcome with a check
    // condition and sense key 6, unit attention. It returns 0 because the transport itself worked:
    // the error is in the SCSI status and the sense data. As this happens on each command, the
    // single retry meets the same answer and Initialize has to report it.
    class AlwaysAttention : public EmulatedScsiPort {
    public:
        using EmulatedScsiPort::EmulatedScsiPort;
        int32_t Execute(TsScsiRequest& r) override {
            EmulatedScsiPort::Execute(r);
            r.scsiStatus = 2;
            std::memset(r.sense, 0, sizeof r.sense);
            r.sense[0] = 0x70;
            r.sense[2] = 0x06;
            return 0;
        }
    };
    PassThroughDevice always(1, 0, 0, 0, 0, 3, "x", std::make_unique<AlwaysAttention>(stubborn));
    EXPECT_EQ(always.Initialize(), kTsErrUnitAttention);
}

TEST_F(CdAccess, EnumerationListsDisksAndDrivesFromSysfs) {
    namespace fs = std::filesystem;
    // The process id keeps two runs on one machine from sharing a directory, and the removal that
    // follows clears what an aborted run with the same id may have left.
    const fs::path root = fs::temp_directory_path() / ("calder-sysfs-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // Builds one device directory as Linux sysfs lays it out. The address is
    // host:channel:target:lun, and the type is the SCSI peripheral type: 0 for a disk, 1 for a
    // tape, 5 for a CD-ROM. An empty name leaves out that subdirectory.
    auto unit = [&](const std::string& address, const std::string& type, const std::string& block,
                    const std::string& generic) {
        const fs::path d = root / "class/scsi_device" / address / "device";
        fs::create_directories(d);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the scan reads it.
        std::ofstream(d / "type") << type << "\n";
        if (!block.empty()) fs::create_directories(d / "block" / block);
        if (!generic.empty()) fs::create_directories(d / "scsi_generic" / generic);
    };
    // The CD-ROM is created first, yet the list is expected to begin with the disk at 0:0:1:0.
    unit("1:0:0:0", "5", "sr0", "sg1");
    unit("0:0:1:0", "0", "sda", "sg0");
    unit("0:0:2:0", "1", "", "sg2");  // a tape: skipped
    // Being static, it can be used in the port factory without a capture. It also outlives the
    // test body, so it is reset by hand at the end.
    static std::shared_ptr<MemoryScsiTarget> shared;
    shared = std::make_shared<MemoryScsiTarget>(Bytes(2048 * 4, 1));
    TsPassThroughScan scan;
    scan.sysfsRoot = root.string();
    scan.devRoot = "/dev";
    scan.makePort = [](const std::string&) -> std::unique_ptr<ScsiPort> { return std::make_unique<EmulatedScsiPort>(shared); };
    std::vector<std::shared_ptr<ScsiDevice>> list;
    EXPECT_EQ(EnumeratePassThroughDevices(list, scan), 0);
    ASSERT_EQ(list.size(), 2u);
    auto* disk = dynamic_cast<PassThroughDevice*>(list[0].get());
    auto* drive = dynamic_cast<PassThroughDevice*>(list[1].get());
    EXPECT_EQ(disk->GetKind(), 0);
    // Both units have a block name and a generic name. The disk is reached through its generic
    // node sg0, the CD-ROM through its block node sr0.
    EXPECT_EQ(disk->GetDevicePath(), "/dev/sg0");
    EXPECT_EQ(drive->GetKind(), 1);
    EXPECT_EQ(drive->GetDevicePath(), "/dev/sr0");
    EXPECT_EQ(drive->GetLocation(), u"SCSI 1:0");
    std::vector<std::shared_ptr<ScsiDevice>> none;
    EXPECT_EQ(EnumerateAspiDevices(none), 126);  // no ASPI layer here
    EXPECT_TRUE(none.empty());
    list.clear();
    shared.reset();
    fs::remove_all(root);
}

TEST_F(CdAccess, ARealDriveAnswersThroughSgIo) {
    std::vector<std::shared_ptr<ScsiDevice>> list;
    // The status is not checked, because a machine without such devices is a normal case here; the
    // list alone decides whether the test is skipped.
    EnumeratePassThroughDevices(list);
    bool drive = false;
    for (const auto& d : list) drive = drive || d->GetKind() == 1;
    if (!drive) GTEST_SKIP() << "no CD-ROM drive (/dev/sr*) on this machine";
    for (const auto& d : list) {
        if (d->GetKind() != 1) continue;
        EXPECT_FALSE(d->GetName().empty());
        MountCdVolumes(d);  // with or without a disc, never a crash
    }
}

// ---------------------------------------------------------------------------------------------
// ULV volumes

namespace {

// The entries cover the edges of the format. 70000 bytes need three clusters of 32768, one name
// uses sixteen characters with no room for padding, one file is a single byte, and one folder name
// ends in blanks that must not show in listings.
std::vector<UlvFolder> SampleFolders() {
    UlvFolder banks{"BANKS"};
    banks.files.push_back(UlvFile{"PIANO", "K8B0", Bytes(70000, 11)});
    banks.files.push_back(UlvFile{"SIXTEEN CHARS 16", "B8K ", Bytes(1, 12)});
    UlvFolder padded{"PADS  "};
    padded.files.push_back(UlvFile{"WARM", "K8B0", Bytes(100, 13)});
    return {banks, padded};
}

}  // namespace

TEST_F(CdAccess, AVolumeListsItsFoldersAndFiles) {
    UlvImageBuilder builder;
    auto device = Drive(builder.Build(SampleFolders()));
    ASSERT_EQ(MountCdVolumes(device), 0);
    ASSERT_EQ(GetCdVolumes(device.get()).size(), 1u);
    // The reference stays valid because the map of mounted volumes holds the volume until it is
    // remounted or dropped.
    SamplerCdVolume& volume = *GetCdVolumes(device.get())[0];
    // The numbers depend on each other: four sectors of 512 bytes make one 2048-byte block,
    // sixteen entries a sector means 32 bytes an entry, and 64 sectors make a cluster of 32768
    // bytes.
    EXPECT_EQ(volume.SectorLength(), 512u);
    EXPECT_EQ(volume.SectorsPerBlock(), 4u);
    EXPECT_EQ(volume.EntriesPerSector(), 16u);
    EXPECT_EQ(volume.SectorsPerCluster(), 64u);
    EXPECT_EQ(volume.GetDeviceName(), u"MAKER CD-ROM DRIVE");
    EXPECT_FALSE(volume.IsOpen());  // mounted: geometry only

    std::vector<std::u16string> names;
    ASSERT_EQ(volume.ListTopEntries({}, &names), 0);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"BANKS", u"PADS"}));
    EXPECT_TRUE(volume.IsOpen());
    ASSERT_EQ(volume.ListFolderEntries({u"BANKS"}, &names), 0);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"PIANO", u"SIXTEEN CHARS 16"}));
    // The list still holds two names from the call before, so the next check proves that a failed
    // lookup clears it.
    EXPECT_EQ(volume.ListFolderEntries({u"NONE"}, &names), kTsErrInvalidRequest);
    EXPECT_TRUE(names.empty());

    std::u16string type;
    // The flags start at 9 so that the expected 0 must have been written by the call.
    uint32_t size = 0, flags = 9;
    EXPECT_EQ(volume.GetEntryType({u"PADS"}, u"WARM", &type), 0);
    EXPECT_EQ(type, u"K8B0");
    EXPECT_EQ(volume.GetEntrySize({u"BANKS"}, u"PIANO", &size), 0);
    EXPECT_EQ(size, 70000u);
    EXPECT_EQ(volume.GetEntrySize({u"BANKS"}, u"SIXTEEN CHARS 16", &size), 0);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(volume.GetEntryFlags({u"BANKS"}, u"PIANO", &flags), 0);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(volume.GetEntrySize({u"BANKS", u"X"}, u"PIANO", &size), kTsErrInvalidRequest);  // two elements
    EXPECT_EQ(volume.GetEntrySize({u"BANKS"}, u"piano", &size), kTsErrInvalidRequest);        // case-sensitive

    // The areas go 10 s after the last lookup.
    Advance(10001);
    EXPECT_FALSE(volume.IsOpen());
}

TEST_F(CdAccess, FilesReadAcrossTheirClusterRuns) {
    // A chain 5 -> 6 -> 9 -> end: runs {0, 2, 5} and {2, 1, 9}.
    UlvImageBuilder builder;
    UlvFolder folder{"F"};
    // The content ends 100 bytes before the end of its third cluster, so the last cluster is
    // partly used. Clusters 5 and 6 are neighbours on the disc and join into one run, while 9
    // starts another.
    const std::vector<uint8_t> content = Bytes(3 * 32768 - 100, 21);
    folder.files.push_back(UlvFile{"SPLIT", "K8B0", content, 0, true, {5, 6, 9}});
    folder.files.push_back(UlvFile{"ONE", "K8B0", {0x42}});
    auto device = Drive(builder.Build({folder}));
    MountCdVolumes(device);
    SamplerCdVolume& volume = *GetCdVolumes(device.get())[0];
    CdVolumeFile* raw = nullptr;
    ASSERT_EQ(volume.OpenEntry({u"F"}, u"SPLIT", &raw), 0);
    // OpenEntry hands the caller an object to own, so it goes straight into a unique_ptr. The cast
    // gives access to Runs and GetSpan.
    std::unique_ptr<SamplerCdFile> file(static_cast<SamplerCdFile*>(raw));
    ASSERT_EQ(file->Open(), 0);
    ASSERT_EQ(file->Runs().size(), 2u);
    EXPECT_EQ(file->Runs()[0].fileIndex, 0);
    EXPECT_EQ(file->Runs()[0].count, 2);
    EXPECT_EQ(file->Runs()[0].diskCluster, 5);
    EXPECT_EQ(file->Runs()[1].fileIndex, 2);
    EXPECT_EQ(file->Runs()[1].count, 1);
    EXPECT_EQ(file->Runs()[1].diskCluster, 9);

    // Ten bytes more than the file holds, so the read has to stop at the file's end and report the
    // shorter length as a success.
    std::vector<uint8_t> out(content.size() + 10);
    uint32_t got = 0;
    ASSERT_EQ(file->Read(0, static_cast<uint32_t>(out.size()), out.data(), &got), 0);
    ASSERT_EQ(got, content.size());
    EXPECT_EQ(std::memcmp(out.data(), content.data(), content.size()), 0);
    // A span never crosses the end of its run.
    const uint8_t* span = nullptr;
    uint32_t length = 0;
    // The offset is 65526 and the first run ends at 65536, so 10 of the 100 bytes can be given.
    // The next file cluster lies elsewhere on the disc, and one pointer cannot cover both.
    ASSERT_EQ(file->GetSpan(2 * 32768 - 10, 100, &span, &length), 0);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(file->GetSpan(3 * 32768, 1, &span, &length), kTsErrInvalidRequest);  // file cluster 3

    ASSERT_EQ(volume.OpenEntry({u"F"}, u"ONE", &raw), 0);
    std::unique_ptr<CdVolumeFile> one(raw);
    ASSERT_EQ(one->Open(), 0);
    uint8_t b[10];
    ASSERT_EQ(one->Read(0, 10, b, &got), 0);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(b[0], 0x42);
    // Reading exactly at the end of the file succeeds with zero bytes; it is not an error.
    ASSERT_EQ(one->Read(1, 10, b, &got), 0);
    EXPECT_EQ(got, 0u);
}

TEST_F(CdAccess, ListingFollowsTheFolderFlags) {
    UlvImageBuilder builder;
    builder.markLastFolder = false;
    UlvFolder first{"FIRST"}, hidden{"HIDDEN"}, last{"LAST"}, after{"AFTER"};
    // A folder with flags 0 is passed over and the listing goes on. The value 0x40 on the next
    // folder still lists it but ends the listing there, so AFTER is not reached.
    hidden.flags = 0;
    last.flags = 0x40;
    last.noSectors = true;
    auto device = Drive(builder.Build({first, hidden, last, after}));
    MountCdVolumes(device);
    SamplerCdVolume& volume = *GetCdVolumes(device.get())[0];
    std::vector<std::u16string> names;
    ASSERT_EQ(volume.ListTopEntries({}, &names), 0);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"FIRST", u"LAST"}));
    bool empty = false;
    ASSERT_EQ(volume.HasNoEntries({u"LAST"}, &empty), 0);
    EXPECT_TRUE(empty);
    // The empty path asks about the top level. The variable is true from the call before, so the
    // false that follows was really written.
    ASSERT_EQ(volume.HasNoEntries({}, &empty), 0);
    EXPECT_FALSE(empty);
}

TEST_F(CdAccess, AreasAreReadFromTheirFirstBlock) {
    UlvImageBuilder builder;
    builder.folderFirstSector = 5;  // 4 sectors a block: block 1, offset 1 sector
    auto device = Drive(builder.Build(SampleFolders()));
    MountCdVolumes(device);
    SamplerCdVolume& volume = *GetCdVolumes(device.get())[0];
    std::vector<std::u16string> names;
    // Cleared after mounting, so that the reads which fetched the geometry are not counted.
    target->readCdCount = 0;
    ASSERT_EQ(volume.ListTopEntries({}, &names), 0);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(target->readCdCount, 3);  // one read an area, each bypassing the cache
}

TEST_F(CdAccess, DamagedVolumesAreRefused) {
    UlvImageBuilder builder;
    std::vector<uint8_t> good = builder.Build(SampleFolders());
    // Tries one image and returns the statuses of listing, finding and opening, in that order. An
    // empty result means that mounting produced no volume, which is how a bad header shows; damage
    // further in appears as a status at the step that first needs the data. The image is passed by
    // value, so each case starts from its own copy.
    auto read = [&](std::vector<uint8_t> image) {
        auto device = Drive(std::move(image));
        MountCdVolumes(device);
        std::vector<int32_t> statuses;
        if (GetCdVolumes(device.get()).empty()) return statuses;
        SamplerCdVolume& volume = *GetCdVolumes(device.get())[0];
        std::vector<std::u16string> names;
        statuses.push_back(volume.ListFolderEntries({u"BANKS"}, &names));
        CdVolumeFile* raw = nullptr;
        statuses.push_back(volume.OpenEntry({u"BANKS"}, u"PIANO", &raw));
        std::unique_ptr<CdVolumeFile> file(raw);
        statuses.push_back(file ? file->Open() : -1);
        return statuses;
    };
    EXPECT_EQ(read(good), (std::vector<int32_t>{0, 0, 0}));

    std::vector<uint8_t> wideSector = good;
    wideSector[41] = 4;  // 4096-byte sectors on a 2048-byte block
    EXPECT_TRUE(read(wideSector).empty());

    std::vector<uint8_t> hugeShift = good;
    // Shifting an integer by 200 is undefined in C++, so the value has to be refused at mount,
    // before it is used.
    hugeShift[40] = 200;
    EXPECT_TRUE(read(hugeShift).empty());

    const uint32_t folderAt = 4 * 512;
    std::vector<uint8_t> strayFolderSector = good;
    strayFolderSector[folderAt + 18] = 0xF0;  // a sector number outside the file-entry area
    EXPECT_EQ(read(strayFolderSector)[0], kTsErrMedium);

    // The PIANO entry: first cluster outside the table, then a chain that loops.
    SamplerCdVolumeHeader h;
    // The header accessors give the area positions as sector numbers, so the damage below lands in
    // the right place wherever the builder puts the areas.
    std::memcpy(h.bytes, good.data(), 44);
    const size_t entry = size_t{h.EntryFirst()} * 512;
    std::vector<uint8_t> strayCluster = good;
    strayCluster[entry + 18] = 0x00;
    strayCluster[entry + 19] = 0x70;
    EXPECT_EQ(read(strayCluster)[2], kTsErrMedium);
    std::vector<uint8_t> loop = good;
    const size_t table = size_t{h.TableFirst()} * 512;
    // Table entries are two bytes, low byte first, so cluster 2 is at offset 4. Open has to end
    // with an error here instead of following the chain forever.
    loop[table + 2 * 2] = 1;  // cluster 2 -> 1 -> 2 ...
    loop[table + 2 * 2 + 1] = 0;
    EXPECT_EQ(read(loop)[2], kTsErrMedium);

    // The first 2048 bytes keep the header, so the volume still mounts. The folder area begins at
    // byte 2048, the first one missing, and the error comes with the first lookup.
    std::vector<uint8_t> truncated(good.begin(), good.begin() + 2048);
    EXPECT_EQ(read(truncated)[0], kTsErrMedium);  // areas past the end of the medium
    std::vector<uint8_t> wrongTag = good;
    wrongTag[0] = 'X';
    EXPECT_TRUE(read(wrongTag).empty());
}

TEST_F(CdAccess, HoldersKeepVolumesAndDevicesAcrossARemount) {
    UlvImageBuilder builder;
    auto device = Drive(builder.Build(SampleFolders()));
    MountCdVolumes(device);
    std::shared_ptr<SamplerCdVolume> held = GetCdVolumes(device.get())[0];
    CdVolumeFile* raw = nullptr;
    // The file is obtained now but opened after the map and the test have let go of the device, to
    // show that it can still reach the disc then.
    ASSERT_EQ(held->OpenEntry({u"PADS"}, u"WARM", &raw), 0);
    std::unique_ptr<CdVolumeFile> file(raw);
    MountCdVolumes(device);  // replaces the map's volume
    EXPECT_NE(GetCdVolumes(device.get())[0], held);
    DropCdVolumes(device.get());
    std::weak_ptr<PassThroughDevice> weak = device;
    device.reset();
    EXPECT_FALSE(weak.expired());  // the held volume keeps its device
    std::vector<std::u16string> names;
    EXPECT_EQ(held->ListTopEntries({}, &names), 0);
    ASSERT_EQ(file->Open(), 0);
    uint8_t b[100];
    uint32_t got = 0;
    EXPECT_EQ(file->Read(0, 100, b, &got), 0);
    EXPECT_EQ(got, 100u);
    file.reset();
    held.reset();
    // The clock does not move in this test, so a release may still be pending. It must not own the
    // device, or the device would outlive its last holder.
    EXPECT_TRUE(weak.expired());
}

TEST_F(CdAccess, ABankReadsFromADiscImage) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("calder-ulv-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // A bank without samples, so it needs no sample pool.
    std::unique_ptr<CTesselData> bank(new CTesselData);
    ASSERT_EQ(TsSaveBankFile(*bank, (dir / "plain.kvb").string(), kTesselFormatNative), 0);
    std::ifstream in(dir / "plain.kvb", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    UlvFolder folder{"BANKS"};
    folder.files.push_back(UlvFile{"PLAIN.KVB", "K9B0", bytes});
    UlvImageBuilder builder;
    const std::string image = (dir / "disc.iso").string();
    ASSERT_TRUE(builder.Write({folder}, image));

    TsCdImageLocation location;
    ASSERT_TRUE(ParseCdImageLocation(image + ":/BANKS/PLAIN.KVB", &location));
    EXPECT_EQ(location.folder, u"BANKS");
    EXPECT_EQ(location.file, u"PLAIN.KVB");
    // A location needs an existing image followed by both a folder and a file. These three calls
    // lack the whole inner path, the file, and the image.
    EXPECT_FALSE(ParseCdImageLocation(image, &location));
    EXPECT_FALSE(ParseCdImageLocation(image + ":/BANKS", &location));
    EXPECT_FALSE(ParseCdImageLocation((dir / "none.iso").string() + ":/A/B", &location));

    CTesselData* loaded = nullptr;
    // Parsed again because the refused calls above were given the same location object.
    ASSERT_TRUE(ParseCdImageLocation(image + ":/BANKS/PLAIN.KVB", &location));
    EXPECT_EQ(TsLoadCdBankFile(location, 0, &loaded), 0);
    ASSERT_NE(loaded, nullptr);
    // Kept to show that a failed load leaves the caller's pointer as it was. The caller owns the
    // loaded bank and deletes it once.
    CTesselData* keep = loaded;
    ASSERT_TRUE(ParseCdImageLocation(image + ":/BANKS/MISSING", &location));
    EXPECT_EQ(TsLoadCdBankFile(location, 0, &loaded), 1);
    EXPECT_EQ(loaded, keep);  // nothing held is lost
    delete loaded;
    fs::remove_all(dir);
}
