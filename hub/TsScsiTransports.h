#pragma once
// The ways the program reaches drives, and the process-wide device list.
//
// Linux has no ASPI layer and no Windows pass-through interface. The pass-through transport here
// sends the same requests through a ScsiPort: SgIoPort uses the kernel's SG_IO on /dev/sr* and
// /dev/sg* nodes found through sysfs; ImageFilePort lets a disc image file answer INQUIRY, READ
// CAPACITY and READ CD like a drive (EmulatedScsiTarget), so that a ULV disc image reads without a
// drive. EnumerateAspiDevices looks for an ASPI library and reports that there is none.
//
// Threads: enumeration, Initialize, Execute and the list run on the user-interface thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hub/TsScsiDevice.h"

// One SCSI request as a port sends it.
struct TsScsiRequest {
    uint8_t cdb[16] = {};
    uint8_t cdbLength = 16;
    int direction = 0;             // 0 = data in, 1 = data out
    uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t timeoutMs = 10000;    // a pass-through request gives up after 10 s
    uint8_t scsiStatus = 0;        // 0 good, 2 CHECK CONDITION, ...
    uint8_t sense[18] = {};
};

// Where a pass-through device's requests go. Execute returns 0 when the request was delivered
// (the SCSI status and sense data say how it ended) or a system error number.
class ScsiPort {
public:
    virtual ~ScsiPort() = default;
    virtual int32_t Open(const std::string& path) = 0;
    virtual void Close() = 0;
    virtual int32_t Execute(TsScsiRequest& request) = 0;
};

// The kernel's SCSI generic interface.
class SgIoPort : public ScsiPort {
public:
    ~SgIoPort() override { Close(); }
    int32_t Open(const std::string& path) override;
    void Close() override;
    int32_t Execute(TsScsiRequest& request) override;

private:
    int fd_ = -1;
};

// A drive answering from a medium held as bytes: INQUIRY, READ CAPACITY(10), READ CD (user data of
// any sector type), TEST UNIT READY; other commands are refused with ILLEGAL REQUEST. A changed
// medium is reported once as UNIT ATTENTION; an open tray answers NOT READY. Used by the image
// transport and by tests.
class EmulatedScsiTarget {
public:
    virtual ~EmulatedScsiTarget() = default;
    void Execute(TsScsiRequest& request);

    // Medium access: false when the bytes cannot be read.
    virtual bool ReadMedium(uint64_t offset, uint32_t count, uint8_t* out) = 0;
    virtual uint64_t MediumBytes() const = 0;

    uint32_t blockLength = 2048;
    bool trayOpen = false;
    bool unitAttention = false;    // reported once by the next command, then cleared
    std::string vendor = "CALDER";
    std::string product = "DISC IMAGE";
    // What the target saw, for tests.
    int readCdCount = 0;
    int commandCount = 0;
    uint32_t lastReadLba = 0;
    uint32_t lastReadCount = 0;

private:
    static void Fail(TsScsiRequest& request, uint8_t key, uint8_t asc);
};

// A target over bytes in memory.
class MemoryScsiTarget : public EmulatedScsiTarget {
public:
    explicit MemoryScsiTarget(std::vector<uint8_t> medium) : medium(std::move(medium)) {}
    bool ReadMedium(uint64_t offset, uint32_t count, uint8_t* out) override;
    uint64_t MediumBytes() const override { return medium.size(); }
    std::vector<uint8_t> medium;
};

// A port in front of an emulated target (shared, so tests can change the target under a device).
class EmulatedScsiPort : public ScsiPort {
public:
    explicit EmulatedScsiPort(std::shared_ptr<EmulatedScsiTarget> target) : target_(std::move(target)) {}
    int32_t Open(const std::string&) override;
    void Close() override { open_ = false; }
    int32_t Execute(TsScsiRequest& request) override;
    int openCalls = 0;
    bool failOpen = false;

private:
    std::shared_ptr<EmulatedScsiTarget> target_;
    bool open_ = false;
};

// A disc image file as a drive: the file is opened by the device's Open and closed by its Close.
class ImageFilePort : public ScsiPort {
public:
    ImageFilePort();
    ~ImageFilePort() override;
    int32_t Open(const std::string& path) override;
    void Close() override;
    int32_t Execute(TsScsiRequest& request) override;

private:
    class FileTarget;
    std::unique_ptr<FileTarget> target_;
};

class PassThroughDevice;

class PassThroughCommand : public ScsiCommand {
public:
    PassThroughCommand(PassThroughDevice* device, uint8_t* data, uint32_t length);
    uint8_t* GetCdb() override { return request_.cdb; }
    uint8_t* GetCdbArea() override { return request_.cdb; }
    uint32_t GetDataLength() const override { return request_.length; }
    void SetDirection(int direction) override { request_.direction = direction == 0 ? 0 : 1; }
    void SetCdbLength(uint8_t length) override { request_.cdbLength = length; }
    // Sends the request; a unit attention (a disc just changed) is answered by one retry.
    int32_t Execute() override;

private:
    PassThroughDevice* device_;
    TsScsiRequest request_;
};

class PassThroughDevice : public ScsiDriveDevice {
public:
    PassThroughDevice(int kind, int adapter, int bus, int target, int lun, uint32_t alignmentMask,
                      std::string devicePath, std::unique_ptr<ScsiPort> port);
    ~PassThroughDevice() override;
    int32_t Open() override;
    int32_t Close() override;
    ScsiCommand* NewCommand(ScsiBlockBuffer* buffer, uint32_t byteOffset, uint32_t length) override;
    const std::string& GetDevicePath() const { return devicePath; }
    ScsiPort* GetPort() const { return port.get(); }

private:
    std::string devicePath;
    std::unique_ptr<ScsiPort> port;
    bool portOpen = false;
};

// A device for a disc image file (identified; not in the device list). Null and the status when
// the file cannot be opened or does not answer.
std::shared_ptr<PassThroughDevice> OpenCdImageDevice(const std::string& path, int32_t* status = nullptr);

// The process-wide device list. Devices are shared: whoever holds one (a volume, a browser node)
// keeps it alive across a rescan, which only drops the list's references (and the devices' volumes
// from the volume map first).
const std::vector<std::shared_ptr<ScsiDevice>>& ScsiDeviceList();
// Deletes the listed devices and lists afresh; returns 0.
int32_t RescanScsiDevices();
// Drops every listed device (process end).
void ClearScsiDeviceList();

// No ASPI layer exists on Linux: the library is looked for and its absence reported (status 126,
// "module not found"); nothing is appended.
int32_t EnumerateAspiDevices(std::vector<std::shared_ptr<ScsiDevice>>& list);

// Where the pass-through enumeration looks: the sysfs root and how a port is made (tests give a
// tree of their own and emulated ports).
struct TsPassThroughScan {
    std::string sysfsRoot = "/sys";
    std::string devRoot = "/dev";
    std::unique_ptr<ScsiPort> (*makePort)(const std::string& devicePath) = nullptr;  // null: SgIoPort
};
// Every SCSI disk (type 0) and CD-ROM drive (type 5) the kernel lists, in host:channel:target:lun
// order; a CD-ROM drive is reached through its /dev/sr node, a disk through its /dev/sg node
// (either falls back to the other). Units that do not identify are not listed.
int32_t EnumeratePassThroughDevices(std::vector<std::shared_ptr<ScsiDevice>>& list,
                                    const TsPassThroughScan& scan = TsPassThroughScan{});
