// Named file mappings over POSIX shared memory, their lifetime locks, views,
// and the security-descriptor steps that open a region to every user.
#include "platform/sharedmem/sharedmem.h"

#include <sys/file.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/handles.h"
#include "platform/base/syscalls.h"
#include "platform/sharedmem/object_name.h"

namespace kel3 {
namespace {

// What a handle and the views made through it share: the region's
// descriptor and, for a named region, the shared lock on its holder object
// that keeps it alive. A view holds it too, so a region stays alive (as on
// the platform) while a view of it is mapped after its handle was closed.
struct Region {
  Region() = default;
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  ~Region();

  // The one mapping of the whole region in this process, made at the first
  // view through this handle; every later view is a window into it. A scan
  // of the instance table asks for a view one record larger per record it
  // visits: with a mapping each, 498 records cost 498 fstat+mmap+munmap.
  bool MapWhole(bool writable);

  UniqueFd data;
  UniqueFd holders;  // flock(LOCK_SH) held while this region is held
  std::string name;  // set once the handle is issued: the last release removes it
  void* base = nullptr;
  size_t size = 0;  // of the region, taken with the mapping (a region never grows)
};

bool Region::MapWhole(bool writable) {
  if (base != nullptr) return true;
  struct stat st;
  if (Sys().fstat(data.get(), &st) != 0) return false;
  if (st.st_size <= 0) {
    errno = EINVAL;
    return false;
  }
  const size_t length = static_cast<size_t>(st.st_size);
  const int prot = PROT_READ | (writable ? PROT_WRITE : 0);
  void* mapped = Sys().mmap(nullptr, length, prot, MAP_SHARED, data.get(), 0);
  if (mapped == MAP_FAILED) return false;
  base = mapped;
  size = length;
  return true;
}

// The last holder of a named region removes its objects, so /dev/shm does
// not keep tables nobody uses. Under the guard lock nobody can create or
// open the name meanwhile; the object is removed only if the name still
// stands for the region this process holds (same device and inode).
Region::~Region() {
  if (base != nullptr) Sys().munmap(base, size);
  if (name.empty() || !holders.valid() || !data.valid()) return;
  const std::string guardName = SharedObjectName(name, ".guard");
  UniqueFd guard = OpenExistingObject(guardName, O_RDWR);
  // Left in place rather than waited for without end: the next creation
  // replaces a region nobody holds.
  if (!guard.valid() || FlockExclusiveWithin(guard.get(), kGuardWaitMs) != 0) return;
  if (Sys().flock(holders.get(), LOCK_EX | LOCK_NB) != 0) return;  // others hold it
  const auto sameObject = [](int fd, const std::string& object) {
    UniqueFd named(Sys().shm_open(object.c_str(), O_RDONLY | O_CLOEXEC, 0));
    struct stat mine {};
    struct stat current {};
    return named.valid() && Sys().fstat(fd, &mine) == 0 &&
           Sys().fstat(named.get(), &current) == 0 && mine.st_dev == current.st_dev &&
           mine.st_ino == current.st_ino;
  };
  const std::string dataName = SharedObjectName(name, "");
  if (sameObject(data.get(), dataName)) Sys().shm_unlink(dataName.c_str());
  const std::string holdersName = SharedObjectName(name, ".holders");
  if (sameObject(holders.get(), holdersName)) Sys().shm_unlink(holdersName.c_str());
}

// One handle to a region.
class Mapping : public KernelObject {
 public:
  std::shared_ptr<Region> region = std::make_shared<Region>();
  bool writable = true;
};

// Views of one region share its address: the count says how many are
// still mapped there.
struct View {
  size_t count = 0;
  std::shared_ptr<Region> region;
};

std::mutex& ViewMutex() {
  static std::mutex m;
  return m;
}
std::map<const void*, View>& Views() {
  static auto* views = new std::map<const void*, View>();
  return *views;
}

DWORD ErrorFromErrno(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENAMETOOLONG:
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    default:
      return ERROR_NOT_ENOUGH_MEMORY;
  }
}

bool ValidName(LPCSTR name) {
  return name != nullptr && *name != '\0' && strlen(name) < MAX_PATH;
}

// SID layout of the platform: revision, count, 6-byte authority, then the
// 32-bit sub-authorities.
constexpr size_t kSidHeader = 8;
constexpr size_t kAclHeader = 8;
constexpr size_t kAceHeader = 8;  // type, flags, size (2), mask (4)

// Takes the name's guard lock, bounded in time: its holders keep it for a
// moment, so a wait that runs out means something else holds it.
bool TakeGuard(const std::string& name, UniqueFd* guard) {
  *guard = OpenLockObject(name, ".guard");
  if (!guard->valid()) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  if (FlockExclusiveWithin(guard->get(), kGuardWaitMs) != 0) {
    NoteRefusal("the lock " + ObjectPath(SharedObjectName(name, ".guard")) + " was held for " +
                std::to_string(kGuardWaitMs / 1000) + " s without being released");
    SetLastError(ERROR_TIMEOUT);
    return false;
  }
  return true;
}

HANDLE Issue(Mapping* mapping, DWORD lastError) {
  HANDLE h = IssueHandle(mapping);
  SetLastError(lastError);
  return h;
}

HANDLE CreateAnonymous(DWORD size) {
  static std::atomic<unsigned> counter{0};
  const std::string object =
      "/kel3-anon-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
  auto* mapping = new Mapping;
  mapping->region->data.reset(
      Sys().shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!mapping->region->data.valid()) {
    const int err = errno;
    delete mapping;
    SetLastError(ErrorFromErrno(err));
    return nullptr;
  }
  Sys().shm_unlink(object.c_str());
  if (Sys().ftruncate(mapping->region->data.get(), size) != 0) {
    delete mapping;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return Issue(mapping, NO_ERROR);
}

}  // namespace

bool QueryMapping(HANDLE handle, size_t* size, std::string* name) {
  auto* mapping = LookUpHandleAs<Mapping>(handle);
  struct stat st;
  if (mapping == nullptr || Sys().fstat(mapping->region->data.get(), &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (size != nullptr) *size = static_cast<size_t>(st.st_size);
  if (name != nullptr) *name = mapping->region->name;
  return true;
}

const char* SharedMemoryObjectName(LPCSTR name, char* out, size_t outSize) {
  if (out == nullptr || outSize == 0) return nullptr;
  const std::string object = SharedObjectName(name ? name : "", "");
  std::snprintf(out, outSize, "%s", object.c_str());
  return out;
}

}  // namespace kel3

using kel3::FlockRetrying;
using kel3::Mapping;
using kel3::OpenLockObject;
using kel3::SharedObjectName;
using kel3::Sys;
using kel3::UniqueFd;

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                          DWORD sizeHigh, DWORD sizeLow, LPCSTR name) {
  const HANDLE noFile = INVALID_HANDLE_VALUE;  // NOLINT(performance-no-int-to-ptr)
  if (file != noFile || (protect != PAGE_READWRITE && protect != PAGE_READONLY) || sizeHigh != 0 ||
      sizeLow == 0 || (name != nullptr && !kel3::ValidName(name))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (name == nullptr) return kel3::CreateAnonymous(sizeLow);

  kel3::NoteRefusal("");
  // Owner-only whatever the attributes ask: the table belongs to the
  // prefix, and the prefix to one user (see the header).
  (void)attributes;
  // Creation, replacement and opening of one name happen one at a time.
  UniqueFd guard;
  if (!kel3::TakeGuard(name, &guard)) return nullptr;
  auto* mapping = new Mapping;
  mapping->writable = protect == PAGE_READWRITE;
  mapping->region->holders = OpenLockObject(name, ".holders");
  if (!mapping->region->holders.valid()) {
    const int err = errno;
    delete mapping;
    SetLastError(kel3::ErrorFromErrno(err));
    return nullptr;
  }
  const std::string object = SharedObjectName(name, "");
  bool existed = false;
  if (Sys().flock(mapping->region->holders.get(), LOCK_EX | LOCK_NB) == 0) {
    // Nobody holds the name: whatever region is left over belongs to
    // programs that have gone (or crashed), and a new table starts empty.
    Sys().shm_unlink(object.c_str());
  } else if (errno == EWOULDBLOCK) {
    mapping->region->data = kel3::OpenExistingObject(object, O_RDWR);
    existed = mapping->region->data.valid();
    if (!existed && errno != ENOENT) {
      const int err = errno;
      delete mapping;
      SetLastError(kel3::ErrorFromErrno(err));
      return nullptr;
    }
  } else {
    const int err = errno;
    delete mapping;
    SetLastError(kel3::ErrorFromErrno(err));
    return nullptr;
  }
  if (!existed) {
    mapping->region->data.reset(
        Sys().shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!mapping->region->data.valid()) {
      int err = errno;
      // A leftover that could not be removed: another user's in the shared
      // folder. Looked at only to say whose it is.
      if (err == EEXIST) {
        err = EACCES;
        if (kel3::OpenExistingObject(object, O_RDONLY).valid()) {
          kel3::NoteRefusal("the shared-memory object " + kel3::ObjectPath(object) +
                            " is left over and cannot be replaced: remove it");
        }
      }
      delete mapping;
      SetLastError(kel3::ErrorFromErrno(err));
      return nullptr;
    }
    // The umask may have narrowed the mode given to shm_open.
    if (Sys().fchmod(mapping->region->data.get(), 0600) != 0 ||
        Sys().ftruncate(mapping->region->data.get(), sizeLow) != 0) {
      Sys().shm_unlink(object.c_str());
      delete mapping;
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  // Become a holder (from the exclusive probe, or anew).
  if (FlockRetrying(mapping->region->holders.get(), LOCK_SH) != 0) {
    const int err = errno;
    if (!existed) Sys().shm_unlink(object.c_str());
    delete mapping;
    SetLastError(kel3::ErrorFromErrno(err));
    return nullptr;
  }
  mapping->region->name = name;
  return kel3::Issue(mapping, existed ? ERROR_ALREADY_EXISTS : NO_ERROR);
}

HANDLE OpenFileMappingA(DWORD access, BOOL /*inherit*/, LPCSTR name) {
  if (!kel3::ValidName(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  kel3::NoteRefusal("");
  const std::string holdersName = SharedObjectName(name, ".holders");
  UniqueFd probe = kel3::OpenExistingObject(holdersName, O_RDWR);
  if (!probe.valid()) {
    SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : kel3::ErrorFromErrno(errno));
    return nullptr;
  }
  UniqueFd guard;
  if (!kel3::TakeGuard(name, &guard)) return nullptr;
  auto* mapping = new Mapping;
  mapping->writable = (access & FILE_MAP_WRITE) != 0;
  mapping->region->holders = std::move(probe);
  if (Sys().flock(mapping->region->holders.get(), LOCK_EX | LOCK_NB) == 0) {
    // No holder: the name is not alive, whatever the object store keeps.
    delete mapping;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  const std::string object = SharedObjectName(name, "");
  mapping->region->data = kel3::OpenExistingObject(object, O_RDWR);
  if (!mapping->region->data.valid() ||
      FlockRetrying(mapping->region->holders.get(), LOCK_SH) != 0) {
    const int err = errno;
    delete mapping;
    SetLastError(err == ENOENT ? ERROR_FILE_NOT_FOUND : kel3::ErrorFromErrno(err));
    return nullptr;
  }
  mapping->region->name = name;
  return kel3::Issue(mapping, NO_ERROR);
}

LPVOID MapViewOfFile(HANDLE handle, DWORD /*access*/, DWORD offsetHigh, DWORD offsetLow,
                     size_t bytes) {
  auto* mapping = kel3::LookUpHandleAs<Mapping>(handle);
  if (mapping == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (offsetHigh != 0 || offsetLow != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  kel3::Region& region = *mapping->region;
  if (!region.MapWhole(mapping->writable)) {
    SetLastError(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : kel3::ErrorFromErrno(errno));
    return nullptr;
  }
  if (bytes == 0) bytes = region.size;
  // A view reaches no further than the region, as on the platform: the
  // instance table's growing views rely on the refusal at its end.
  if (bytes > region.size) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(kel3::ViewMutex());
  kel3::View& view = kel3::Views()[region.base];
  ++view.count;
  view.region = mapping->region;
  return region.base;
}

BOOL UnmapViewOfFile(LPCVOID address) {
  std::shared_ptr<kel3::Region> released;
  {
    std::lock_guard<std::mutex> lock(kel3::ViewMutex());
    auto it = kel3::Views().find(address);
    if (it == kel3::Views().end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    if (--it->second.count > 0) return TRUE;
    released = std::move(it->second.region);
    kel3::Views().erase(it);
  }
  // The region (and with it the mapping, when its handle is closed too) may
  // be released here, outside the view table's lock.
  released.reset();
  return TRUE;
}

// ---- Security vocabulary ---------------------------------------------------

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0,
                              DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5,
                              DWORD sub6, DWORD sub7, PSID* sid) {
  if (authority == nullptr || sid == nullptr || count == 0 || count > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD subs[8] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
  auto* bytes = static_cast<BYTE*>(std::calloc(1, kel3::kSidHeader + 4u * count));
  if (bytes == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  bytes[0] = 1;  // revision
  bytes[1] = count;
  std::memcpy(bytes + 2, authority->Value, 6);
  std::memcpy(bytes + kel3::kSidHeader, subs, 4u * count);
  *sid = bytes;
  return TRUE;
}

DWORD GetLengthSid(PSID sid) {
  if (sid == nullptr) return 0;
  return static_cast<DWORD>(kel3::kSidHeader + 4u * static_cast<const BYTE*>(sid)[1]);
}

LPVOID FreeSid(PSID sid) {
  std::free(sid);
  return nullptr;
}

BOOL InitializeAcl(PACL acl, DWORD size, DWORD revision) {
  if (acl == nullptr || size < kel3::kAclHeader || size > 0xFFFF) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memset(acl, 0, kel3::kAclHeader);
  acl->AclRevision = static_cast<BYTE>(revision);
  acl->AclSize = static_cast<WORD>(size);
  return TRUE;
}

BOOL AddAccessAllowedAce(PACL acl, DWORD /*revision*/, DWORD mask, PSID sid) {
  if (acl == nullptr || sid == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* bytes = reinterpret_cast<BYTE*>(acl);
  size_t used = kel3::kAclHeader;
  for (WORD i = 0; i < acl->AceCount; ++i) {
    WORD aceSize = 0;
    std::memcpy(&aceSize, bytes + used + 2, 2);
    used += aceSize;
  }
  const size_t sidLength = GetLengthSid(sid);
  const size_t aceSize = kel3::kAceHeader + sidLength;
  if (used + aceSize > acl->AclSize) {
    SetLastError(ERROR_ALLOTTED_SPACE_EXCEEDED);
    return FALSE;
  }
  BYTE* ace = bytes + used;
  ace[0] = 0;  // access allowed
  ace[1] = 0;
  const WORD size16 = static_cast<WORD>(aceSize);
  std::memcpy(ace + 2, &size16, 2);
  std::memcpy(ace + 4, &mask, 4);
  std::memcpy(ace + kel3::kAceHeader, sid, sidLength);
  ++acl->AceCount;
  return TRUE;
}

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
  if (descriptor == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memset(descriptor, 0, sizeof *descriptor);
  descriptor->Revision = static_cast<BYTE>(revision);
  return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl,
                               BOOL /*defaulted*/) {
  if (descriptor == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (present) {
    descriptor->Control |= SE_DACL_PRESENT;
    descriptor->Dacl = dacl;
  } else {
    descriptor->Control &= static_cast<WORD>(~SE_DACL_PRESENT);
    descriptor->Dacl = nullptr;
  }
  return TRUE;
}

HANDLE GetProcessHeap() {
  static int heap;
  return &heap;
}

LPVOID HeapAlloc(HANDLE heap, DWORD flags, size_t bytes) {
  if (heap != GetProcessHeap() || bytes == 0) return nullptr;
  return (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, bytes) : std::malloc(bytes);
}

BOOL HeapFree(HANDLE heap, DWORD /*flags*/, LPVOID memory) {
  if (heap != GetProcessHeap()) return FALSE;
  std::free(memory);
  return TRUE;
}
