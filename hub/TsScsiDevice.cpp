/*
 * Turns reads by block number into SCSI commands and keeps the device open between them. An
 * operation takes a reference with Acquire, has NewCommand build a request over an aligned buffer,
 * fills in the CDB, lets Run execute and delete it, and gives the reference back through
 * ReleaseLater, so a burst of reads shares one opening. ReadCached builds on ReadCapacityFull and
 * ReadBlocks, which nest references of their own inside its reference. The devices share one timer
 * manager, which Initialize must create before the first deferred release.
 */
#include "hub/TsScsiDevice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

CTsUtilTimerManager* gDeviceTimerManager = nullptr;

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void PutBigEndian32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// An INQUIRY text field: one character a byte up to a NUL, trailing spaces removed unless it is
// all spaces.
std::u16string InquiryText(const uint8_t* p, int n) {
    std::u16string s;
    for (int i = 0; i < n && p[i]; ++i) s.push_back(static_cast<char16_t>(p[i]));
    const size_t end = s.find_last_not_of(u' ');
    if (end != std::u16string::npos) s.resize(end + 1);
    return s;
}

}  // namespace

int32_t MapSenseData(const uint8_t* sense) {
    // The top bit only says whether the information field is valid, so 0x70 and 0xF0 both pass.
    // Other response codes, such as descriptor format 0x72, keep their data elsewhere and end as
    // unspecified.
    if ((sense[0] & 0x7F) != 0x70) return TsUtilStatus(kTsErrUnspecified);
    const uint8_t flags = sense[2];
    int32_t status = 0;
    switch (flags & 0x0F) {
    case 0x0:
        // With no sense key the three flag bits decide, tested from the top: 0xC0 gives filemark
        // although end of medium is set too. With none set the result is 0.
        if (flags & 0x80) status = kTsErrFilemark;
        else if (flags & 0x40) status = kTsErrEndOfMedium;
        else if (flags & 0x20) status = kTsErrInvalidRequest;
        break;
    case 0x1: case 0xC: status = 0; break;
    case 0x2: status = kTsErrNotReady; break;
    case 0x3: case 0x8: status = kTsErrMedium; break;
    case 0x4: status = kTsErrHardware; break;
    case 0x5: status = kTsErrInvalidRequest; break;
    case 0x6: status = kTsErrUnitAttention; break;
    case 0x7: status = kTsErrWriteProtected; break;
    case 0xA: case 0xB: status = kTsErrAborted; break;
    case 0xD: status = kTsErrVolumeOverflow; break;
    case 0xE: status = kTsErrMiscompare; break;
    default: status = kTsErrUnspecified; break;  // 0x9 vendor specific, 0xF
    }
    return status == 0 ? 0 : TsUtilStatus(status);
}

// ---------------------------------------------------------------------------------------------

ScsiBlockBuffer* ScsiBlockBuffer::Create(uint32_t size, uint32_t alignmentMask) {
    auto* buffer = new (std::nothrow) ScsiBlockBuffer;
    if (!buffer) return nullptr;
    // The extra alignmentMask bytes leave room to move data up to the next boundary; the mask must
    // be a power of two less one. With mask 3, an address ending in 5 becomes (5 + 3) & ~3 = 8.
    // calloc zeroes the memory, so a short answer is followed by zeros.
    const size_t total = size_t{size} + alignmentMask;
    buffer->raw = static_cast<uint8_t*>(std::calloc(total ? total : 1, 1));
    if (!buffer->raw) {
        delete buffer;
        return nullptr;
    }
    buffer->size = size;
    buffer->data = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(buffer->raw) + alignmentMask) &
                                              ~uintptr_t{alignmentMask});
    return buffer;
}

ScsiBlockBuffer::~ScsiBlockBuffer() { std::free(raw); }

// ---------------------------------------------------------------------------------------------

CTsUtilTimerManager* TsDeviceTimerManager() { return gDeviceTimerManager; }

