// The XSETTINGS wire format, one small reader per part: the header, then
// each setting's head (type, name, serial) and its value by type.
#include "platform/display/x11/xsettings.h"

#include <cctype>

namespace kel3::display::x11 {
namespace {

enum SettingType : uint8_t { kInteger = 0, kString = 1, kColor = 2 };

// Bounds-checked cursor over the property bytes, with the byte order fixed at construction; each
// read checks what is left before it touches a byte, and a failed read leaves the position
// unchanged.
class Reader {
 public:
  Reader(const uint8_t* bytes, size_t size, bool msbFirst)
      : bytes_(bytes), size_(size), msb_(msbFirst) {}
  bool Skip(size_t n) {
    // Written as size_ - at_ < n because at_ never passes size_, so unlike at_ + n it cannot wrap.
    if (size_ - at_ < n) return false;
    at_ += n;
    return true;
  }
  bool Byte(uint8_t* v) {
    if (at_ >= size_) return false;
    *v = bytes_[at_++];
    return true;
  }
  bool Card16(uint16_t* v) {
    if (size_ - at_ < 2) return false;
    const uint8_t* p = bytes_ + at_;
    *v = msb_ ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
    at_ += 2;
    return true;
  }
  bool Card32(uint32_t* v) {
    if (size_ - at_ < 4) return false;
    const uint8_t* p = bytes_ + at_;
    *v = msb_ ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
              : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
    at_ += 4;
    return true;
  }
  // n bytes of text, then padding to a multiple of four.
  bool Text(size_t n, std::string* text) {
    // Rounds up to four: n = 5 gives 8, n = 8 stays 8; padded < n catches the wrap when n is near
    // SIZE_MAX.
    const size_t padded = (n + 3) & ~size_t{3};
    if (padded < n || size_ - at_ < padded) return false;
    text->assign(reinterpret_cast<const char*>(bytes_ + at_), n);
    at_ += padded;
    return true;
  }
  size_t left() const { return size_ - at_; }

 private:
  const uint8_t* bytes_;
  size_t size_;
  size_t at_ = 0;
  bool msb_;
};

bool ReadInteger(Reader* r, const std::string& name, XSettings* out) {
  uint32_t value = 0;
  if (!r->Card32(&value)) return false;
  // Stored as signed, so 0xFFFFFFFF becomes -1; a repeated name overwrites the earlier value.
  out->integers[name] = static_cast<int32_t>(value);
  return true;
}

bool ReadString(Reader* r, const std::string& name, XSettings* out) {
  uint32_t length = 0;
  std::string value;
  // Text checks the length against the bytes left before copying, so an oversized length fails
  // instead of reading past the end.
  if (!r->Card32(&length) || !r->Text(length, &value)) return false;
  out->strings[name] = value;
  return true;
}

bool ReadColor(Reader* r, const std::string& /*name*/, XSettings* /*out*/) {
  return r->Skip(8);  // red, green, blue, alpha: CARD16 each
}

struct ValueReader {
  SettingType type;
  bool (*read)(Reader*, const std::string&, XSettings*);
};
constexpr ValueReader kValueReaders[] = {
    {kInteger, ReadInteger},
    {kString, ReadString},
    {kColor, ReadColor},
};

// The smallest setting: type, pad, name length, an empty name, serial and
// an integer.
constexpr size_t kSmallestSetting = 12;

}  // namespace

XSettingsResult ParseXSettings(const uint8_t* bytes, size_t size, XSettings* out) {
  // The header takes 12 bytes: the byte-order byte and three pad bytes, then the serial and the
  // setting count.
  if (bytes == nullptr || size < 12) return XSettingsResult::kTooShort;
  if (bytes[0] > 1) return XSettingsResult::kBadByteOrder;
  Reader r(bytes, size, bytes[0] == 1);
  uint32_t serial = 0;
  uint32_t count = 0;
  if (!r.Skip(4) || !r.Card32(&serial) || !r.Card32(&count)) return XSettingsResult::kTooShort;
  // With 24 bytes left, at most two settings fit, so any count above 2 is rejected before the loop
  // starts.
  if (count > r.left() / kSmallestSetting) return XSettingsResult::kTooManySettings;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t type = 0;
    uint16_t nameLength = 0;
    std::string name;
    uint32_t changed = 0;
    if (!r.Byte(&type) || !r.Skip(1) || !r.Card16(&nameLength) || !r.Text(nameLength, &name) ||
        !r.Card32(&changed)) {
      return XSettingsResult::kTooShort;
    }
    const ValueReader* reader = nullptr;
    for (const ValueReader& v : kValueReaders) {
      if (v.type == type) reader = &v;
    }
    // An unknown type has no known size, so parsing stops there; settings already read stay in
    // out.
    if (reader == nullptr) return XSettingsResult::kUnknownType;
    if (!reader->read(&r, name, out)) return XSettingsResult::kTooShort;
  }
  return XSettingsResult::kOk;
}

bool ThemeNameIsDark(const std::string& name) {
  std::string lower;
  // Cast to unsigned char first because std::tolower is undefined for negative values other than
  // EOF; "Breeze-Dark" becomes "breeze-dark", which contains "dark".
  for (const char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("dark") != std::string::npos || lower.find("inverse") != std::string::npos;
}

}  // namespace kel3::display::x11
