// Service control wrapper: the manager's snapshot list and the per-service
// operations. Each operation opens what it needs and closes it again on every
// path; GetLastError is read right after the failing call, before any cleanup
// call can overwrite it.
#include "ServiceManager.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "vqSysUtils.h"

namespace vq {

namespace {

constexpr std::string_view kVqUnitName = "ServiceManager";

// Size the system expects in OSVERSIONINFOW.dwOSVersionInfoSize.
static_assert(sizeof(OSVERSIONINFOW) == 276);

// Without a wait hint, a service may go this long without progress.
constexpr DWORD kDefaultWaitMs = 5000;
// Bounds of the pause between two looks at a moving service.
constexpr DWORD kMinLookMs = 1000;
constexpr DWORD kMaxLookMs = 10000;

// The byte buffer for one sized call. operator new aligns for any object, which
// the system's records (pointers inside) need.
using TCallBuffer = std::unique_ptr<std::byte[]>;

TCallBuffer AllocateBuffer(DWORD aBytes) { return TCallBuffer(new std::byte[aBytes]); }

wchar_t AsciiUpper(wchar_t aChar) noexcept {
  return (aChar >= L'a' && aChar <= L'z') ? static_cast<wchar_t>(aChar - (L'a' - L'A')) : aChar;
}

bool SameTextAscii(std::wstring_view aLeft, std::wstring_view aRight) noexcept {
  if (aLeft.size() != aRight.size()) return false;
  for (std::size_t i = 0; i < aLeft.size(); ++i) {
    if (AsciiUpper(aLeft[i]) != AsciiUpper(aRight[i])) return false;
  }
  return true;
}

std::wstring CopyText(const wchar_t* aText) { return aText ? std::wstring(aText) : std::wstring(); }

// Runs a cleanup when the scope ends, also when it ends by an exception. The
// cleanup must not raise.
template <typename TFunc>
class TScopeExit {
 public:
  explicit TScopeExit(TFunc aFunc) : fFunc(std::move(aFunc)) {}
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;
  ~TScopeExit() { fFunc(); }