int32_t TsEnsureDeviceTimerManager() {
    if (gDeviceTimerManager) return 0;
    // The global is set only after Init succeeds; on failure the unique_ptr deletes the manager
    // and a later call can try again.
    std::unique_ptr<CTsUtilTimerManager> manager(CTsUtilTimerManager::Create());
    if (!manager) return TsUtilStatus(kTsErrNoMemory);
    if (const int32_t s = manager->Init(); s != 0) return TsUtilStatus(s);
    gDeviceTimerManager = manager.release();
    return 0;
}

void TsSetDeviceTimerManager(CTsUtilTimerManager* manager) {
    delete gDeviceTimerManager;
    gDeviceTimerManager = manager;
}

void TsShutdownDeviceTimerManager() {
    delete gDeviceTimerManager;
    gDeviceTimerManager = nullptr;
}

// The counter gets the address of the global pointer, not its value, so a device may be built
// before the manager exists or is replaced.
SharedBlockDevice::SharedBlockDevice(int k)
    : kind(k), opening(&gDeviceTimerManager, &SharedBlockDevice::ReleaseTimerFired, this) {}

int32_t SharedBlockDevice::Initialize() { return TsEnsureDeviceTimerManager(); }

int32_t SharedBlockDevice::Acquire() {
    return opening.Acquire([this] { return Open(); });
}

int32_t SharedBlockDevice::Release() {
    return opening.Release([this] { return Close(); });
}

bool SharedBlockDevice::IsOpen() const { return opening.IsOpen(); }

int32_t SharedBlockDevice::ScheduleRelease(SharedBlockDevice* device, uint32_t delayMs) {
    return device->opening.ScheduleRelease(delayMs, [device] { return device->Close(); });
}

void SharedBlockDevice::ReleaseTimerFired(void* p) {
    // Runs on the worker thread with the manager's mutex held; the manager has unlinked the timer.
    static_cast<SharedBlockDevice*>(p)->Release();
}

int32_t SharedBlockDevice::Shutdown() {
    opening.Shutdown([this] { return Close(); });
    return 0;
}

// ---------------------------------------------------------------------------------------------

ScsiDevice::ScsiDevice(int k, int a, int b, int t, int l, uint32_t mask)
    : SharedBlockDevice(k), adapter(a), bus(b), target(t), lun(l), alignmentMask(mask) {}

// Only the cache is freed here. Closing is left to the derived destructor, because a virtual Close
// called from this one would not reach the derived override.
ScsiDevice::~ScsiDevice() { delete cacheBuffer; }

void ScsiDevice::DropCache() {
    delete cacheBuffer;
    cacheBuffer = nullptr;
    for (CacheEntry& e : cacheWindow) e = CacheEntry{};
    cacheBlockLength = 0;
    cacheBlockCount = 0;
}

int32_t ScsiDevice::Close() {
    DropCache();
    return 0;
}

// Executes and deletes a command.
int32_t ScsiDevice::Run(ScsiCommand* command, int32_t status) {
    // A non-zero status passed in skips the execution but still deletes the command. The buffer
    // belongs to the caller and must outlive this call.
    if (status == 0) status = command->Execute();
    delete command;
    if (status == kTsErrUnitAttention) NoteMediumChange();
    return status;
}

int32_t ScsiDevice::ReadCapacityFull(uint32_t* blockLength, uint32_t* blockCount) {
    if (const int32_t s = Acquire(); s != 0) return s;
    int32_t status = 0;
    std::unique_ptr<ScsiBlockBuffer> buffer(ScsiBlockBuffer::Create(256, alignmentMask));
    ScsiCommand* command = buffer ? NewCommand(buffer.get(), 0, 256) : nullptr;
    if (!command) {
        status = TsUtilStatus(kTsErrNoMemory);
    } else {
        uint8_t* cdb = command->GetCdb();
        std::memset(cdb, 0, 16);
        cdb[0] = 0x25;
        command->SetDirection(0);
        command->SetCdbLength(10);
        status = Run(command, 0);
    }
    if (status == 0) {
        // The answer is the last block address and then the block length, both big-endian: 00 00
        // 03 E7 00 00 08 00 means 1000 blocks of 2048 bytes. A last address of 0xFFFFFFFF stays as
        // it is, because adding 1 would wrap to 0.
        const uint32_t lastBlock = BigEndian32(buffer->GetData());
        *blockLength = BigEndian32(buffer->GetData() + 4);
        if (blockCount) *blockCount = lastBlock == 0xFFFFFFFFu ? lastBlock : lastBlock + 1;
        if (*blockLength == 0) status = TsUtilStatus(kTsErrMedium);
    }
    ReleaseLater(this);
    return status;
}

