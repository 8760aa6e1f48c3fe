/*
 * Carries SCSI requests to a target and builds the device list. A PassThroughCommand hands its
 * request to the device's port: SgIoPort passes it to the kernel, while ImageFilePort and
 * EmulatedScsiPort answer it in-process through an EmulatedScsiTarget. A port's return value tells
 * only whether the request was delivered; the target's verdict travels in scsiStatus and the sense
 * bytes, which MapSenseData turns into a status. A rescan shuts the old devices down first, then
 * lists the disks and CD-ROM drives found in sysfs that answer INQUIRY.
 */
#include "hub/TsScsiTransports.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <tuple>

#include "hub/TsSamplerCdVolume.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kErrorModNotFound = 126;
constexpr uint8_t kCheckCondition = 2;

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void PutBigEndian32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

std::vector<std::shared_ptr<ScsiDevice>>& DeviceList() {
    static std::vector<std::shared_ptr<ScsiDevice>> list;
    return list;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// SG_IO

int32_t SgIoPort::Open(const std::string& path) {
    Close();
    // O_NONBLOCK lets a CD-ROM drive open without a disc in it. When the read/write open fails a
    // read-only one is tried, and the error of that second attempt is the one reported.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return fd_ < 0 ? TsUtilStatus(errno) : 0;
}

void SgIoPort::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int32_t SgIoPort::Execute(TsScsiRequest& request) {
    if (fd_ < 0) return TsUtilStatus(EBADF);
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.dxfer_direction = request.length == 0 ? SG_DXFER_NONE
                         : request.direction == 0 ? SG_DXFER_FROM_DEV
                                                  : SG_DXFER_TO_DEV;
    io.cmd_len = request.cdbLength;
    io.cmdp = request.cdb;
    io.dxfer_len = request.length;
    io.dxferp = request.data;
    io.mx_sb_len = sizeof request.sense;
    io.sbp = request.sense;
    io.timeout = request.timeoutMs;  // the kernel aborts the request after this
    if (::ioctl(fd_, SG_IO, &io) < 0) return TsUtilStatus(errno);
    request.scsiStatus = io.status;
    // A transport failure without a SCSI status (time-out, reset, gone device) is a failure too.
    if (io.status == 0 && (io.host_status != 0 || (io.driver_status & 0x0F) != 0)) {
        // Recast as fixed-format sense so that MapSenseData can read it: a time-out becomes key
        // 0xB, which maps to kTsErrAborted, and the rest become key 0x4, kTsErrHardware.
        request.scsiStatus = kCheckCondition;
        std::memset(request.sense, 0, sizeof request.sense);
        request.sense[0] = 0x70;
        request.sense[2] = io.host_status == 3 /* DID_TIME_OUT */ ? 0x0B : 0x04;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Emulated target

void EmulatedScsiTarget::Fail(TsScsiRequest& request, uint8_t key, uint8_t asc) {
    request.scsiStatus = kCheckCondition;
    std::memset(request.sense, 0, sizeof request.sense);
    request.sense[0] = 0x70;
    request.sense[2] = key;
    request.sense[7] = 10;
    request.sense[12] = asc;
}

void EmulatedScsiTarget::Execute(TsScsiRequest& request) {
    ++commandCount;
    request.scsiStatus = 0;
    std::memset(request.sense, 0, sizeof request.sense);
    const uint8_t op = request.cdb[0];
    if (op == 0x12) {  // INQUIRY answers even without a disc
        if (request.data && request.length) {
            uint8_t answer[36] = {};
            answer[0] = 0x05;  // CD-ROM
            answer[1] = 0x80;  // removable
            answer[4] = 31;
            std::memset(answer + 8, ' ', 24);
            std::memcpy(answer + 8, vendor.data(), std::min<size_t>(vendor.size(), 8));
            std::memcpy(answer + 16, product.data(), std::min<size_t>(product.size(), 16));
            // Cut to the smallest of buffer, allocation length and answer; the 255 that
            // ScsiDevice::Initialize asks for yields 36 bytes.
            const uint32_t n = std::min<uint32_t>({request.length, request.cdb[4], sizeof answer});
            std::memcpy(request.data, answer, n);
        }
        return;
    }
    // Tested before the unit attention, so a pending one survives while the tray is open and is
    // reported by the first command other than INQUIRY after it closes.
    if (trayOpen) return Fail(request, 0x2, 0x3A);  // NOT READY, medium not present
    if (unitAttention) {
        unitAttention = false;
        return Fail(request, 0x6, 0x28);  // UNIT ATTENTION, medium may have changed
    }
    // Rounded down, so a trailing partial block cannot be read: 5000 bytes at 2048 make 2 blocks.
    // A block length of 0 gives 0 blocks instead of a division by zero.
    const uint64_t blocks = blockLength ? MediumBytes() / blockLength : 0;
    switch (op) {
    case 0x00:  // TEST UNIT READY
        return;
    case 0x25: {  // READ CAPACITY(10)
        if (!request.data || request.length < 8) return Fail(request, 0x5, 0x24);
        if (blocks == 0) return Fail(request, 0x3, 0x30);  // unreadable medium
        // blocks is at least 1 here, so the subtraction cannot wrap. The cap at 0xFFFFFFFE lets
        // ReadCapacityFull add 1 without overflow.
        PutBigEndian32(request.data, static_cast<uint32_t>(std::min<uint64_t>(blocks - 1, 0xFFFFFFFEu)));
        PutBigEndian32(request.data + 4, blockLength);
        return;
    }
    case 0xBE: {  // READ CD, user data
        const uint32_t lba = BigEndian32(request.cdb + 2);
        const uint32_t count = (uint32_t{request.cdb[6]} << 16) | (uint32_t{request.cdb[7]} << 8) | request.cdb[8];
        ++readCdCount;
        lastReadLba = lba;
        lastReadCount = count;
        // Summed in 64 bits, so lba 0xFFFFFFFF with count 2 does not wrap to 1 and pass.
        if (uint64_t{lba} + count > blocks) return Fail(request, 0x5, 0x21);  // past the end
        // Passing this test also bounds the product, so the 32-bit count * blockLength below
        // cannot overflow.
        if (uint64_t{count} * blockLength > request.length || !request.data) return Fail(request, 0x5, 0x24);
        if (!ReadMedium(uint64_t{lba} * blockLength, count * blockLength, request.data)) return Fail(request, 0x3, 0x11);
        return;
    }
    default:
        return Fail(request, 0x5, 0x20);  // invalid command operation code
    }
}

bool MemoryScsiTarget::ReadMedium(uint64_t offset, uint32_t count, uint8_t* out) {
    // The order matters: the subtraction is reached only when offset lies within the medium, and
    // it avoids a sum that could overflow.
    if (offset > medium.size() || count > medium.size() - offset) return false;
    std::memcpy(out, medium.data() + offset, count);
    return true;
}

int32_t EmulatedScsiPort::Open(const std::string&) {
    ++openCalls;
    if (failOpen) return TsUtilStatus(ENOENT);
    open_ = true;
    return 0;
}

int32_t EmulatedScsiPort::Execute(TsScsiRequest& request) {
    if (!open_) return TsUtilStatus(EBADF);
    target_->Execute(request);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Image files

class ImageFilePort::FileTarget : public EmulatedScsiTarget {
public:
    FileTarget(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~FileTarget() override { ::close(fd_); }
    bool ReadMedium(uint64_t offset, uint32_t count, uint8_t* out) override {
        uint32_t done = 0;
        while (done < count) {
            // pread may deliver less than asked, so the loop goes on from done; 0 means end of
            // file. A false result becomes medium-error sense in EmulatedScsiTarget::Execute.
            const ssize_t r = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;  // the file shrank or cannot be read
            done += static_cast<uint32_t>(r);
        }
        return true;
    }
    uint64_t MediumBytes() const override { return size_; }

private:
    int fd_;
    uint64_t size_;
};

ImageFilePort::ImageFilePort() = default;
ImageFilePort::~ImageFilePort() = default;

int32_t ImageFilePort::Open(const std::string& path) {
    // A port that was open is closed first, so a failed Open leaves it closed and Execute then
    // gives EBADF.
    Close();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return TsUtilStatus(errno);
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return TsUtilStatus(EINVAL);
    }
    // The target now owns fd and closes it in its destructor. The size is fixed here and not
    // measured again.
    target_ = std::make_unique<FileTarget>(fd, static_cast<uint64_t>(st.st_size));
    return 0;
}

void ImageFilePort::Close() { target_.reset(); }

int32_t ImageFilePort::Execute(TsScsiRequest& request) {
    if (!target_) return TsUtilStatus(EBADF);
    target_->Execute(request);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Pass-through devices

PassThroughCommand::PassThroughCommand(PassThroughDevice* device, uint8_t* data, uint32_t length) : device_(device) {
    // data points into the caller's buffer, which must outlive the command. The 16-byte CDB length
    // is a default; the ScsiDevice methods set 6, 10 or 12.
    request_.data = data;
    request_.length = length;
    request_.cdbLength = 16;
    request_.timeoutMs = 10000;
}

int32_t PassThroughCommand::Execute() {
    ScsiPort* port = device_->GetPort();
    int32_t status = port->Execute(request_);
    // Only sense key 0x6 is retried, and just once, with the same CDB. When the retry succeeds the
    // caller sees plain success, so NoteMediumChange is what makes the next ReadCached drop its
    // old blocks. A second unit attention goes to MapSenseData like other errors.
    if (status == 0 && request_.scsiStatus == kCheckCondition && (request_.sense[0] & 0x7F) == 0x70 &&
        (request_.sense[2] & 0x0F) == 0x6) {
        device_->NoteMediumChange();
        status = port->Execute(request_);  // a unit attention is reported once; the retry reads the new disc
    }
    if (status != 0) return TsUtilStatus(status);
    return request_.scsiStatus == 0 ? 0 : MapSenseData(request_.sense);
}

PassThroughDevice::PassThroughDevice(int kind, int adapter, int bus, int target, int lun, uint32_t alignmentMask,
                                     std::string path, std::unique_ptr<ScsiPort> p)
    : ScsiDriveDevice(kind, adapter, bus, target, lun, alignmentMask), devicePath(std::move(path)), port(std::move(p)) {}

// Shutdown runs here, not in a base destructor, because Close must still reach this class's
// override and port must still exist.
PassThroughDevice::~PassThroughDevice() { Shutdown(); }

int32_t PassThroughDevice::Open() {
    const int32_t status = port->Open(devicePath);
    portOpen = status == 0;
    return status;
}

int32_t PassThroughDevice::Close() {
    if (portOpen) port->Close();
    portOpen = false;
    return ScsiDevice::Close();
}

ScsiCommand* PassThroughDevice::NewCommand(ScsiBlockBuffer* buffer, uint32_t byteOffset, uint32_t length) {
    // A region outside the buffer gives null just like short memory, so ScsiDevice reports
    // kTsErrNoMemory for both.
    if (!buffer || uint64_t{byteOffset} + length > buffer->GetSize()) return nullptr;
    return new (std::nothrow) PassThroughCommand(this, buffer->GetData() + byteOffset, length);
}

std::shared_ptr<PassThroughDevice> OpenCdImageDevice(const std::string& path, int32_t* status) {
    auto device = std::make_shared<PassThroughDevice>(1, 0, 0, 0, 0, 3, path, std::make_unique<ImageFilePort>());
    // Initialize sends INQUIRY, which opens the file through the port, so a missing or unreadable
    // image shows up here. A failed device is destroyed on return. The device is not added to the
    // device list.
    const int32_t s = device->Initialize();
    if (status) *status = s;
    if (s != 0) return nullptr;
    return device;
}

// ---------------------------------------------------------------------------------------------
// The device list

const std::vector<std::shared_ptr<ScsiDevice>>& ScsiDeviceList() { return DeviceList(); }

void ClearScsiDeviceList() {
    auto& list = DeviceList();
    // Volumes go before their devices; a device a holder still shares is shut down (closed) now.
    for (const auto& device : list) {
        DropCdVolumes(device.get());
        device->Shutdown();
    }
    list.clear();
}

int32_t RescanScsiDevices() {
    // Old devices close before the new ones open the same nodes. The statuses of both scans are
    // dropped, so 0 says nothing about whether a device was found.
    ClearScsiDeviceList();
    auto& list = DeviceList();
    EnumerateAspiDevices(list);
    EnumeratePassThroughDevices(list);
    return 0;
}

int32_t EnumerateAspiDevices(std::vector<std::shared_ptr<ScsiDevice>>&) {
    // Linux has no ASPI layer: there is no library to load, so no ASPI device is listed and the
    // status is the one a missing library gives.
    return TsUtilStatus(kErrorModNotFound);
}

namespace {

// A file that cannot be opened gives an empty string, which makes std::stoi and std::stol throw in
// the scan below.
std::string ReadLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The first entry of a sysfs folder (block/sr0, scsi_generic/sg1), empty when there is none.
std::string FirstEntry(const fs::path& folder) {
    std::error_code ec;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    // Folder order is unspecified, so sorting makes the choice repeatable; it goes by text, so
    // sg10 comes before sg2.
    std::sort(names.begin(), names.end());
    return names.empty() ? std::string() : names.front();
}

struct UnitAddress {
    int host = 0, channel = 0, target = 0, lun = 0;
    // Compares numbers, so host 2 sorts before host 10, which text order would reverse.
    bool operator<(const UnitAddress& o) const {
        return std::tie(host, channel, target, lun) < std::tie(o.host, o.channel, o.target, o.lun);
    }
};

}  // namespace

int32_t EnumeratePassThroughDevices(std::vector<std::shared_ptr<ScsiDevice>>& list, const TsPassThroughScan& scan) {
    const fs::path classFolder = fs::path(scan.sysfsRoot) / "class/scsi_device";
    std::error_code ec;
    std::vector<std::pair<UnitAddress, fs::path>> units;
    for (const auto& e : fs::directory_iterator(classFolder, ec)) {
        UnitAddress a;
        // 2:0:1:0 is host 2, channel 0, target 1, lun 0; entries without all four numbers are
        // passed over.
        if (std::sscanf(e.path().filename().c_str(), "%d:%d:%d:%d", &a.host, &a.channel, &a.target, &a.lun) == 4)
            units.emplace_back(a, e.path() / "device");
    }
    std::sort(units.begin(), units.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [address, device] : units) {
        int type = -1;
        try {
            type = std::stoi(ReadLine(device / "type"));
        } catch (...) {
            continue;
        }
        if (type != 0 && type != 5) continue;
        const std::string block = FirstEntry(device / "block");
        const std::string generic = FirstEntry(device / "scsi_generic");
        // A CD-ROM drive answers READ CD through its sr node; a disk through its generic node.
        std::string node = type == 5 ? (block.empty() ? generic : block) : (generic.empty() ? block : generic);
        if (node.empty()) continue;
        // Mask 3 means 4-byte alignment and stands when the queue value is missing, unparsable or
        // outside 1 to 65535. A value of 511 gives buffers on 512-byte boundaries.
        uint32_t mask = 3;
        if (!block.empty()) {
            try {
                const long m = std::stol(ReadLine(device / "block" / block / "queue/dma_alignment"));
                if (m > 0 && m < 65536) mask = static_cast<uint32_t>(m);
            } catch (...) {
            }
        }
        const std::string path = scan.devRoot + "/" + node;
        // The caller's factory can supply the port; without one, SG_IO is used.
        std::unique_ptr<ScsiPort> port = scan.makePort ? scan.makePort(path) : std::make_unique<SgIoPort>();
        auto unit = std::make_shared<PassThroughDevice>(type == 5 ? 1 : 0, address.host, address.channel,
                                                        address.target, address.lun, mask, path, std::move(port));
        // A unit that fails to identify itself is left out and its destructor shuts it down; the
        // scan goes on with the next one.
        if (unit->Initialize() == 0) list.push_back(std::move(unit));
    }
    return 0;
}