 private:
  TFunc fFunc;  // the cleanup
};

}  // namespace

// ---------------------------------------------------------------------------
// TServiceInfo

TServiceInfo::TServiceInfo(TServiceManager& aManager, int aIndex,
                           const ENUM_SERVICE_STATUSW& aEntry)
    : fIndex(aIndex),
      fServiceManager(aManager),
      fServiceStatus(aEntry.ServiceStatus),
      fServiceName(CopyText(aEntry.lpServiceName)),
      fDisplayName(CopyText(aEntry.lpDisplayName)) {}

TServiceInfo::~TServiceInfo() { ReleaseHandle(); }

void TServiceInfo::AcquireHandle(DWORD aDesiredAccess) {
  if (fHandle) return;
  SC_HANDLE handle = ServiceApi().OpenServiceW(fServiceManager.fManager.Get(), fServiceName.c_str(),
                                               aDesiredAccess);
  if (!handle) RaiseOSError(::GetLastError());
  fHandle.Reset(handle);
}

void TServiceInfo::ReleaseHandle() noexcept { fHandle.Reset(); }

void TServiceInfo::QueryStatus() {
  SERVICE_STATUS status{};
  BOOL ok;
  DWORD error = ERROR_SUCCESS;
  if (fHandle) {
    ok = ServiceApi().QueryServiceStatus(fHandle.Get(), &status);
    if (!ok) error = ::GetLastError();
  } else {
    AcquireHandle(SERVICE_QUERY_STATUS);
    ok = ServiceApi().QueryServiceStatus(fHandle.Get(), &status);
    if (!ok) error = ::GetLastError();
    ReleaseHandle();
  }
  if (!ok) RaiseOSError(error);
  fServiceStatus = status;
}

TServiceState TServiceInfo::State() {
  if (fLive) QueryStatus();
  const DWORD state = fServiceStatus.dwCurrentState;
  if (state < SERVICE_STOPPED || state > SERVICE_PAUSED) throw Exception("Service State unknown");
  return static_cast<TServiceState>(state - SERVICE_STOPPED);
}

TServiceAccepts TServiceInfo::Accepts() {
  if (fLive) QueryStatus();
  const DWORD bits = fServiceStatus.dwControlsAccepted;
  TServiceAccepts result;
  if (bits & SERVICE_ACCEPT_STOP) result.Include(saStop);
  if (bits & SERVICE_ACCEPT_PAUSE_CONTINUE) result.Include(saPauseContinue);
  if (bits & SERVICE_ACCEPT_SHUTDOWN) result.Include(saShutdown);
  return result;
}

void TServiceInfo::WaitForState(DWORD aDesiredState) {
  QueryStatus();
  DWORD checkPoint = fServiceStatus.dwCheckPoint;
  DWORD sinceProgress = 0;  // milliseconds slept since the check point last moved
  while (fServiceStatus.dwCurrentState != aDesiredState) {
    // Look again at a tenth of the wait hint, kept between 1 and 10 seconds: a
    // service that is done long before its hint is seen done soon after.
    const DWORD hint = fServiceStatus.dwWaitHint;
    const DWORD allowance = hint != 0 ? hint : kDefaultWaitMs;
    const DWORD pause = std::clamp<DWORD>(hint / 10, kMinLookMs, kMaxLookMs);
    ServiceApi().Sleep(pause);
    sinceProgress += pause;
    QueryStatus();
    const DWORD state = fServiceStatus.dwCurrentState;
    if (state == aDesiredState) break;
    // A service that is no longer on its way (a start that ended stopped) will
    // not get there without another command.
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
                         state == SERVICE_CONTINUE_PENDING || state == SERVICE_PAUSE_PENDING;
    if (fServiceStatus.dwCheckPoint != checkPoint) {
      checkPoint = fServiceStatus.dwCheckPoint;
      sinceProgress = 0;
    }
    // No progress for a whole wait hint: the service is stuck.
    if (!pending || sinceProgress >= allowance) {
      throw Exception("Service did not react within timeframe given");
    }
  }
}

void TServiceInfo::ServiceStart(bool aWait) {
  AcquireHandle(SERVICE_START | SERVICE_QUERY_STATUS);
  const TScopeExit release([this] { ReleaseHandle(); });
  if (!ServiceApi().StartServiceW(fHandle.Get(), 0, nullptr)) RaiseOSError(::GetLastError());
  if (aWait) WaitForState(SERVICE_RUNNING);
}

void TServiceInfo::Control(DWORD aAccess, DWORD aControl, DWORD aReachedState, bool aWait) {
  AcquireHandle(aAccess);
  const TScopeExit release([this] { ReleaseHandle(); });
  SERVICE_STATUS discarded{};
  if (!ServiceApi().ControlService(fHandle.Get(), aControl, &discarded)) {
    RaiseOSError(::GetLastError());
  }
  if (aWait) WaitForState(aReachedState);
}

void TServiceInfo::ServiceStop(bool aWait) {
  if (!Accepts().Contains(saStop)) throw Exception("Service cannot be Stopped");
  Control(SERVICE_STOP | SERVICE_QUERY_STATUS, SERVICE_CONTROL_STOP, SERVICE_STOPPED, aWait);
}

void TServiceInfo::ServicePause(bool aWait) {
  if (!Accepts().Contains(saPauseContinue)) throw Exception("Service cannot be paused");
  Control(SERVICE_PAUSE_CONTINUE | SERVICE_QUERY_STATUS, SERVICE_CONTROL_PAUSE, SERVICE_PAUSED,
          aWait);
}

void TServiceInfo::ServiceContinue(bool aWait) {
  if (!Accepts().Contains(saPauseContinue)) throw Exception("Service cannot be continued");
  Control(SERVICE_PAUSE_CONTINUE | SERVICE_QUERY_STATUS, SERVICE_CONTROL_CONTINUE, SERVICE_RUNNING,
          aWait);
}

void TServiceInfo::SetState(TServiceState aValue) {
  // Decide on a fresh status; a live read below queries by itself.
  if (!fLive) QueryStatus();
  switch (State()) {
    case ssStartPending:
    case ssContinuePending:
      WaitForState(SERVICE_RUNNING);
      break;
    case ssStopPending:
      WaitForState(SERVICE_STOPPED);
      break;
    case ssPausePending:
      WaitForState(SERVICE_PAUSED);
      break;
    default:
      break;
  }
  const TServiceState current = State();
  switch (aValue) {
    case ssStopped:
      if (current != ssStopped) ServiceStop(true);
      break;
    case ssRunning:
      if (current == ssStopped) {
        ServiceStart(true);
      } else if (current == ssPaused) {
        ServiceContinue(true);
      }
      break;
    case ssPaused:
      if (current == ssStopped) {
        ServiceStart(true);
        try {
          ServicePause(true);
        } catch (...) {
          // Leave the service as we found it; the pause's error is the one to report.
          ServiceStop(true);
          throw;
        }
      } else if (current == ssRunning) {
        ServicePause(true);
      }
      break;
    default:
      throw Exception("Cannot set a transitional state in TServiceInfo.");
  }
}

void TServiceInfo::QueryConfig() {
  AcquireHandle(SERVICE_QUERY_CONFIG);
  const TScopeExit release([this] { ReleaseHandle(); });
  DWORD needed = 0;
  const BOOL sized = ServiceApi().QueryServiceConfigW(fHandle.Get(), nullptr, 0, &needed);
  const DWORD sizeError = ::GetLastError();
  VQ_ASSERT(!sized, "Assertion failure");
  if (sizeError != ERROR_INSUFFICIENT_BUFFER) RaiseOSError(sizeError);

  const TCallBuffer buffer = AllocateBuffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.get());
  if (!ServiceApi().QueryServiceConfigW(fHandle.Get(), config, needed, &needed)) {
    RaiseOSError(::GetLastError());
  }
  VQ_ASSERT((config->dwServiceType & SERVICE_WIN32) != 0, "Assertion failure");
  fOwnProcess = (config->dwServiceType & SERVICE_WIN32) == SERVICE_WIN32_OWN_PROCESS;
  fInteractive = (config->dwServiceType & SERVICE_INTERACTIVE_PROCESS) != 0;
  switch (config->dwStartType) {
    case SERVICE_AUTO_START:
      fStartType = ssAutomatic;
      break;
    case SERVICE_DEMAND_START:
      fStartType = ssManual;
      break;
    case SERVICE_DISABLED:
      fStartType = ssDisabled;
      break;
    default:
      throw Exception("Service Start Type unknown");
  }
  fBinaryPath = CopyText(config->lpBinaryPathName);
  fUserName = CopyText(config->lpServiceStartName);
  fConfigQueried = true;
}