int32_t ScsiDevice::ReadCapacity(uint32_t* blockLength) { return ReadCapacityFull(blockLength, nullptr); }

int32_t ScsiDevice::ReadBlocks(uint32_t lba, uint32_t count, ScsiBlockBuffer* buffer, uint32_t byteOffset) {
    if (const int32_t s = Acquire(); s != 0) return s;
    uint32_t bs = 0;
    int32_t status = ReadCapacity(&bs);
    if (status == 0) {
        // The 64-bit product cannot wrap, and count has to fit the three CDB bytes below. Three
        // blocks of 2048 bytes at byteOffset 4096 need a buffer of at least 10240 bytes; passing
        // that test also makes the cast to 32 bits lossless.
        const uint64_t bytes = uint64_t{bs} * count;
        if (!buffer || count > 0xFFFFFFu || uint64_t{byteOffset} + bytes > buffer->GetSize()) {
            status = TsUtilStatus(kTsErrInvalidRequest);
        } else if (ScsiCommand* command = NewCommand(buffer, byteOffset, static_cast<uint32_t>(bytes)); !command) {
            status = TsUtilStatus(kTsErrNoMemory);
        } else {
            uint8_t* cdb = command->GetCdb();
            std::memset(cdb, 0, 16);
            cdb[0] = 0xBE;
            PutBigEndian32(cdb + 2, lba);
            cdb[6] = static_cast<uint8_t>(count >> 16);
            cdb[7] = static_cast<uint8_t>(count >> 8);
            cdb[8] = static_cast<uint8_t>(count);
            cdb[9] = 0x10;
            command->SetDirection(0);
            command->SetCdbLength(12);
            status = Run(command, 0);
        }
    }
    ReleaseLater(this);
    return status;
}

int32_t ScsiDevice::AllocBlockBuffer(uint32_t blockCount, ScsiBlockBuffer** buffer) {
    *buffer = nullptr;
    uint32_t bs = 0;
    if (const int32_t s = ReadCapacity(&bs); s != 0) return s;
    const uint64_t bytes = uint64_t{bs} * blockCount;
    // Leaves room for the alignment bytes, so size plus mask still fits 32 bits: with mask 3 the
    // largest size is 0xFFFFFFFC.
    if (bytes > 0xFFFFFFFFu - alignmentMask) return TsUtilStatus(kTsErrNoMemory);
    *buffer = ScsiBlockBuffer::Create(static_cast<uint32_t>(bytes), alignmentMask);
    return *buffer ? 0 : TsUtilStatus(kTsErrNoMemory);
}

int32_t ScsiDevice::FreeBlockBuffer(ScsiBlockBuffer* buffer) {
    delete buffer;
    return 0;
}

