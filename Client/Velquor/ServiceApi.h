// The thin seam between the service control wrapper and the Win32 calls it makes,
// and the owning handle type for service control manager handles.
//
// Production code calls advapi32 (and GetVersionExW and Sleep from kernel32) only
// through ServiceApi(), a table of function pointers that starts out pointing at
// the system's functions. The change watcher takes a copy of the table when it
// starts, since it calls from a thread of its own. Tests replace single entries to reach failures
// that a real service control manager cannot be made to show, and put the table back.
#pragma once

#include <windows.h>
#include <winsvc.h>

#include <utility>

namespace vq {

// The Win32 functions the service wrapper uses, one pointer each. Not thread-safe:
// replace entries only while no other thread uses the wrapper.
struct TServiceApi {
  decltype(&::GetVersionExW) GetVersionExW;
  decltype(&::OpenSCManagerW) OpenSCManagerW;
  decltype(&::EnumServicesStatusW) EnumServicesStatusW;
  decltype(&::OpenServiceW) OpenServiceW;
  decltype(&::QueryServiceStatus) QueryServiceStatus;
  decltype(&::QueryServiceConfigW) QueryServiceConfigW;
  decltype(&::StartServiceW) StartServiceW;
  decltype(&::ControlService) ControlService;
  decltype(&::EnumDependentServicesW) EnumDependentServicesW;
  decltype(&::ChangeServiceConfigW) ChangeServiceConfigW;
  decltype(&::LockServiceDatabase) LockServiceDatabase;
  decltype(&::UnlockServiceDatabase) UnlockServiceDatabase;
  decltype(&::CloseServiceHandle) CloseServiceHandle;
  decltype(&::Sleep) Sleep;
  decltype(&::NotifyServiceStatusChangeW) NotifyServiceStatusChangeW;
};

// The system's own functions; replacements forward to these.
const TServiceApi& Win32ServiceApi() noexcept;
// The table the wrapper calls through; starts equal to Win32ServiceApi().
TServiceApi& ServiceApi() noexcept;

// Owns one handle and closes it with aClose when it goes; move-only. aInvalid is
// the value that means "no handle". Not thread-safe.
template <typename THandle, void (*aClose)(THandle) noexcept, THandle aInvalid = THandle{}>
class TUniqueHandle {
 public:
  TUniqueHandle() noexcept = default;
  explicit TUniqueHandle(THandle aHandle) noexcept : fHandle(aHandle) {}
  TUniqueHandle(TUniqueHandle&& aOther) noexcept : fHandle(aOther.Release()) {}
  TUniqueHandle& operator=(TUniqueHandle&& aOther) noexcept {
    Reset(aOther.Release());
    return *this;
  }
  TUniqueHandle(const TUniqueHandle&) = delete;
  TUniqueHandle& operator=(const TUniqueHandle&) = delete;
  ~TUniqueHandle() { Reset(); }

  // The handle, still owned.
  THandle Get() const noexcept { return fHandle; }
  // True while a handle is held.
  explicit operator bool() const noexcept { return fHandle != aInvalid; }
  // Gives up ownership and returns the handle.
  THandle Release() noexcept { return std::exchange(fHandle, aInvalid); }
  // Closes the held handle, if any, and takes aHandle.
  void Reset(THandle aHandle = aInvalid) noexcept {
    const THandle old = std::exchange(fHandle, aHandle);
    if (old != aInvalid) aClose(old);
  }

 private:
  THandle fHandle = aInvalid;  // owned handle, or aInvalid
};

// Closes a manager or service handle through the seam; a failure is ignored, as
// there is nothing left to do with the handle.
inline void CloseScHandle(SC_HANDLE aHandle) noexcept { ServiceApi().CloseServiceHandle(aHandle); }

// A service control manager or service handle.
using TScHandle = TUniqueHandle<SC_HANDLE, &CloseScHandle>;

}  // namespace vq
