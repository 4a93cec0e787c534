// Watches one service on a thread of its own and tells a window when the
// service's state changed, so that the monitor need not wait for its two-minute
// check: through the service control manager's change notification
// (NotifyServiceStatusChangeW) while the service runs, by a short look once a
// second while it is stopped or not installed.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <thread>

#include "ServiceApi.h"

namespace vq {

// Owned by the window it posts to. Posts aMessage to aWindow after every change
// of the service's state, and when the service is installed or removed.
//
// A handle to the service is held only while the service is not stopped: a
// stopped service may be deleted at any moment, and a handle held to it would
// keep it "marked for deletion", so that installing it again fails. Every wait
// for the thread is bounded: the destructor leaves a thread that does not end
// in time behind (it then posts nothing more), so that a window never hangs on
// a service call that does not return. Public operations are for the owning
// thread only.
class TServiceWatcher {
 public:
  // Starts watching service aServiceName through the calls of aApi (copied).
  // Raises EOSError when its events or thread cannot be made.
  TServiceWatcher(HWND aWindow, UINT aMessage, std::wstring aServiceName,
                  const TServiceApi& aApi = ServiceApi());
  // Asks the thread to end and waits for it at most about two seconds.
  ~TServiceWatcher();
  TServiceWatcher(const TServiceWatcher&) = delete;
  TServiceWatcher& operator=(const TServiceWatcher&) = delete;

  // False once the system said it has no change notification: the watcher then
  // looks once a second in every state.
  bool Supported() const noexcept;
  // True once the watcher follows the service: its first look is done.
  bool Watching() const noexcept;
  // True when the thread has been inside one service call for aLimitMs or more.
  bool StuckLongerThan(ULONGLONG aLimitMs) const noexcept;

 private:
  struct TShared;
  std::shared_ptr<TShared> fShared;  // also held by the thread, which may outlive this
  std::thread fThread;               // declared last: starts once the rest exists
};

}  // namespace vq
