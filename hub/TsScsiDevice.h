#pragma once
// Block devices at the SCSI command level: the device interface both transports share, reference-
// counted opening with a deferred close 10 000 ms after the last use, the three commands the
// program sends (INQUIRY, READ CAPACITY(10), READ CD), aligned block buffers, a 16-block read cache
// and the translation of sense data into the program's negative error codes.
//
// Threads: every operation runs on the user-interface thread, except the deferred release, which
// the device timer manager's worker thread performs. That manager's one mutex serialises every
// change of an open count and every Open and Close, so a device is never closed under a running
// operation.

#include <cstdint>
#include <string>

#include "hub/TsDeferredRelease.h"
#include "model/TesselUtil.h"

// The program's own error codes of the device and volume layers (statuses are 0 for success, a
// positive system error number, or one of these).
enum TesselErrorCode : int32_t {
    kTsErrUnspecified = -10001,
    kTsErrAborted = -10003,
    kTsErrAbortFailed = -10004,
    kTsErrNoMemory = -10005,
    kTsErrIllegalMode = -10006,
    kTsErrOldDriver = -10007,
    kTsErrInvalidRequest = -10009,
    kTsErrUnitAttention = -11000,
    kTsErrNotReady = -11001,
    kTsErrHardware = -11002,
    kTsErrMedium = -11003,
    kTsErrWriteProtected = -11004,
    kTsErrVolumeOverflow = -11005,
    kTsErrEndOfMedium = -12000,
    kTsErrFilemark = -12001,
    kTsErrMiscompare = -12002,
};

// How long a device (and a volume) stays open after its last use.
inline constexpr uint32_t kTsDeferredReleaseMs = 10000;
inline constexpr int kTsCacheBlocks = 16;

// Fixed-format sense data to a status.
int32_t MapSenseData(const uint8_t* sense);

// An aligned data buffer for transfers; owns its allocation.
class TsBlockBufferBase {
public:
    virtual ~TsBlockBufferBase() = default;
    virtual uint32_t GetSize() const = 0;
    virtual uint8_t* GetData() = 0;
    virtual uint8_t* GetDataPointer() = 0;
};

class ScsiBlockBuffer : public TsBlockBufferBase {
public:
    // Null data when the memory cannot be had (see Create).
    static ScsiBlockBuffer* Create(uint32_t size, uint32_t alignmentMask);
    ~ScsiBlockBuffer() override;
    uint32_t GetSize() const override { return size; }
    uint8_t* GetData() override { return data; }
    uint8_t* GetDataPointer() override { return data; }

private:
    ScsiBlockBuffer() = default;
    uint32_t size = 0;
    uint8_t* raw = nullptr;
    uint8_t* data = nullptr;
};

class BlockDevice {
public:
    virtual ~BlockDevice() = default;
    // 0 for a direct-access disk, 1 for a CD-ROM drive.
    virtual int GetKind() const = 0;
    virtual std::u16string GetName() const = 0;
    virtual std::u16string GetLocation() const = 0;
    virtual int32_t Acquire() = 0;
    virtual int32_t Release() = 0;
    virtual bool IsOpen() const = 0;
    virtual int32_t ReadCapacity(uint32_t* blockLength) = 0;
    virtual int32_t ReadBlocks(uint32_t lba, uint32_t count, ScsiBlockBuffer* buffer, uint32_t byteOffset) = 0;
    virtual int32_t AllocBlockBuffer(uint32_t blockCount, ScsiBlockBuffer** buffer) = 0;
    virtual int32_t FreeBlockBuffer(ScsiBlockBuffer* buffer) = 0;
    // Data of block lba and how many consecutive blocks follow it there (at most maxCount). The
    // pointer stays valid until the next cached read of the device or its close.
    virtual int32_t ReadCached(uint32_t lba, uint32_t maxCount, const uint8_t** data, uint32_t* count) = 0;
};

// The process-wide manager that runs the devices' deferred releases (made by the first Initialize;
// null before). TsShutdownDeviceTimerManager deletes it at process end, after the device list.
CTsUtilTimerManager* TsDeviceTimerManager();
int32_t TsEnsureDeviceTimerManager();
void TsShutdownDeviceTimerManager();
// Replaces the manager (tests give one with their own clock); takes ownership.
void TsSetDeviceTimerManager(CTsUtilTimerManager* manager);

