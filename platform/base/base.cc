// Last-error state and the kernel-object handle table.
#include <memory>

#include "platform/base/handles.h"
#include "platform/base/win32.h"

namespace {
thread_local DWORD t_last_error = 0;

kel3::HandleTable<kel3::KernelObject>& KernelObjects() {
  static auto* table = new kel3::HandleTable<kel3::KernelObject>(kel3::HandleTag::kKernel);
  return *table;
}
}  // namespace

DWORD GetLastError() {
  return t_last_error;
}
void SetLastError(DWORD code) {
  t_last_error = code;
}

namespace kel3 {

HANDLE IssueHandle(KernelObject* object) {
  return KernelObjects().Insert(std::unique_ptr<KernelObject>(object));
}

KernelObject* LookUpHandle(HANDLE handle) {
  return KernelObjects().Find(handle);
}

}  // namespace kel3

BOOL CloseHandle(HANDLE handle) {
  std::unique_ptr<kel3::KernelObject> doomed = KernelObjects().Take(handle);
  if (!doomed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The owner's destructor runs outside the table's lock: it may unmap,
  // close descriptors or reap a child, none of which needs the table.
  doomed.reset();
  return TRUE;
}
