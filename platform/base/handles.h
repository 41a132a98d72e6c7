// Layer-internal: the handle tables behind every handle the layer gives the
// program (kernel objects, keys, menus, drawing objects, DCs).
//
// A handle is not the object's address. It carries the table's tag, the
// slot's index and the slot's generation:
//
//   bits 63..56  tag (which table issued it)
//   bits 55..32  generation of the slot when the handle was issued
//   bits 31..2   slot index + 1
//   bits  1..0   zero (as the platform's handles are multiples of four)
//
// Closing a handle frees its slot and bumps the slot's generation, so a
// copy of the closed handle is refused even after the slot holds a new
// object (an address would lead to whatever the allocator put there next).
// A handle of one table is refused by every other. The tags stay below
// 0x80, so no issued handle equals a predefined root key
// (HKEY_CURRENT_USER, ...) or INVALID_HANDLE_VALUE.
//
// Threads: each table has its own lock. Find returns the object without
// holding it: closing a handle while another thread still uses it is the
// caller's race, as on the platform.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/win32.h"

namespace kel3 {

enum class HandleTag : uint8_t {
  kKernel = 0x11,  // HANDLE: files, searches, mappings, mutexes, processes, modules, printers
  kKey = 0x12,     // HKEY
  kMenu = 0x13,    // HMENU
  kGdi = 0x14,     // HICON, HBITMAP, HBRUSH
  kDc = 0x15,      // HDC
};

namespace handles {

constexpr unsigned kTagShift = 56;
constexpr unsigned kGenerationShift = 32;
constexpr uint64_t kGenerationMask = 0xFFFFFF;
constexpr uint64_t kIndexMask = 0x3FFFFFFF;  // index + 1, 30 bits

inline uintptr_t Encode(HandleTag tag, uint32_t index, uint32_t generation) {
  return static_cast<uintptr_t>(static_cast<uint64_t>(tag) << kTagShift |
                                (generation & kGenerationMask) << kGenerationShift |
                                (static_cast<uint64_t>(index) + 1) << 2);
}

// False for a value this tag never issued the shape of.
inline bool Decode(HandleTag tag, const void* handle, uint32_t* index, uint32_t* generation) {
  const auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
  if ((value >> kTagShift) != static_cast<uint64_t>(tag) || (value & 3) != 0) return false;
  const uint64_t slot = (value >> 2) & kIndexMask;
  if (slot == 0) return false;
  *index = static_cast<uint32_t>(slot - 1);
  *generation = static_cast<uint32_t>((value >> kGenerationShift) & kGenerationMask);
  return true;
}

}  // namespace handles

// One table of objects of type T, issuing handles with the given tag.
template <typename T>
class HandleTable {
 public:
  explicit HandleTable(HandleTag tag) : tag_(tag) {}
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // Takes the object and returns its handle; null only for a null object
  // or a table that is full (2^30 live objects).
  void* Insert(std::unique_ptr<T> object) {
    if (!object) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t index = 0;
    if (!free_.empty()) {
      // Oldest free slot first: a slot comes back as late as possible, so
      // its generation wraps (after 2^24 reuses) as late as possible too.
      index = free_.front();
      free_.pop_front();
    } else {
      if (slots_.size() >= handles::kIndexMask - 1) return nullptr;
      index = static_cast<uint32_t>(slots_.size());
      slots_.emplace_back();
    }
    Slot& slot = slots_[index];
    slot.object = std::move(object);
    return reinterpret_cast<void*>(handles::Encode(tag_, index, slot.generation));
  }

  // The live object behind the handle, or null for a closed, forged or
  // foreign handle. The table keeps owning it.
  T* Find(const void* handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Slot* slot = SlotOf(handle);
    return slot != nullptr ? slot->object.get() : nullptr;
  }

  // A copy of the live object behind the handle, taken under the table's
  // lock, for small value objects (a key's hive and row): a thread that
  // closes the handle meanwhile cannot free it under the reader. False for
  // a closed, forged or foreign handle.
  bool Copy(const void* handle, T* out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Slot* slot = SlotOf(handle);
    if (slot == nullptr) return false;
    *out = *slot->object;
    return true;
  }

  // Removes the object and hands it to the caller (who lets it go, outside
  // any lock of ours); null for a closed, forged or foreign handle.
  std::unique_ptr<T> Take(const void* handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot* slot = const_cast<Slot*>(SlotOf(handle));
    if (slot == nullptr) return nullptr;
    std::unique_ptr<T> object = std::move(slot->object);
    slot->generation = (slot->generation + 1) & handles::kGenerationMask;
    if (slot->generation == 0) slot->generation = 1;
    free_.push_back(static_cast<uint32_t>(slot - slots_.data()));
    return object;
  }

  // Live objects now (for tests and leak checks).
  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_.size() - free_.size();
  }

 private:
  struct Slot {
    std::unique_ptr<T> object;
    uint32_t generation = 1;
  };

  const Slot* SlotOf(const void* handle) const {
    uint32_t index = 0;
    uint32_t generation = 0;
    if (!handles::Decode(tag_, handle, &index, &generation)) return nullptr;
    if (index >= slots_.size()) return nullptr;
    const Slot& slot = slots_[index];
    return slot.object && slot.generation == generation ? &slot : nullptr;
  }

  HandleTag tag_;
  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  std::deque<uint32_t> free_;
};

// ---- Kernel objects ------------------------------------------------------------
// What stands behind a HANDLE that CloseHandle releases. A service derives
// its object from KernelObject and issues it here; CloseHandle deletes it,
// which runs the owner's destructor and frees what it holds.
class KernelObject {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject() = default;
};

// Registers the object and returns its HANDLE; the table owns it from now
// on. Null only for a null object.
HANDLE IssueHandle(KernelObject* object);

// The object behind a handle issued by IssueHandle and not yet closed, or
// null. The caller does not own the result.
KernelObject* LookUpHandle(HANDLE handle);

// Typed look-up: null when the handle is unknown or of another kind.
template <typename T>
T* LookUpHandleAs(HANDLE handle) {
  return dynamic_cast<T*>(LookUpHandle(handle));
}

}  // namespace kel3