bool TServiceInfo::OwnProcess() {
  if (fLive || !fConfigQueried) QueryConfig();
  return fOwnProcess;
}

bool TServiceInfo::Interactive() {
  if (fLive || !fConfigQueried) QueryConfig();
  return fInteractive;
}

TServiceStartup TServiceInfo::StartType() {
  if (fLive || !fConfigQueried) QueryConfig();
  return fStartType;
}

const std::wstring& TServiceInfo::BinaryPath() {
  if (fLive || !fConfigQueried) QueryConfig();
  return fBinaryPath;
}

void TServiceInfo::SetStartType(TServiceStartup aValue) {
  // Always asked anew: the cached type may be stale, and an unchanged type must
  // neither lock nor need the right to.
  QueryConfig();
  if (aValue == fStartType) return;
  fServiceManager.LockDatabase();
  try {
    AcquireHandle(SERVICE_CHANGE_CONFIG);
    static constexpr DWORD kStartTypes[] = {SERVICE_AUTO_START, SERVICE_DEMAND_START,
                                            SERVICE_DISABLED};
    if (!ServiceApi().ChangeServiceConfigW(fHandle.Get(), SERVICE_NO_CHANGE, kStartTypes[aValue],
                                           SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr)) {
      RaiseOSError(::GetLastError());
    }
    fStartType = aValue;
  } catch (...) {
    // An error while giving the lock back replaces the first one.
    ReleaseHandle();
    fServiceManager.UnlockDatabase();
    throw;
  }
  ReleaseHandle();
  fServiceManager.UnlockDatabase();
}

