// Reading and writing the .reg text format.
#include "platform/registry/reg_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/ascii_case.h"
#include "platform/base/syscalls.h"

namespace kel3 {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted string at text[pos] (pos on the opening quote). Returns
// false for a missing closing quote or a bad escape.
bool ReadQuoted(const std::string& text, size_t* pos, std::string* out) {
  size_t p = *pos + 1;
  out->clear();
  while (p < text.size()) {
    const char c = text[p];
    if (c == '"') {
      *pos = p + 1;
      return true;
    }
    if (c == '\\') {
      if (p + 1 >= text.size()) return false;
      const char e = text[p + 1];
      if (e != '\\' && e != '"') return false;
      *out += e;
      p += 2;
      continue;
    }
    *out += c;
    ++p;
  }
  return false;
}

bool ParseHexList(const std::string& list, std::string* out) {
  out->clear();
  size_t p = 0;
  while (p < list.size()) {
    while (p < list.size() && (list[p] == ' ' || list[p] == '\t' || list[p] == ',')) ++p;
    if (p >= list.size()) break;
    const int hi = HexDigit(list[p]);
    const int lo = p + 1 < list.size() ? HexDigit(list[p + 1]) : -1;
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    p += 2;
    if (p < list.size() && list[p] != ',' && list[p] != ' ' && list[p] != '\t') return false;
  }
  return true;
}

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string HexList(const std::string& bytes) {
  std::string out;
  char hex[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
    if (i > 0) out += ',';
    out += hex;
  }
  return out;
}

std::string ValueLine(const std::string& name, DWORD type, const std::string& data) {
  std::string line = name.empty() ? "@" : Quote(name);
  line += '=';
  const bool printableString = type == REG_SZ && !data.empty() && data.back() == '\0' &&
                               data.find('\0') == data.size() - 1 &&
                               data.find_first_of("\r\n") == std::string::npos;
  if (printableString) {
    line += Quote(data.substr(0, data.size() - 1));
  } else if (type == REG_DWORD && data.size() == 4) {
    uint32_t v;
    std::memcpy(&v, data.data(), 4);
    char text[20];
    std::snprintf(text, sizeof text, "dword:%08x", v);
    line += text;
  } else if (type == REG_BINARY) {
    line += "hex:" + HexList(data);
  } else {
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "hex(%x):", type);
    line += prefix + HexList(data);
  }
  return line;
}

// True when every component of a key path is within the platform's limit,
// so that an import never stops half-way on a name it could have refused
// with its line number.
bool KeyPathFits(const std::string& path) {
  size_t start = 0;
  size_t depth = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end - start > KEY_NAME_LIMIT) return false;
    if (end > start && ++depth > KEY_DEPTH_LIMIT) return false;
    start = end + 1;
  }
  return true;
}

// Appends a code point as UTF-8.
void AppendUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The registry editor of the platform saves its files in UTF-16LE with a
// byte-order mark; the hives hold 8-bit names, so such a file is read as
// UTF-8. False for an odd length or a broken surrogate pair.
bool Utf16LeToUtf8(const std::string& bytes, std::string* out) {
  if (bytes.size() % 2 != 0) return false;
  out->clear();
  auto unit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
  };
  for (size_t i = 2; i < bytes.size(); i += 2) {
    uint32_t c = unit(i);
    if (c >= 0xDC00 && c <= 0xDFFF) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return false;
      const uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    AppendUtf8(c, out);
  }
  return true;
}

// The path of a sub-key below path ("" for the root).
std::string SubPath(const std::string& path, const std::string& child) {
  if (path.empty()) return child;
  std::string out = path;
  out += '\\';
  out += child;
  return out;
}

