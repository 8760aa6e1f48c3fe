#pragma once
// A 32-bit float WAV file written a block at a time: the header (a WAVE_FORMAT_IEEE_FLOAT "fmt "
// chunk with its cbSize field, and a "fact" chunk, as readers of non-PCM WAV files expect) holds
// the length given when it is opened, so the file can go to a pipe. Little-endian host.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace calder::tools {

class FloatWavWriter {
 public:
  FloatWavWriter() = default;
  FloatWavWriter(const FloatWavWriter&) = delete;
  FloatWavWriter& operator=(const FloatWavWriter&) = delete;
  ~FloatWavWriter() { Close(); }

  // "-" writes to standard output. False when the file cannot be created.
  bool Open(const std::string& path, int sampleRate, int channels, int64_t frames) {
    error_ = 0;
    file_ = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
    if (!file_) {
      ok_ = false;
      error_ = errno;
      return false;
    }
    const uint64_t dataBytes = static_cast<uint64_t>(frames) * static_cast<uint64_t>(channels) * 4u;
    const uint32_t data32 = dataBytes > 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<uint32_t>(dataBytes);
    uint8_t h[58];
    auto put32 = [&](int at, uint32_t v) { std::memcpy(h + at, &v, 4); };
    auto put16 = [&](int at, uint16_t v) { std::memcpy(h + at, &v, 2); };
    std::memcpy(h, "RIFF", 4);
    put32(4, 50 + data32);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(16, 18);
    put16(20, 3);  // IEEE float
    put16(22, static_cast<uint16_t>(channels));
    put32(24, static_cast<uint32_t>(sampleRate));
    put32(28, static_cast<uint32_t>(sampleRate) * static_cast<uint32_t>(channels) * 4u);
    put16(32, static_cast<uint16_t>(channels * 4));
    put16(34, 32);
    put16(36, 0);  // cbSize
    std::memcpy(h + 38, "fact", 4);
    put32(42, 4);
    put32(46, static_cast<uint32_t>(frames > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint64_t>(frames)));
    std::memcpy(h + 50, "data", 4);
    put32(54, data32);
    ok_ = std::fwrite(h, 1, sizeof h, file_) == sizeof h;
    if (!ok_) Failed();
    return ok_;
  }

  // Interleaved frames.
  bool Write(const float* interleaved, int frames, int channels) {
    const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(channels);
    if (ok_ && file_ && std::fwrite(interleaved, sizeof(float), n, file_) != n) Failed();
    return ok_;
  }

  // False when any write or the close failed.
  bool Close() {
    if (!file_) return ok_;
    if (std::fflush(file_) != 0) Failed();
    if (file_ != stdout && std::fclose(file_) != 0) Failed();
    file_ = nullptr;
    return ok_;
  }

  // True from a successful creation of the file until Close (also after a failed write).
  bool IsOpen() const { return file_ != nullptr; }

  // The system's error number of the first failure (ENOSPC, EFBIG, ...); 0 when none failed or
  // the system gave none.
  int Error() const { return error_; }

 private:
  std::FILE* file_ = nullptr;
  bool ok_ = false;
  int error_ = 0;

  void Failed() {
    if (ok_ || error_ == 0) error_ = errno;
    ok_ = false;
  }
};

}  // namespace calder::tools