void TServiceInfo::SearchDependents() {
  if (fDependentsSearched) return;
  fDependents.clear();
  AcquireHandle(SERVICE_ENUMERATE_DEPENDENTS);
  const TScopeExit release([this] { ReleaseHandle(); });
  DWORD needed = 0;
  DWORD count = 0;
  // Success of the sizing call means no dependents; the list stays unsearched so
  // that the next access asks again.
  if (ServiceApi().EnumDependentServicesW(fHandle.Get(), SERVICE_STATE_ALL, nullptr, 0, &needed,
                                          &count)) {
    return;
  }
  const DWORD sizeError = ::GetLastError();
  if (sizeError != ERROR_MORE_DATA) RaiseOSError(sizeError);

  const TCallBuffer buffer = AllocateBuffer(needed);
  auto* entries = reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.get());
  if (!ServiceApi().EnumDependentServicesW(fHandle.Get(), SERVICE_STATE_ALL, entries, needed,
                                           &needed, &count)) {
    RaiseOSError(::GetLastError());
  }
  std::vector<TServiceInfo*> dependents;
  dependents.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    dependents.push_back(&fServiceManager.ServiceByName(CopyText(entries[i].lpServiceName)));
  }
  fDependents = std::move(dependents);
  fDependentsSearched = true;
}

int TServiceInfo::DependentCount() {
  SearchDependents();
  return static_cast<int>(fDependents.size());
}

TServiceInfo& TServiceInfo::Dependents(int aIndex) {
  SearchDependents();
  if (aIndex < 0 || aIndex >= static_cast<int>(fDependents.size())) {
    throw Exception("Index out of bounds");
  }
  return *fDependents[static_cast<std::size_t>(aIndex)];
}

// ---------------------------------------------------------------------------
// TServiceManager

TServiceManager::TServiceManager() = default;

TServiceManager::~TServiceManager() {
  try {
    SetActive(false);
  } catch (const Exception&) {
    // Only giving back a lock can fail here; the handle is closed regardless and
    // a destructor has no one to tell.
  }
}

void TServiceManager::SetActive(bool aValue) {
  if (aValue == Active()) return;
  if (aValue) {
    Open();
    return;
  }
  ClearServices();
  // Moved out first so that the handle closes even when unlocking raises.
  const TScHandle manager = std::move(fManager);
  UnlockDatabase();
}

void TServiceManager::Open() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (!ServiceApi().GetVersionExW(&version)) RaiseOSError(::GetLastError());
  if (version.dwPlatformId != VER_PLATFORM_WIN32_NT) {
    throw Exception("This program only works on Windows NT, 2000 or XP");
  }
  const DWORD access =
      SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | (fAllowLocking ? SC_MANAGER_LOCK : 0);
  SC_HANDLE handle = ServiceApi().OpenSCManagerW(fMachineName.c_str(), nullptr, access);
  if (!handle) RaiseOSError(::GetLastError());
  fManager.Reset(handle);
  try {
    RebuildServicesList();
  } catch (...) {
    // A manager whose opening fails stays inactive.
    ClearServices();
    fManager.Reset();
    throw;
  }
}

