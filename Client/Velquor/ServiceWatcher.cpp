// The service change watcher; see ServiceWatcher.h.
#include "ServiceWatcher.h"

#include <winsvc.h>

#include <atomic>
#include <utility>

#include "WinHandles.h"
#include "vqSysUtils.h"

namespace vq {
namespace {

// How long to wait between two looks at a service that is stopped or not
// installed, and at every service when the system has no change notification.
constexpr DWORD kLookMs = 1000;
// How long the destructor waits for the thread before leaving it behind.
constexpr DWORD kEndWaitMs = 2000;

constexpr DWORD kAllStates = SERVICE_NOTIFY_STOPPED | SERVICE_NOTIFY_START_PENDING |
                             SERVICE_NOTIFY_STOP_PENDING | SERVICE_NOTIFY_RUNNING |
                             SERVICE_NOTIFY_CONTINUE_PENDING | SERVICE_NOTIFY_PAUSE_PENDING |
                             SERVICE_NOTIFY_PAUSED;

}  // namespace

// What the watcher and its thread share. The thread holds it as long as it
// runs, so a thread left behind never reaches freed memory.
struct TServiceWatcher::TShared {
  std::atomic<HWND> Window;  // where changes go; null once the watcher let the thread go
  UINT Message;              // what is posted on a change
  std::wstring ServiceName;  // key name watched
  TServiceApi Api;           // the calls, copied: the test seam may change meanwhile
  TKernelHandle Stop;        // set when the thread must end
  TKernelHandle Finished;    // set by the thread as it ends
  SERVICE_NOTIFYW Block{};   // the notification block the system fills
  bool Fired = false;        // the notification's callback ran (watcher thread only)
  std::atomic<bool> Supported{true};
  std::atomic<bool> Watching{false};
  std::atomic<ULONGLONG> CallSince{0};  // tick count when the current service call began; 0: none

  void Post() const noexcept {
    if (const HWND window = Window.load()) ::PostMessageW(window, Message, 0, 0);
  }
  // Runs one service call, marking the time it is inside it.
  template <typename TCall>
  auto Call(TCall aCall) {
    CallSince = ::GetTickCount64() | 1;  // never 0, even at boot
    struct TDone {
      std::atomic<ULONGLONG>& Since;
      ~TDone() { Since = 0; }
    } done{CallSince};
    return aCall();
  }
  void CloseHandle(SC_HANDLE aHandle) {
    if (aHandle) Call([&] { return Api.CloseServiceHandle(aHandle); });
  }
  // Waits for the stop event; false when the thread must end. Alertable, so
  // that the notification's callback runs on this thread meanwhile.
  bool Wait(DWORD aMs) noexcept {
    return ::WaitForSingleObjectEx(Stop.Get(), aMs, TRUE) != WAIT_OBJECT_0;
  }
  void Run() noexcept;
};

namespace {

void CALLBACK NotifyCallback(void* aParameter) {
  auto* block = static_cast<SERVICE_NOTIFYW*>(aParameter);
  *static_cast<bool*>(block->pContext) = true;
}

}  // namespace

void TServiceWatcher::TShared::Run() noexcept {
  struct TSetFinished {
    HANDLE Event;
    ~TSetFinished() { ::SetEvent(Event); }
  } finished{Finished.Get()};

  SC_HANDLE manager = nullptr;  // kept across looks; it holds no service
  struct TCloseManager {
    TShared& Shared;
    SC_HANDLE& Manager;
    ~TCloseManager() { Shared.CloseHandle(Manager); }
  } closeManager{*this, manager};

  bool first = true;
  DWORD known = 0;             // state seen by the last look; 0: not installed
  bool markedDeleted = false;  // the system said the service goes once its handles close
  while (::WaitForSingleObject(Stop.Get(), 0) != WAIT_OBJECT_0) {
    if (!manager) {
      manager = Call([&] { return Api.OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT); });
    }
    SC_HANDLE service = nullptr;
    if (manager) {
      service = Call(
          [&] { return Api.OpenServiceW(manager, ServiceName.c_str(), SERVICE_QUERY_STATUS); });
    }
    SERVICE_STATUS status{};
    const bool looked =
        service && Call([&] { return Api.QueryServiceStatus(service, &status) != FALSE; });
    const DWORD state = looked ? status.dwCurrentState : 0;
    if (!first && state != known) Post();
    first = false;
    known = state;
    if (!looked) markedDeleted = false;
    Watching = true;

    // A service that is not stopped is followed through its notification, with
    // the handle held; a stopped one may be deleted, so no handle stays open.
    bool fired = false;
    if (looked && state != SERVICE_STOPPED && !markedDeleted && Supported) {
      Block = SERVICE_NOTIFYW{};
      Fired = false;
      Block.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
      Block.pfnNotifyCallback = &NotifyCallback;
      Block.pContext = &Fired;
      const DWORD mask = (kAllStates & ~(1u << (state - 1))) | SERVICE_NOTIFY_DELETE_PENDING;
      const DWORD result =
          Call([&] { return Api.NotifyServiceStatusChangeW(service, mask, &Block); });
      if (result == ERROR_CALL_NOT_IMPLEMENTED || result == ERROR_NOT_SUPPORTED) {
        Supported = false;
      } else if (result == ERROR_SUCCESS) {
        while (!Fired) {
          if (!Wait(INFINITE)) {
            CloseHandle(service);
            return;
          }
        }
        fired = true;
        if (Block.dwNotificationTriggered & SERVICE_NOTIFY_DELETE_PENDING) markedDeleted = true;
      }
    }
    CloseHandle(service);
    ::SleepEx(0, TRUE);   // a callback of the closed handle runs now, on a live block
    if (fired) continue;  // look at the new state at once
    if (!Wait(kLookMs)) return;
  }
}

TServiceWatcher::TServiceWatcher(HWND aWindow, UINT aMessage, std::wstring aServiceName,
                                 const TServiceApi& aApi)
    : fShared(std::make_shared<TShared>()) {
  fShared->Window = aWindow;
  fShared->Message = aMessage;
  fShared->ServiceName = std::move(aServiceName);
  fShared->Api = aApi;
  fShared->Stop.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!fShared->Stop) RaiseOSError(::GetLastError());
  fShared->Finished.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!fShared->Finished) RaiseOSError(::GetLastError());
  fThread = std::thread([shared = fShared] { shared->Run(); });
}

TServiceWatcher::~TServiceWatcher() {
  ::SetEvent(fShared->Stop.Get());
  if (::WaitForSingleObject(fShared->Finished.Get(), kEndWaitMs) == WAIT_OBJECT_0) {
    fThread.join();
    return;
  }
  // Stuck in a service call: the thread keeps what it shares alive and ends
  // whenever the call returns; it must not reach the window any more.
  fShared->Window = nullptr;
  fThread.detach();
}

bool TServiceWatcher::Supported() const noexcept { return fShared->Supported; }

bool TServiceWatcher::Watching() const noexcept { return fShared->Watching; }

bool TServiceWatcher::StuckLongerThan(ULONGLONG aLimitMs) const noexcept {
  const ULONGLONG since = fShared->CallSince;
  return since != 0 && ::GetTickCount64() - since >= aLimitMs;
}

}  // namespace vq