// Identity and reference-counted opening.
class SharedBlockDevice : public BlockDevice {
public:
    explicit SharedBlockDevice(int kind);
    int GetKind() const override { return kind; }
    std::u16string GetName() const override { return name; }
    std::u16string GetLocation() const override { return location; }
    int32_t Acquire() override;
    int32_t Release() override;
    bool IsOpen() const override;

    virtual int32_t Initialize();
    virtual int32_t Open() { return 0; }
    virtual int32_t Close() { return 0; }
    // Cancels a pending deferred release and closes the device at once when it is open.
    virtual int32_t Shutdown();

    // Replaces one reference of the caller by a release delayMs from now (at most one is pending).
    static int32_t ScheduleRelease(SharedBlockDevice* device, uint32_t delayMs);
    static int32_t ReleaseLater(SharedBlockDevice* device) { return ScheduleRelease(device, kTsDeferredReleaseMs); }
    int OpenCount() const { return opening.Count(); }

protected:
    int kind;
    std::u16string name;
    std::u16string location;
    TsOpenCounter opening;  // the open count and the one pending deferred release

private:
    static void ReleaseTimerFired(void* device);
};

// One prepared request tied to one region of one buffer.
class ScsiCommand {
public:
    virtual ~ScsiCommand() = default;
    virtual uint8_t* GetCdb() = 0;
    virtual uint8_t* GetCdbArea() = 0;
    virtual uint32_t GetDataLength() const = 0;
    // 0 = data in (device to host), 1 = data out.
    virtual void SetDirection(int direction) = 0;
    virtual void SetCdbLength(uint8_t length) = 0;
    virtual int32_t Execute() = 0;
};

class ScsiDevice : public SharedBlockDevice {
public:
    ScsiDevice(int kind, int adapter, int bus, int target, int lun, uint32_t alignmentMask);
    ~ScsiDevice() override;

    int32_t ReadCapacity(uint32_t* blockLength) override;
    int32_t ReadBlocks(uint32_t lba, uint32_t count, ScsiBlockBuffer* buffer, uint32_t byteOffset) override;
    int32_t AllocBlockBuffer(uint32_t blockCount, ScsiBlockBuffer** buffer) override;
    int32_t FreeBlockBuffer(ScsiBlockBuffer* buffer) override;
    int32_t ReadCached(uint32_t lba, uint32_t maxCount, const uint8_t** data, uint32_t* count) override;
    // Identifies the device with INQUIRY (vendor and product).
    int32_t Initialize() override;
    // Drops the block cache.
    int32_t Close() override;

    // A new command for length bytes of buffer from byteOffset, owned by the caller; null when
    // memory is short.
    virtual ScsiCommand* NewCommand(ScsiBlockBuffer* buffer, uint32_t byteOffset, uint32_t length) = 0;

    // READ CAPACITY with the number of blocks as well (last block address + 1).
    int32_t ReadCapacityFull(uint32_t* blockLength, uint32_t* blockCount);

    int GetAdapter() const { return adapter; }
    int GetBus() const { return bus; }
    int GetTarget() const { return target; }
    int GetLun() const { return lun; }
    const std::u16string& GetVendor() const { return vendor; }
    const std::u16string& GetProduct() const { return product; }
    // A request saw a unit attention: the medium may have changed, so the next cached read starts
    // with an empty cache (the cache is not freed here: a read may be filling it).
    void NoteMediumChange() { mediumChanged = true; }

protected:
    // Forgets every cached block (a new medium, or a close).
    void DropCache();

    int adapter;
    int bus;
    int target;
    int lun;
    std::u16string vendor;
    std::u16string product;
    uint32_t alignmentMask;
    struct CacheEntry {
        int64_t block = -1;
        uint32_t byteOffset = 0;
    } cacheWindow[kTsCacheBlocks];
    ScsiBlockBuffer* cacheBuffer = nullptr;
    uint32_t cacheBlockLength = 0;   // block length and capacity the cache was filled with
    uint32_t cacheBlockCount = 0;
    bool mediumChanged = false;

private:
    int32_t Run(ScsiCommand* command, int32_t status);
};

// Common base of the transports: names the device after its identification.
class ScsiDriveDevice : public ScsiDevice {
public:
    using ScsiDevice::ScsiDevice;
    int32_t Initialize() override;
    char16_t GetDriveLetter() const { return driveLetter; }

protected:
    char16_t driveLetter = 0;
};