void TServiceManager::SetMachineName(std::wstring aValue) {
  if (Active()) throw Exception("Cannot change machine name while active");
  fMachineName = std::move(aValue);
}

void TServiceManager::SetAllowLocking(bool aValue) {
  if (Active()) throw Exception("Cannot change allow locking while active");
  fAllowLocking = aValue;
}

TServiceInfo& TServiceManager::Services(int aIndex) const {
  if (aIndex < 0 || aIndex >= ServiceCount()) throw Exception("Index out of bounds");
  return *fServices[static_cast<std::size_t>(aIndex)];
}

TServiceInfo& TServiceManager::ServiceByName(std::wstring_view aName) const {
  for (const auto& service : fServices) {
    if (SameTextAscii(service->ServiceName(), aName)) return *service;
  }
  throw Exception("Service not found");
}

void TServiceManager::RebuildServicesList() {
  if (!Active()) throw Exception("BuildServicesList only works when active");
  ClearServices();
  DWORD needed = 0;
  DWORD count = 0;
  DWORD resume = 0;
  if (ServiceApi().EnumServicesStatusW(fManager.Get(), SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0,
                                       &needed, &count, &resume)) {
    return;  // nothing to list
  }
  const DWORD sizeError = ::GetLastError();
  if (sizeError != ERROR_MORE_DATA) RaiseOSError(sizeError);

  const TCallBuffer buffer = AllocateBuffer(needed);
  auto* entries = reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.get());
  resume = 0;
  // A failure here (the list grew between the two calls, say) leaves the list
  // empty rather than raising; the next rebuild tries again.
  if (!ServiceApi().EnumServicesStatusW(fManager.Get(), SERVICE_WIN32, SERVICE_STATE_ALL, entries,
                                        needed, &needed, &count, &resume)) {
    return;
  }
  fServices.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    fServices.push_back(
        std::unique_ptr<TServiceInfo>(new TServiceInfo(*this, static_cast<int>(i), entries[i])));
  }
}

void TServiceManager::DeleteService(int /*aIndex*/) { throw Exception("Not implemented"); }

void TServiceManager::SortByDisplayName() noexcept {
  // Quicksort with the middle element as pivot (Hoare partition); equal display
  // names may change their order.
  auto sort = [this](auto&& self, int aLeft, int aRight) -> void {
    while (aLeft < aRight) {
      int i = aLeft;
      int j = aRight;
      // The pivot entry itself never moves in memory; only the owning pointers
      // in the list are swapped.
      const std::wstring& pivot =
          fServices[static_cast<std::size_t>(aLeft + (aRight - aLeft) / 2)]->fDisplayName;
      while (i <= j) {
        while (fServices[static_cast<std::size_t>(i)]->fDisplayName < pivot) ++i;
        while (fServices[static_cast<std::size_t>(j)]->fDisplayName > pivot) --j;
        if (i <= j) {
          std::swap(fServices[static_cast<std::size_t>(i)], fServices[static_cast<std::size_t>(j)]);
          ++i;
          --j;
        }
      }
      if (aLeft < j) self(self, aLeft, j);
      aLeft = i;
    }
  };
  sort(sort, 0, ServiceCount() - 1);
}

void TServiceManager::ClearServices() noexcept { fServices.clear(); }

void TServiceManager::LockDatabase() {
  if (!fAllowLocking) throw Exception("Locking of the service manager not allowed!");
  SC_LOCK lock = ServiceApi().LockServiceDatabase(fManager.Get());
  if (!lock) RaiseOSError(::GetLastError());
  fLock = lock;
}

void TServiceManager::UnlockDatabase() {
  if (!fLock) return;
  // Cleared first: a lock the system refuses to take back is not ours to retry.
  SC_LOCK lock = std::exchange(fLock, nullptr);
  if (!ServiceApi().UnlockServiceDatabase(lock)) RaiseOSError(::GetLastError());
}

}  // namespace vq