int32_t ScsiDevice::ReadCached(uint32_t lba, uint32_t maxCount, const uint8_t** data, uint32_t* count) {
    *data = nullptr;
    *count = 0;
    if (const int32_t s = Acquire(); s != 0) return s;
    uint32_t bs = 0, blocks = 0;
    // The capacity is asked for even when the block is cached, since this command is what brings a
    // medium change to light.
    int32_t status = ReadCapacityFull(&bs, &blocks);
    // A different medium (a unit attention, another block length or size) makes the cache stale.
    if (status == 0 && cacheBuffer && (mediumChanged || bs != cacheBlockLength || blocks != cacheBlockCount))
        DropCache();
    // Cleared before the fill below, so a unit attention during that read sets it again and the
    // next call drops the cache. After a failed capacity request it stays set.
    if (status == 0) mediumChanged = false;
    // Also keeps blocks - lba below from wrapping.
    if (status == 0 && lba >= blocks) status = TsUtilStatus(kTsErrInvalidRequest);
    if (status == 0 && !cacheBuffer) {
        status = AllocBlockBuffer(kTsCacheBlocks, &cacheBuffer);
        if (status == 0) {
            // Slot i keeps byte offset i * bs for the life of the buffer; only its block number
            // changes, and -1 matches no lba.
            for (int i = 0; i < kTsCacheBlocks; ++i) cacheWindow[i] = {-1, static_cast<uint32_t>(i) * bs};
            cacheBlockLength = bs;
            cacheBlockCount = blocks;
        }
    }
    if (status == 0) {
        // A block has just one possible slot. With lba 37 the slot is 5; on a miss, slots 5 to 15
        // receive blocks 37 to 47, or only 37 to 39 on a medium of 40 blocks. A later call for lba
        // 40 then finds slot 8 and up to eight blocks in a row.
        const int s = static_cast<int>(lba % kTsCacheBlocks);
        int n = 0;
        while (s + n < kTsCacheBlocks && cacheWindow[s + n].block == int64_t{lba} + n) ++n;
        if (n == 0) {
            // A miss reads to the end of the 16-block group, or to the end of the medium.
            for (int j = s; j < kTsCacheBlocks; ++j) cacheWindow[j].block = -1;
            // The slots were emptied first because a failed read may have overwritten part of
            // them; those below s keep their blocks and bytes.
            const uint32_t want = std::min<uint32_t>(kTsCacheBlocks - s, blocks - lba);
            status = ReadBlocks(lba, want, cacheBuffer, cacheWindow[s].byteOffset);
            if (status == 0 && cacheBuffer) {
                for (uint32_t j = 0; j < want; ++j) cacheWindow[s + j].block = int64_t{lba} + j;
                n = static_cast<int>(want);
            }
        }
        if (status == 0) {
            *data = cacheBuffer->GetData() + cacheWindow[s].byteOffset;
            *count = std::min<uint32_t>(static_cast<uint32_t>(n), maxCount);
        }
    }
    ReleaseLater(this);
    return status;
}

int32_t ScsiDevice::Initialize() {
    if (const int32_t s = SharedBlockDevice::Initialize(); s != 0) return s;
    if (const int32_t s = Acquire(); s != 0) return s;
    int32_t status = 0;
    std::unique_ptr<ScsiBlockBuffer> buffer(ScsiBlockBuffer::Create(256, alignmentMask));
    ScsiCommand* command = buffer ? NewCommand(buffer.get(), 0, 256) : nullptr;
    if (!command) {
        status = TsUtilStatus(kTsErrNoMemory);
    } else {
        uint8_t* cdb = command->GetCdb();
        std::memset(cdb, 0, 16);
        cdb[0] = 0x12;
        // The allocation length is one byte, so the 256-byte buffer is announced as 255 rather
        // than wrapping to 0.
        cdb[4] = static_cast<uint8_t>(std::min<uint32_t>(command->GetDataLength(), 255));
        command->SetDirection(0);
        command->SetCdbLength(6);
        status = Run(command, 0);
    }
    if (status == 0) {
        vendor = InquiryText(buffer->GetData() + 8, 8);
        product = InquiryText(buffer->GetData() + 16, 16);
    }
    ReleaseLater(this);
    return status;
}

int32_t ScsiDriveDevice::Initialize() {
    if (const int32_t s = ScsiDevice::Initialize(); s != 0) return s;
    name = vendor;
    if (!product.empty()) name += u" " + product;
    if (driveLetter) {
        location = std::u16string(1, driveLetter) + u":";
    } else {
        // Adapter 1 and target 4 give "SCSI 1:4"; bus and lun are not shown. The text is plain
        // ASCII, so each char can be widened as it is.
        const std::string text = "SCSI " + std::to_string(adapter) + ":" + std::to_string(target);
        location.assign(text.begin(), text.end());
    }
    return 0;
}
