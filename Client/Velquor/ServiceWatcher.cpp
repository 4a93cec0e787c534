// The service change watcher; see ServiceWatcher.h.
#include "ServiceWatcher.h"

#include <winsvc.h>

#include <utility>

#include "vqSysUtils.h"

namespace vq {
namespace {

// How long to wait before looking again for a service that is not installed or
// whose notification failed.
constexpr DWORD kRetryMs = 2000;
// How often a watched service is looked up again while no change came.
constexpr DWORD kRecheckMs = 500;

inline void CloseScHandleDirect(SC_HANDLE aHandle) noexcept { ::CloseServiceHandle(aHandle); }
// The watcher's own handles bypass the test seam: it runs on its own thread.
using TWatchHandle = TUniqueHandle<SC_HANDLE, &CloseScHandleDirect>;

// The notification block the system fills; lives until its handle is closed.
struct TNotify {
  SERVICE_NOTIFYW Block{};
  bool Fired = false;
};

void CALLBACK NotifyCallback(void* aParameter) {
  auto* block = static_cast<SERVICE_NOTIFYW*>(aParameter);
  static_cast<TNotify*>(block->pContext)->Fired = true;
}

constexpr DWORD kAllStates = SERVICE_NOTIFY_STOPPED | SERVICE_NOTIFY_START_PENDING |
                             SERVICE_NOTIFY_STOP_PENDING | SERVICE_NOTIFY_RUNNING |
                             SERVICE_NOTIFY_CONTINUE_PENDING | SERVICE_NOTIFY_PAUSE_PENDING |
                             SERVICE_NOTIFY_PAUSED;

}  // namespace

TServiceWatcher::TServiceWatcher(HWND aWindow, UINT aMessage, std::wstring aServiceName)
    : fWindow(aWindow),
      fMessage(aMessage),
      fServiceName(std::move(aServiceName)),
      fStop(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!fStop) RaiseOSError(::GetLastError());
  fThread = std::thread([this] { Run(); });
}

TServiceWatcher::~TServiceWatcher() {
  ::SetEvent(fStop.Get());
  if (fThread.joinable()) fThread.join();
}

void TServiceWatcher::Run() noexcept {
  bool wasInstalled = false;
  bool first = true;
  DWORD known = 0;  // the state last reported; 0 before the first report
  // One block for the thread's life: the system may still write to it after its
  // handle was closed, until the queued callbacks ran (flushed below).
  TNotify notify;
  while (::WaitForSingleObject(fStop.Get(), 0) != WAIT_OBJECT_0) {
    bool renew = false;
    {
      const TWatchHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
      TWatchHandle service;
      if (manager) {
        service.Reset(::OpenServiceW(manager.Get(), fServiceName.c_str(), SERVICE_QUERY_STATUS));
      }
      if (!service) {
        fWatching = false;
        if (wasInstalled) ::PostMessageW(fWindow, fMessage, 0, 0);
        wasInstalled = false;
        known = 0;
        first = false;
      } else {
        if (!wasInstalled && !first) ::PostMessageW(fWindow, fMessage, 0, 0);
        wasInstalled = true;
        first = false;
        // The first notification reports the current state; later ones ask only
        // for the other states, so that each fires on a change.
        for (;;) {
          notify = TNotify{};
          notify.Block.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
          notify.Block.pfnNotifyCallback = &NotifyCallback;
          notify.Block.pContext = &notify;
          const DWORD mask = (known ? kAllStates & ~(1u << (known - 1)) : kAllStates) |
                             SERVICE_NOTIFY_DELETE_PENDING;
          const DWORD result = ::NotifyServiceStatusChangeW(service.Get(), mask, &notify.Block);
          if (result == ERROR_CALL_NOT_IMPLEMENTED || result == ERROR_NOT_SUPPORTED) {
            fSupported = false;
            fWatching = false;
            return;
          }
          if (result != ERROR_SUCCESS) break;
          fWatching = true;
          // Alertable, so that the system can run the callback on this thread.
          // The handle is let go every little while and the notification asked
          // for anew: a service marked for deletion goes only once every handle
          // to it is closed, and some systems never report that mark. A change
          // in the gap is not lost: the new request fires at once for any state
          // but the known one.
          if (::WaitForSingleObjectEx(fStop.Get(), kRecheckMs, TRUE) == WAIT_OBJECT_0) return;
          if (!notify.Fired) {
            renew = true;
            break;
          }
          if (notify.Block.dwNotificationStatus != ERROR_SUCCESS ||
              (notify.Block.dwNotificationTriggered & SERVICE_NOTIFY_DELETE_PENDING)) {
            ::PostMessageW(fWindow, fMessage, 0, 0);
            break;
          }
          const DWORD state = notify.Block.ServiceStatus.dwCurrentState;
          if (known && state != known) ::PostMessageW(fWindow, fMessage, 0, 0);
          if (state < SERVICE_STOPPED || state > SERVICE_PAUSED) break;
          known = state;
        }
      }
    }
    ::SleepEx(0, TRUE);  // callbacks of the closed handle run now, on a live block
    if (renew) continue;
    fWatching = false;
    known = 0;
    ::WaitForSingleObject(fStop.Get(), kRetryMs);
  }
}

}  // namespace vq