bool HasLineBreak(const std::string& name) {
  return name.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

const char* RootName(HKEY root) {
  return root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

bool SplitRootPath(const std::string& full, HKEY* root, std::string* path) {
  const size_t cut = full.find('\\');
  const std::string first = full.substr(0, cut);
  if (AsciiEqualsIgnoringCase(first, "HKEY_LOCAL_MACHINE") ||
      AsciiEqualsIgnoringCase(first, "HKLM")) {
    *root = HKEY_LOCAL_MACHINE;
  } else if (AsciiEqualsIgnoringCase(first, "HKEY_CURRENT_USER") ||
             AsciiEqualsIgnoringCase(first, "HKCU")) {
    *root = HKEY_CURRENT_USER;
  } else {
    return false;
  }
  *path = cut == std::string::npos ? "" : full.substr(cut + 1);
  return true;
}

namespace {

// One logical line of a .reg file: continued hex lists joined, line end
// stripped, with the number of the physical line it starts on.
struct LogicalLine {
  std::string text;
  int number;
};

// Splits the text into logical lines. A hex list continues on the next line
// after a trailing backslash; a continued list at the very end of the file
// is still a line.
std::vector<LogicalLine> JoinLines(const std::string& text) {
  std::vector<LogicalLine> lines;
  std::string pending;
  int pendingStart = 0;
  int number = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (pending.empty()) pendingStart = number;
    const bool continued = !line.empty() && line.back() == '\\' &&
                           (!pending.empty() || line.find("=hex") != std::string::npos);
    if (continued) {
      pending += line.substr(0, line.size() - 1);
    } else {
      lines.push_back({pending + line, pendingStart});
      pending.clear();
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  if (!pending.empty()) lines.push_back({pending, pendingStart});
  return lines;
}

bool IsHexDigits(const std::string& text, size_t maxDigits) {
  return !text.empty() && text.size() <= maxDigits &&
         text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// The value forms after '=': each reads the text after its prefix into the
// operation, or returns why it cannot.
using ValueForm = const char* (*)(const std::string& rest, RegOperation* op);

const char* StringForm(const std::string& rest, RegOperation* op) {
  size_t q = 0;
  std::string value;
  if (!ReadQuoted(rest, &q, &value)) return "unterminated or badly escaped string";
  if (rest.find_first_not_of(" \t", q) != std::string::npos) return "text after the closing quote";
  op->type = REG_SZ;
  op->data = value + '\0';
  return nullptr;
}

const char* DwordForm(const std::string& rest, RegOperation* op) {
  const std::string digits = rest.substr(6);
  if (!IsHexDigits(digits, 8)) return "dword: needs 1 to 8 hex digits";
  const auto v = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
  op->type = REG_DWORD;
  op->data.assign(reinterpret_cast<const char*>(&v), 4);
  return nullptr;
}

const char* HexForm(const std::string& rest, RegOperation* op) {
  op->type = REG_BINARY;
  if (!ParseHexList(rest.substr(4), &op->data))
    return "hex data must be comma-separated byte pairs";
  return nullptr;
}

const char* TypedHexForm(const std::string& rest, RegOperation* op) {
  const size_t close = rest.find("):");
  if (close == std::string::npos || !IsHexDigits(rest.substr(4, close - 4), 8)) {
    return "hex(N): needs a type in hex";
  }
  op->type = static_cast<DWORD>(std::stoul(rest.substr(4, close - 4), nullptr, 16));
  if (!ParseHexList(rest.substr(close + 2), &op->data)) {
    return "hex data must be comma-separated byte pairs";
  }
  return nullptr;
}

const char* DeleteForm(const std::string& rest, RegOperation* op) {
  if (rest != "-") return "unknown value form (expected \"text\", dword:, hex: or -)";
  op->kind = RegOperation::kDeleteValue;
  return nullptr;
}

struct ValueFormRow {
  const char* prefix;
  ValueForm read;
};
constexpr ValueFormRow kValueForms[] = {
    {"\"", StringForm},     {"dword:", DwordForm}, {"hex:", HexForm},
    {"hex(", TypedHexForm}, {"-", DeleteForm},
};

// The parser's state between lines: the key section the value lines belong
// to, and where the operations and the first error go.
struct RegParser {
  std::vector<RegOperation>* operations;
  std::string* error;
  bool inKey = false;
  HKEY root = nullptr;
  std::string path;

  bool Fail(int line, const std::string& why) {
    *error = "line " + std::to_string(line) + ": " + why;
    return false;
  }
};

// A section line: "[ROOT\path]" opens a key, "[-ROOT\path]" deletes one.
bool ParseKeyLine(const std::string& line, int n, RegParser* parser) {
  const size_t close = line.rfind(']');
  if (close == std::string::npos) return parser->Fail(n, "a key line must end with ']'");
  std::string name = line.substr(1, close - 1);
  const bool remove = !name.empty() && name[0] == '-';
  if (remove) name = name.substr(1);
  if (name.find('\0') != std::string::npos) return parser->Fail(n, "a key name holds a NUL byte");
  if (!SplitRootPath(name, &parser->root, &parser->path)) {
    return parser->Fail(n, "unknown root in [" + name.substr(0, 80) +
                               "] (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER)");
  }
  if (!KeyPathFits(parser->path)) {
    return parser->Fail(n, "a key name is longer than " + std::to_string(KEY_NAME_LIMIT) +
                               " bytes or the path deeper than " + std::to_string(KEY_DEPTH_LIMIT) +
                               " keys");
  }
  if (remove && parser->path.find_first_not_of('\\') == std::string::npos) {
    return parser->Fail(n, "a root cannot be deleted");
  }
  const auto kind = remove ? RegOperation::kDeleteKey : RegOperation::kCreateKey;
  parser->operations->push_back({kind, parser->root, parser->path, "", REG_NONE, "", n});
  parser->inKey = !remove;
  return true;
}

// A value line: a quoted name or @, '=', then one of the value forms.
bool ParseValueLine(const std::string& line, int n, RegParser* parser) {
  if (!parser->inKey) return parser->Fail(n, "a value line outside a key section");
  std::string name;
  size_t pos = 0;
  if (line[0] == '@') {
    pos = 1;
  } else if (line[0] != '"') {
    return parser->Fail(n, "a value line starts with a quoted name or @");
  } else if (!ReadQuoted(line, &pos, &name)) {
    return parser->Fail(n, "unterminated value name");
  }
  // The hives keep names as C strings: a NUL would cut the name short and
  // merge it with another value's.
  if (name.find('\0') != std::string::npos) return parser->Fail(n, "a value name holds a NUL byte");
  if (name.size() > VALUE_NAME_LIMIT) {
    return parser->Fail(
        n, "a value name is longer than " + std::to_string(VALUE_NAME_LIMIT) + " bytes");
  }
  pos = line.find_first_not_of(" \t", pos);
  if (pos == std::string::npos || line[pos] != '=') {
    return parser->Fail(n, "expected '=' after the value name");
  }
  pos = line.find_first_not_of(" \t", pos + 1);
  const std::string rest = pos == std::string::npos ? "" : line.substr(pos);
  RegOperation op{RegOperation::kSetValue, parser->root, parser->path, name, REG_SZ, "", n};
  for (const ValueFormRow& form : kValueForms) {
    if (rest.compare(0, std::strlen(form.prefix), form.prefix) != 0) continue;
    if (const char* why = form.read(rest, &op)) return parser->Fail(n, why);
    parser->operations->push_back(op);
    return true;
  }
  return parser->Fail(n, "unknown value form (expected \"text\", dword:, hex: or -)");
}

// The header, after any blank lines and a UTF-8 byte-order mark.
bool ParseHeader(const std::vector<LogicalLine>& lines, size_t* i, RegParser* parser) {
  while (*i < lines.size() && lines[*i].text.find_first_not_of(" \t") == std::string::npos) ++*i;
  if (*i >= lines.size()) {
    return parser->Fail(1, "empty file: expected \"Windows Registry Editor Version 5.00\"");
  }
  std::string header = lines[*i].text;
  if (header.compare(0, 3, "\xEF\xBB\xBF") == 0) header = header.substr(3);
  if (header != "Windows Registry Editor Version 5.00" && header != "REGEDIT4") {
    return parser->Fail(lines[*i].number, "expected \"Windows Registry Editor Version 5.00\"");
  }
  ++*i;
  return true;
}

}  // namespace

bool ParseRegFile(const std::string& input, std::vector<RegOperation>* operations,
                  std::string* error) {
  std::string converted;
  const bool utf16 = input.size() >= 2 && input[0] == '\xFF' && input[1] == '\xFE';
  if (utf16 && !Utf16LeToUtf8(input, &converted)) {
    *error = "line 1: the file starts as UTF-16 but is not valid UTF-16";
    return false;
  }
  const std::vector<LogicalLine> lines = JoinLines(utf16 ? converted : input);
  RegParser parser{operations, error};
  size_t i = 0;
  if (!ParseHeader(lines, &i, &parser)) return false;
  for (; i < lines.size(); ++i) {
    const std::string& line = lines[i].text;
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == ';') continue;
    const std::string body = line.substr(first);
    const bool ok = body[0] == '[' ? ParseKeyLine(body, lines[i].number, &parser)
                                   : ParseValueLine(body, lines[i].number, &parser);
    if (!ok) return false;
  }
  return true;
}

namespace {

LSTATUS DeleteTreeIn(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (status != ERROR_SUCCESS) return status;
  std::vector<std::string> children;
  status = ReadSubKeyNames(key, &children);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return status;
  for (const std::string& child : children) {
    status = DeleteTreeIn(root, SubPath(path, child));
    if (status != ERROR_SUCCESS) return status;
  }
  return RegDeleteKeyA(root, path.c_str());
}

struct DeleteTreeContext {
  HKEY root;
  const std::string* path;
  LSTATUS status;
};

bool DeleteTreeBody(void* context) {
  auto* c = static_cast<DeleteTreeContext*>(context);
  c->status = DeleteTreeIn(c->root, *c->path);
  return c->status == ERROR_SUCCESS;
}

}  // namespace

LSTATUS DeleteRegTree(HKEY root, const std::string& path) {
  // "", "\\" and the like name the root itself, which is never deleted (and
  // whose sub-keys must not go first on the way to that refusal).
  if (path.find_first_not_of('\\') == std::string::npos) return ERROR_ACCESS_DENIED;
  // One transaction: a tree is deleted whole or not at all.
  DeleteTreeContext context{root, &path, ERROR_SUCCESS};
  const LSTATUS status = RegRunInTransaction(root, DeleteTreeBody, &context);
  return context.status != ERROR_SUCCESS ? context.status : status;
}

// Another process may grow the value between the size query and the read:
// then the read is tried again.
namespace {

// The index-th value of an open key, growing the buffer when the value grew
// between the size query and the read (another process writing it).
LSTATUS ReadRegValueAt(HKEY key, DWORD index, RegValue* value) {
  std::vector<char> nameBuffer(VALUE_NAME_LIMIT + 1);
  for (int attempt = 0;; ++attempt) {
    DWORD nameSize = static_cast<DWORD>(nameBuffer.size());
    DWORD dataSize = 0;
    LSTATUS status = RegEnumValueA(key, index, nameBuffer.data(), &nameSize, nullptr, &value->type,
                                   nullptr, &dataSize);
    if (status != ERROR_SUCCESS) return status;
    value->data.assign(dataSize, '\0');
    nameSize = static_cast<DWORD>(nameBuffer.size());
    status = RegEnumValueA(key, index, nameBuffer.data(), &nameSize, nullptr, &value->type,
                           reinterpret_cast<BYTE*>(value->data.data()), &dataSize);
    if (status == ERROR_SUCCESS) {
      value->name.assign(nameBuffer.data(), nameSize);
      value->data.resize(dataSize);
      return ERROR_SUCCESS;
    }
    if (status != ERROR_MORE_DATA || attempt == 3) return status;
  }
}

}  // namespace

LSTATUS ReadRegValues(HKEY key, std::vector<RegValue>* values) {
  values->clear();
  for (DWORD i = 0;; ++i) {
    RegValue value;
    const LSTATUS status = ReadRegValueAt(key, i, &value);
    if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    values->push_back(std::move(value));
  }
}

LSTATUS ReadSubKeyNames(HKEY key, std::vector<std::string>* names) {
  names->clear();
  for (DWORD i = 0;; ++i) {
    char name[KEY_NAME_LIMIT + 1];
    DWORD size = sizeof name;
    const LSTATUS status = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    names->emplace_back(name, size);
  }
}

namespace {

// The operations of one import, and the hives it touches. Each hive's
// transaction is opened inside the previous one's, so every write runs
// while all of them are open: a failure anywhere rolls all of them back.
struct ApplyContext {
  const std::vector<RegOperation>* operations;
  std::vector<HKEY> roots;
  size_t opened = 0;
  LSTATUS status = ERROR_SUCCESS;
};

LSTATUS ApplyOne(const RegOperation& op) {
  HKEY key = nullptr;
  LSTATUS status = ERROR_SUCCESS;
  switch (op.kind) {
    case RegOperation::kCreateKey:
      status = RegCreateKeyExA(op.root, op.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                               &key, nullptr);
      if (status == ERROR_SUCCESS) RegCloseKey(key);
      return status;
    case RegOperation::kDeleteKey:
      status = DeleteRegTree(op.root, op.path);
      return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
    case RegOperation::kSetValue:
    case RegOperation::kDeleteValue:
      break;
  }
  status = RegCreateKeyExA(op.root, op.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                           nullptr);
  if (status != ERROR_SUCCESS) return status;
  if (op.kind == RegOperation::kSetValue) {
    status = RegSetValueExA(key, op.name.c_str(), 0, op.type,
                            reinterpret_cast<const BYTE*>(op.data.data()),
                            static_cast<DWORD>(op.data.size()));
  } else {
    status = RegDeleteValueA(key, op.name.c_str());
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return status;
}

bool ApplyInTransactions(void* context) {
  auto* c = static_cast<ApplyContext*>(context);
  if (c->opened < c->roots.size()) {
    const HKEY root = c->roots[c->opened++];
    const LSTATUS status = RegRunInTransaction(root, ApplyInTransactions, c);
    if (c->status == ERROR_SUCCESS) c->status = status;
    return status == ERROR_SUCCESS;
  }
  // In file order, so a file that deletes a key and then fills it anew
  // does what it says.
  for (const RegOperation& op : *c->operations) {
    c->status = ApplyOne(op);
    if (c->status != ERROR_SUCCESS) return false;
  }
  return true;
}

// The text of an export, key by key as the tree is read.
struct ExportText {
  HKEY root;
  const std::string* path;
  std::string* out;
  LSTATUS status = ERROR_SUCCESS;
};

bool ExportOneKey(void* context, const RegTreeKey& key) {
  auto* text = static_cast<ExportText*>(context);
  // A line break in a name has no spelling in this format: such a file
  // would read back as something else, so none is written.
  if (HasLineBreak(key.path)) {
    text->status = ERROR_INVALID_DATA;
    return false;
  }
  std::string& out = *text->out;
  out += '[';
  out += RootName(text->root);
  const std::string path = key.path.empty() ? *text->path : SubPath(*text->path, key.path);
  if (!path.empty()) {
    out += '\\';
    out += path;
  }
  out += "]\r\n";
  for (const RegTreeValue& value : key.values) {
    if (HasLineBreak(value.name)) {
      text->status = ERROR_INVALID_DATA;
      return false;
    }
    out += ValueLine(value.name, value.type, value.data);
    out += "\r\n";
  }
  out += "\r\n";
  return true;
}

// The key root\path and its whole tree, read in one query.
LSTATUS ExportInto(HKEY root, const std::string& path, std::string* out) {
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) return status;
  ExportText text{root, &path, out};
  const LSTATUS read = RegReadTree(key, ExportOneKey, &text);
  RegCloseKey(key);
  return text.status != ERROR_SUCCESS ? text.status : read;
}

}  // namespace

LSTATUS ApplyRegOperations(const std::vector<RegOperation>& operations) {
  ApplyContext context;
  context.operations = &operations;
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    for (const RegOperation& op : operations) {
      if (op.root == root) {
        context.roots.push_back(root);
        break;
      }
    }
  }
  if (context.roots.empty()) return ERROR_SUCCESS;
  ApplyInTransactions(&context);
  return context.status;
}

LSTATUS ExportRegKey(HKEY root, const std::string& path, std::string* out) {
  // The key opened and its tree read in one snapshot: an import that
  // commits while the export runs is either all in it or not at all.
  struct Context {
    HKEY root;
    const std::string* path;
    std::string text;
    LSTATUS status = ERROR_SUCCESS;
  } context{root, &path, {}};
  const LSTATUS status = RegReadInSnapshot(
      root,
      [](void* c) {
        auto* export_ = static_cast<Context*>(c);
        export_->status = ExportInto(export_->root, *export_->path, &export_->text);
        return export_->status == ERROR_SUCCESS;
      },
      &context);
  if (context.status != ERROR_SUCCESS) return context.status;
  if (status != ERROR_SUCCESS) return status;
  // The text of 10,000 keys is a megabyte: copied once more, its pages
  // were a fifth of the export's time.
  if (out->empty()) {
    out->swap(context.text);
  } else {
    *out += context.text;
  }
  return ERROR_SUCCESS;
}

namespace {

// "STEP failed: the system's reason", for the step that failed.
bool Failed(const char* step, std::string* error) {
  const int err = errno;
  *error = std::string(step) + " failed: " + std::strerror(err);
  errno = err;
  return false;
}

// Every byte of text to fd, partial writes continued.
bool WriteAll(int fd, const std::string& text, std::string* error) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = Sys().write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed("write", error);
    if (n == 0) {
      errno = EIO;
      return Failed("write", error);
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The folder part of a path ("." for a bare name) and the name.
void SplitFolder(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.rfind('/');
  *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates a new file beside target for the replacement, owner-only; its
// name in *temporary. -1 with errno when none can be made.
int CreateBeside(const std::string& target, std::string* temporary) {
  std::string folder;
  std::string name;
  SplitFolder(target, &folder, &name);
  std::string stem = folder;
  stem += "/.";
  stem += name;
  stem += ".new-";
  stem += std::to_string(getpid());
  stem += '-';
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temporary = stem + std::to_string(attempt);
    const int fd =
        Sys().open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

bool WriteRegText(int fd, const std::string& text, std::string* error) {
  if (!WriteAll(fd, text, error)) {
    Sys().close(fd);
    return false;
  }
  struct stat st {};
  if (Sys().fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && Sys().fsync(fd) != 0) {
    Failed("sync", error);
    Sys().close(fd);
    return false;
  }
  if (Sys().close(fd) != 0) return Failed("close", error);
  return true;
}

bool WriteRegFile(const std::string& path, const std::string& text, std::string* error) {
  // A link is followed: the file it names is the one replaced, in its own
  // folder, and the link stays a link.
  std::string target = path;
  if (char* real = Sys().realpath(path.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  struct stat st {};
  if (Sys().stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    const int fd = Sys().open(target.c_str(), O_WRONLY | O_CLOEXEC, 0);
    if (fd < 0) return Failed("open", error);
    return WriteRegText(fd, text, error);
  }
  std::string temporary;
  const int fd = CreateBeside(target, &temporary);
  if (fd < 0) return Failed("creating a new file beside it", error);
  const bool written = WriteRegText(fd, text, error);
  if (!written || Sys().rename(temporary.c_str(), target.c_str()) != 0) {
    if (written) Failed("renaming the new file over it", error);
    const int err = errno;
    Sys().unlink(temporary.c_str());
    errno = err;
    return false;
  }
  // The rename itself reaches the disk with the folder's sync; a folder
  // that cannot be synced (some file systems refuse) leaves the new file
  // in place all the same.
  std::string folder;
  std::string name;
  SplitFolder(target, &folder, &name);
  const int dir = Sys().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir >= 0) {
    Sys().fsync(dir);
    Sys().close(dir);
  }
  return true;
}

}  // namespace kel3
