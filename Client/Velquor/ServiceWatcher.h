// Watches one service through the service control manager's change notification
// (NotifyServiceStatusChangeW) on a thread of its own and tells a window when
// the service's state changed, so that the monitor need not wait for its
// two-minute check.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "WinHandles.h"

namespace vq {

// Owned by the window it posts to, which must outlive it. Posts aMessage to
// aWindow after every change of the service's state, and when the service is
// installed or removed. Stops and joins its thread on destruction. Public
// operations are for the owning thread only; Supported may be read from any.
class TServiceWatcher {
 public:
  // Starts watching service aServiceName. Raises EOSError when its stop event or
  // thread cannot be made.
  TServiceWatcher(HWND aWindow, UINT aMessage, std::wstring aServiceName);
  ~TServiceWatcher();
  TServiceWatcher(const TServiceWatcher&) = delete;
  TServiceWatcher& operator=(const TServiceWatcher&) = delete;

  // False once the system said it has no change notification: the monitor then
  // relies on its two-minute check alone.
  bool Supported() const noexcept { return fSupported; }
  // True once a notification was registered for the installed service.
  bool Watching() const noexcept { return fWatching; }

 private:
  void Run() noexcept;

  HWND fWindow;               // borrowed, outlives this
  UINT fMessage;              // what is posted on a change
  std::wstring fServiceName;  // key name watched
  TKernelHandle fStop;        // set when the thread must end
  std::atomic<bool> fSupported{true};
  std::atomic<bool> fWatching{false};
  std::thread fThread;  // declared last: starts once the rest exists
};

}  // namespace vq
