// The server monitor's behaviour; see ServerMonitor_Logic.h.
#include "ServerMonitor_Logic.h"

#include <windows.h>

#include <cmath>
#include <cwctype>
#include <utility>

#include "vqSysUtils.h"

namespace vq {
namespace {

constexpr double kMsPerDay = 86400000.0;
// After install or uninstall the next periodic check comes this much earlier
// than two minutes after "now": about ten seconds later.
constexpr double kRescheduleMs = 110000.0;

// Sets the manager inactive when the command ends, however it ends; a failure
// while closing must not hide the command's own exception.
class TInactiveOnExit {
 public:
  explicit TInactiveOnExit(TServiceManager& aManager) : fManager(aManager) {}
  TInactiveOnExit(const TInactiveOnExit&) = delete;
  TInactiveOnExit& operator=(const TInactiveOnExit&) = delete;
  ~TInactiveOnExit() {
    try {
      fManager.SetActive(false);
    } catch (...) {
    }
  }

 private:
  TServiceManager& fManager;  // borrowed
};

}  // namespace

long long WholeMinutesBetween(double aNow, double aThen) noexcept {
  const long long ms = std::llround(std::fabs(aNow - aThen) * kMsPerDay);
  return ms / 60000;
}

TServerMonitor::TServerMonitor(IMonitorPlatform& aPlatform, std::wstring aServiceName)
    : fPlatform(aPlatform), fServiceName(std::move(aServiceName)) {}

void TServerMonitor::Show(TDisplayState aState) {
  fDisplayState = aState;
  fPlatform.ShowState(aState);
}

void TServerMonitor::FormCreate() {
  Show(TDisplayState::dsChecking);
  fLastCheck = 0;
  fPlatform.SetStatusTimer(true);
}

void TServerMonitor::tmrStatusTimer() {
  fPlatform.SetStatusTimer(false);
  struct TTimerOnAgain {
    IMonitorPlatform& Platform;
    ~TTimerOnAgain() { Platform.SetStatusTimer(true); }
  } timerOnAgain{fPlatform};
  fLastOutsideChange = TOutsideChange::ocNone;
  const double now = fPlatform.Now();
  if (WholeMinutesBetween(now, fLastCheck) >= 2) {
    // Set first: a failing check is tried again in two minutes, not at the
    // next tick a second later.
    fLastCheck = now;
    GatedCheck(false);
  }
}

void TServerMonitor::CheckOnNotice() { GatedCheck(false); }

void TServerMonitor::CheckNow() { GatedCheck(true); }

void TServerMonitor::GatedCheck(bool aAlways) {
  try {
    CheckServiceStatus();
  } catch (const std::exception&) {
    const bool raisedBefore = fFailureRaised;
    fFailureRaised = true;
    if (raisedBefore && !aAlways) return;
    throw;
  }
  fFailureRaised = false;
}

TServiceInfo* TServerMonitor::FindService(TServiceManager& aManager) {
  // Opening, listing and looking up are guarded together: whatever fails there
  // means the monitor cannot reach the service, which it shows as not installed.
  try {
    aManager.SetActive(true);
    return &aManager.ServiceByName(fServiceName);
  } catch (const std::exception&) {
    Show(TDisplayState::dsNotInstalled);
    return nullptr;
  }
}

void TServerMonitor::CheckServiceStatus() {
  const TDisplayState before = fDisplayState;
  fLastOutsideChange = TOutsideChange::ocNone;
  const std::unique_ptr<TServiceManager> manager = fPlatform.NewServiceManager();
  const TInactiveOnExit inactive(*manager);
  TServiceInfo* service = FindService(*manager);
  TServiceState state = ssStopped;
  if (service) {
    state = service->State();
    Show(state == ssRunning ? TDisplayState::dsRunning : TDisplayState::dsStopped);
  }
  // A change that ends a start or stop of our own is not an outside change; a
  // service still on its way keeps that start or stop awaited.
  const bool pending = service && (state == ssStartPending || state == ssStopPending ||
                                   state == ssContinuePending || state == ssPausePending);
  bool own = false;
  if (!pending) {
    own = fAwaited == fDisplayState;
    fAwaited.reset();
  }
  if (!own && before == TDisplayState::dsRunning && fDisplayState == TDisplayState::dsStopped) {
    fLastOutsideChange = TOutsideChange::ocStopped;
  } else if (!own && before == TDisplayState::dsStopped &&
             fDisplayState == TDisplayState::dsRunning) {
    fLastOutsideChange = TOutsideChange::ocStarted;
  }
  if (service) fServiceExe = service->BinaryPath();
}

TDisplayState TServerMonitor::Fresh() {
  CheckServiceStatus();
  return fDisplayState;
}

bool TServerMonitor::ConfirmOnFreshState(TDisplayState& aState,
                                         std::wstring (*aQuestion)(TDisplayState),
                                         bool (*aAllowed)(TDisplayState)) {
  // Bounded: a service that keeps changing while the user answers is left
  // alone rather than asked about forever.
  for (int asked = 0; asked < 3; ++asked) {
    if (!aAllowed(aState)) return false;
    if (!fPlatform.Confirm(aQuestion(aState))) return false;
    const TDisplayState now = Fresh();
    if (now == aState) return true;
    aState = now;
  }
  return false;
}

namespace {

bool IsRunning(TDisplayState aState) { return aState == TDisplayState::dsRunning; }
bool IsInstalled(TDisplayState aState) { return aState != TDisplayState::dsNotInstalled; }

std::wstring StopQuestion(TDisplayState) { return L"Are you sure you wish to stop the service?"; }
std::wstring RestartQuestion(TDisplayState) {
  return L"Are you sure you wish to restart the service?";
}
std::wstring UninstallQuestion(TDisplayState aState) {
  if (aState == TDisplayState::dsRunning) {
    return L"The service is running: uninstalling stops it first. Are you sure you wish to "
           L"uninstall this service?";
  }
  return L"Are you sure you wish to uninstall this service?";
}

bool Exists(const std::wstring& aFile) {
  const DWORD attributes = ::GetFileAttributesW(aFile.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring Quoted(const std::wstring& aText) { return L"\"" + aText + L"\""; }

}  // namespace

std::wstring ExecutableOfImagePath(const std::wstring& aImagePath) {
  std::size_t begin = 0;
  while (begin < aImagePath.size() && aImagePath[begin] == L' ') ++begin;
  const std::wstring path = aImagePath.substr(begin);
  if (!path.empty() && path.front() == L'"') {
    const std::size_t close = path.find(L'"', 1);
    return path.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
  }
  // Unquoted: the words up to each space in turn, as CreateProcess tries them.
  for (std::size_t end = path.find(L' '); end != std::wstring::npos;
       end = path.find(L' ', end + 1)) {
    const std::wstring candidate = path.substr(0, end);
    if (Exists(candidate)) return candidate;
    const std::size_t slash = candidate.find_last_of(L"\\/");
    const std::size_t dot = candidate.rfind(L'.');
    if ((dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) &&
        Exists(candidate + L".exe")) {
      return candidate + L".exe";
    }
  }
  if (Exists(path)) return path;
  // Nothing there: name the file the path most likely means.
  std::wstring lower = path;
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  for (std::size_t at = lower.find(L".exe"); at != std::wstring::npos;
       at = lower.find(L".exe", at + 1)) {
    const std::size_t end = at + 4;
    if (end == lower.size() || lower[end] == L' ') return path.substr(0, end);
  }
  return path;
}

void TServerMonitor::StartOrStop(bool aStop) {
  {
    const std::unique_ptr<TServiceManager> manager = fPlatform.NewServiceManager();
    const TInactiveOnExit inactive(*manager);
    TServiceInfo* service = FindService(*manager);
    if (!service) return;
    const TServiceState from = aStop ? ssRunning : ssStopped;
    if (service->State() == from) {
      Show(TDisplayState::dsChecking);
      // The wait below blocks this thread; paint Checking first.
      fPlatform.ProcessPendingMessages();
      fAwaited = aStop ? TDisplayState::dsStopped : TDisplayState::dsRunning;
      if (aStop) {
        service->ServiceStop(true);
      } else {
        try {
          service->ServiceStart(true);
        } catch (const EOSError& e) {
          if (e.ErrorCode() != ERROR_FILE_NOT_FOUND && e.ErrorCode() != ERROR_PATH_NOT_FOUND) {
            throw;
          }
          // "File not found." alone does not say which file.
          throw Exception("The server executable " +
                          WideToUtf8(Quoted(ExecutableOfImagePath(service->BinaryPath()))) +
                          " is missing. " + ErrorText(e));
        }
      }
    } else {
      Show(aStop ? TDisplayState::dsStopped : TDisplayState::dsRunning);
    }
  }
  CheckServiceStatus();
}

void TServerMonitor::btnServiceStartedClick() {
  TDisplayState state = Fresh();
  if (!ConfirmOnFreshState(state, &StopQuestion, &IsRunning)) return;
  StartOrStop(true);
}

void TServerMonitor::btnServiceStoppedClick() { StartOrStop(false); }

void TServerMonitor::RestartService() {
  TDisplayState state = Fresh();
  if (!ConfirmOnFreshState(state, &RestartQuestion, &IsRunning)) return;
  {
    const std::unique_ptr<TServiceManager> manager = fPlatform.NewServiceManager();
    const TInactiveOnExit inactive(*manager);
    TServiceInfo* service = FindService(*manager);
    if (!service) return;
    if (service->State() == ssRunning) {
      Show(TDisplayState::dsChecking);
      fPlatform.ProcessPendingMessages();
      fAwaited = TDisplayState::dsRunning;
      try {
        service->ServiceStop(true);
      } catch (const std::exception& e) {
        throw Exception("Stopping it failed: " + ErrorText(e));
      }
      try {
        service->ServiceStart(true);
      } catch (const std::exception& e) {
        throw Exception("It stopped, but starting it again failed: " + ErrorText(e));
      }
    }
  }
  CheckServiceStatus();
}

void TServerMonitor::RunAndReschedule(const std::wstring& aFile, const std::wstring& aParameters) {
  fPlatform.ShellRunAs(aFile, aParameters);
  fLastCheck = fPlatform.Now() - kRescheduleMs / kMsPerDay;
  Show(TDisplayState::dsChecking);
}

void TServerMonitor::btnServiceNotInstalledClick() {
  if (IsInstalled(Fresh())) return;  // installed meanwhile: its state is shown
  const std::optional<std::wstring> file = fPlatform.PickServerExecutable();
  if (!file) return;
  if (IsInstalled(Fresh())) return;
  RunAndReschedule(*file, L"/install");
}

void TServerMonitor::UninstallService1Click() {
  TDisplayState state = Fresh();
  if (!ConfirmOnFreshState(state, &UninstallQuestion, &IsInstalled)) return;
  const std::wstring exe = ExecutableOfImagePath(fServiceExe);
  if (!Exists(exe)) {
    throw Exception("Its server executable " + WideToUtf8(Quoted(exe)) + " is missing.");
  }
  RunAndReschedule(exe, L"/uninstall");
}

void TServerMonitor::ConfigureServer1Click() {
  if (!IsInstalled(Fresh())) return;
  const std::wstring exe = ExecutableOfImagePath(fServiceExe);
  const std::size_t delimiter = exe.find_last_of(L"\\/:");
  const std::wstring folder =
      delimiter == std::wstring::npos ? std::wstring() : exe.substr(0, delimiter + 1);
  const std::wstring program = folder + L"Cyrelle.exe";
  if (!Exists(program)) {
    throw Exception("Its configuration program " + WideToUtf8(Quoted(program)) + " is missing.");
  }
  fPlatform.ShellRunAs(program, L"");
}

}  // namespace vq
