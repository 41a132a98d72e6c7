// The write-ahead log's header and frames checked as the database engine
// checks them, and the frames after the first bad one looked at as well.
#include "platform/registry/log_check.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/base/syscalls.h"

namespace kel3 {
namespace {

constexpr size_t kHeaderSize = 32;
constexpr size_t kFrameHeaderSize = 24;
constexpr uint32_t kMagicLittleEndianSums = 0x377f0682;
constexpr uint32_t kMagicBigEndianSums = 0x377f0683;
constexpr uint32_t kVersion = 3007000;

uint32_t BigEndian(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint32_t LittleEndian(const uint8_t* p) {
  return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[1]) << 8 | p[0];
}

// The log's running checksum: two words, each pair of input words added in
// as the engine does; the words are read in the byte order the magic names.
struct Sum {
  uint32_t s1 = 0;
  uint32_t s2 = 0;
  bool operator==(const Sum& other) const { return s1 == other.s1 && s2 == other.s2; }
};

Sum AddToSum(Sum sum, bool bigEndian, const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint32_t x0 = bigEndian ? BigEndian(data + i) : LittleEndian(data + i);
    const uint32_t x1 = bigEndian ? BigEndian(data + i + 4) : LittleEndian(data + i + 4);
    sum.s1 += x0 + sum.s2;
    sum.s2 += x1 + sum.s1;
  }
  return sum;
}

Sum StoredSum(const uint8_t* p) {
  return Sum{BigEndian(p), BigEndian(p + 4)};
}

// What the header says, when it checks out.
struct LogHeader {
  bool bigEndianSums = false;
  size_t pageSize = 0;
  uint8_t salts[8] = {};
  Sum sum;
};

// The page size field: a power of two from 512 to 32768, or 1 for 65536.
size_t PageSize(uint32_t field) {
  if (field == 1) return 65536;
  if (field < 512 || field > 32768 || (field & (field - 1)) != 0) return 0;
  return field;
}

bool ReadHeader(const uint8_t* bytes, LogHeader* header) {
  const uint32_t magic = BigEndian(bytes);
  if (magic != kMagicLittleEndianSums && magic != kMagicBigEndianSums) return false;
  if (BigEndian(bytes + 4) != kVersion) return false;
  header->pageSize = PageSize(BigEndian(bytes + 8));
  if (header->pageSize == 0) return false;
  header->bigEndianSums = magic == kMagicBigEndianSums;
  std::memcpy(header->salts, bytes + 16, sizeof header->salts);
  header->sum = AddToSum(Sum{}, header->bigEndianSums, bytes, 24);
  return header->sum == StoredSum(bytes + 24);
}

// One frame: whether it belongs to this log (its salts) and checks out
// when its checksum runs on from `from`; whether it ends a transaction.
struct FrameLook {
  bool ours = false;
  bool checksOut = false;
  bool commit = false;
};

FrameLook LookAtFrame(const LogHeader& header, const Sum& from, const uint8_t* frame,
                      const uint8_t* page) {
  FrameLook look;
  look.ours = std::memcmp(frame + 8, header.salts, sizeof header.salts) == 0;
  look.commit = BigEndian(frame + 4) != 0;
  if (!look.ours || BigEndian(frame) == 0) return look;
  Sum sum = AddToSum(from, header.bigEndianSums, frame, 8);
  sum = AddToSum(sum, header.bigEndianSums, page, header.pageSize);
  look.checksOut = sum == StoredSum(frame + 16);
  return look;
}

// What the log holds beyond its header, in the reader's order: frames that
// check out up to the first that does not (where the engine stops), then
// a look for a commit of this log further on that checks out against its
// own predecessor, which only damage can leave behind: the engine only
// ever appends to a log, and a transaction rolled back leaves frames
// without a commit.
LogState ScanFrames(const LogHeader& header, LogReader* reader) {
  std::vector<uint8_t> frame(kFrameHeaderSize);
  std::vector<uint8_t> page(header.pageSize);
  Sum running = header.sum;
  bool broken = false;
  bool any = false;
  Sum previousStored;
  while (reader->Read(frame.data(), frame.size()) && reader->Read(page.data(), page.size())) {
    any = true;
    if (!broken) {
      const FrameLook look = LookAtFrame(header, running, frame.data(), page.data());
      if (look.checksOut) {
        running = StoredSum(frame.data() + 16);
      } else {
        broken = true;
      }
    } else {
      const FrameLook look = LookAtFrame(header, previousStored, frame.data(), page.data());
      if (look.checksOut && look.commit) return LogState::kDamaged;
    }
    previousStored = StoredSum(frame.data() + 16);
  }
  return any ? LogState::kSound : LogState::kEmpty;
}

// Reads a file in order; keeps the first bytes it read (the header), so two
// reads of a log can be compared.
class FileReader : public LogReader {
 public:
  explicit FileReader(int fd) : fd_(fd) {}
  bool Read(uint8_t* out, size_t n) override {
    size_t done = 0;
    while (done < n) {
      const ssize_t got = Sys().read(fd_, out + done, n - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) failed_ = true;
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    if (head_.size() < kHeaderSize) {
      head_.append(reinterpret_cast<const char*>(out), std::min(n, kHeaderSize - head_.size()));
    }
    return true;
  }
  bool failed() const { return failed_; }
  const std::string& head() const { return head_; }

 private:
  int fd_;
  bool failed_ = false;
  std::string head_;
};

class BytesReader : public LogReader {
 public:
  BytesReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Read(uint8_t* out, size_t n) override {
    if (size_ - offset_ < n) return false;
    std::memcpy(out, data_ + offset_, n);
    offset_ += n;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

// One read of the file from its start; the header's bytes in *head.
LogState ScanFileOnce(const std::string& path, std::string* head) {
  const int fd = Sys().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return errno == ENOENT ? LogState::kEmpty : LogState::kUnreadable;
  FileReader reader(fd);
  const LogState state = ScanLog(&reader);
  Sys().close(fd);
  *head = reader.head();
  return reader.failed() ? LogState::kUnreadable : state;
}

}  // namespace

LogState ScanLog(LogReader* reader) {
  uint8_t bytes[kHeaderSize];
  if (!reader->Read(bytes, sizeof bytes)) return LogState::kEmpty;
  LogHeader header;
  if (ReadHeader(bytes, &header)) return ScanFrames(header, reader);
  // A header that does not check out hides every frame behind it from the
  // engine. Frames of the smallest page size behind it mean a log that
  // held something; a header alone, or less, is nothing lost.
  uint8_t probe[kFrameHeaderSize + 512];
  return reader->Read(probe, sizeof probe) ? LogState::kDamaged : LogState::kEmpty;
}

LogState LookAtLogBytes(const uint8_t* data, size_t size) {
  BytesReader reader(data, size);
  return ScanLog(&reader);
}

LogState LookAtLogFile(const std::string& path) {
  std::string firstHeader;
  const LogState first = ScanFileOnce(path, &firstHeader);
  if (first != LogState::kDamaged) return first;
  // Another program may have been appending to the log (a frame half
  // written when it was read, the next one whole) or starting it afresh
  // (a new header over old frames): a moment later the log has settled.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string secondHeader;
  const LogState second = ScanFileOnce(path, &secondHeader);
  return second == LogState::kDamaged && firstHeader == secondHeader ? LogState::kDamaged : second;
}

}  // namespace kel3
