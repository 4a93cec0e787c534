// A small Win32 service that stands in for the database application server in
// the tests of the service control wrapper and of the monitor window.
//
//   VelquorTestService /install [/name:KEY] [/display:TEXT] [/depend:KEY] [/interactive]
//                      [/shared] [behaviour...]
//   VelquorTestService /uninstall [/name:KEY]
//
// /install registers a demand-start own-process service (KEY defaults to
// "WendrixDBService", shown as "Wendrix Database Application Server") whose
// command line repeats the behaviour switches after "/service"; with the default
// key and no other switches the command line is the bare executable path, as the
// real server registers itself, and the program run without arguments is that
// service. /uninstall stops the service if it runs (by the user control
// kQuitControl when it refuses stop) and deletes it. Behaviour switches, read
// when the service control manager runs the program:
//   /slow:MS       every transition takes MS milliseconds in steps that advance
//                  the check point (default 100)
//   /stall:MS      the start stays pending for MS milliseconds without progress
//   /refusestop    while running, stop is not accepted
//   /pause         pause and continue are accepted
//   /waithint:MS   the wait hint reported while pending (default 300)
// /imagepath:FORM registers the default service's path in another form the
// service control manager accepts: "bare" (the default), "quoted", "quotedargs"
// (quoted, then " /service") or "args" (unquoted, then " /service").
// The program writes nothing but its console output and the service registration.
#include <windows.h>
#include <winsvc.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace {

constexpr const wchar_t* kDefaultName = L"WendrixDBService";
constexpr const wchar_t* kDefaultDisplayName = L"Wendrix Database Application Server";
// User-defined control that ends the service whatever it accepts; lets tests clean
// up a service that refuses stop.
constexpr DWORD kQuitControl = 200;
constexpr DWORD kStepMs = 50;

struct TOptions {
  std::wstring Name = kDefaultName;
  std::wstring DisplayName;
  std::wstring Depend;
  bool Interactive = false;
  bool Shared = false;
  std::wstring ImagePath;  // form of the registered path; empty: the usual one
  DWORD SlowMs = 100;
  DWORD StallMs = 0;
  bool RefuseStop = false;
  bool Pause = false;
  DWORD WaitHintMs = 300;
  std::wstring Behaviour;  // the behaviour switches as given, for the service command line
};

TOptions gOptions;
SERVICE_STATUS_HANDLE gStatusHandle = nullptr;
SERVICE_STATUS gStatus{};
std::mutex gStatusMutex;  // guards gStatus: the handler and the service thread report
std::mutex gMutex;        // guards gControls
std::condition_variable gControlArrived;
std::deque<DWORD> gControls;  // controls the handler passed on, oldest first

bool TakeValue(std::wstring_view aArg, std::wstring_view aSwitch, std::wstring& aValue) {
  if (aArg.substr(0, aSwitch.size()) != aSwitch) return false;
  aValue = aArg.substr(aSwitch.size());
  return true;
}

bool ParseArgs(int aArgc, wchar_t** aArgv, TOptions& aOptions) {
  for (int i = 1; i < aArgc; ++i) {
    const std::wstring_view arg = aArgv[i];
    std::wstring value;
    bool behaviour = true;
    if (arg == L"/install" || arg == L"/uninstall" || arg == L"/service") {
      continue;
    } else if (TakeValue(arg, L"/name:", value)) {
      aOptions.Name = value;
      behaviour = false;
    } else if (TakeValue(arg, L"/display:", value)) {
      aOptions.DisplayName = value;
      behaviour = false;
    } else if (TakeValue(arg, L"/depend:", value)) {
      aOptions.Depend = value;
      behaviour = false;
    } else if (arg == L"/interactive") {
      aOptions.Interactive = true;
      behaviour = false;
    } else if (arg == L"/shared") {
      aOptions.Shared = true;
      behaviour = false;
    } else if (TakeValue(arg, L"/imagepath:", value)) {
      aOptions.ImagePath = value;
      behaviour = false;
    } else if (TakeValue(arg, L"/slow:", value)) {
      aOptions.SlowMs = static_cast<DWORD>(std::stoul(value));
    } else if (TakeValue(arg, L"/stall:", value)) {
      aOptions.StallMs = static_cast<DWORD>(std::stoul(value));
    } else if (TakeValue(arg, L"/waithint:", value)) {
      aOptions.WaitHintMs = static_cast<DWORD>(std::stoul(value));
    } else if (arg == L"/refusestop") {
      aOptions.RefuseStop = true;
    } else if (arg == L"/pause") {
      aOptions.Pause = true;
    } else {
      std::fwprintf(stderr, L"unknown switch %ls\n", aArgv[i]);
      return false;
    }
    if (behaviour) {
      aOptions.Behaviour += L' ';
      aOptions.Behaviour += arg;
    }
  }
  return true;
}

int Fail(const wchar_t* aWhat) {
  const DWORD error = ::GetLastError();
  std::fwprintf(stderr, L"%ls failed: error %lu\n", aWhat, static_cast<unsigned long>(error));
  return 2;
}

// --- running as a service -------------------------------------------------

DWORD AcceptedWhileSteady() {
  DWORD accepted = gOptions.RefuseStop ? 0 : SERVICE_ACCEPT_STOP;
  if (gOptions.Pause) accepted |= SERVICE_ACCEPT_PAUSE_CONTINUE;
  return accepted;
}

void Report(DWORD aState, DWORD aCheckPoint) {
  const std::lock_guard lock(gStatusMutex);
  const bool pending =
      aState != SERVICE_RUNNING && aState != SERVICE_STOPPED && aState != SERVICE_PAUSED;
  gStatus.dwServiceType = gOptions.Shared ? SERVICE_WIN32_SHARE_PROCESS : SERVICE_WIN32_OWN_PROCESS;
  gStatus.dwCurrentState = aState;
  gStatus.dwControlsAccepted = pending || aState == SERVICE_STOPPED ? 0 : AcceptedWhileSteady();
  gStatus.dwWin32ExitCode = NO_ERROR;
  gStatus.dwServiceSpecificExitCode = 0;
  gStatus.dwCheckPoint = pending ? aCheckPoint : 0;
  gStatus.dwWaitHint = pending ? gOptions.WaitHintMs : 0;
  ::SetServiceStatus(gStatusHandle, &gStatus);
}

// Reports aPending with an advancing check point for the configured time, then
// aFinal.
DWORD CurrentState(DWORD* aCheckPoint = nullptr) {
  const std::lock_guard lock(gStatusMutex);
  if (aCheckPoint) *aCheckPoint = gStatus.dwCheckPoint;
  return gStatus.dwCurrentState;
}

void Transition(DWORD aPending, DWORD aFinal) {
  DWORD checkPoint = 0;
  checkPoint = CurrentState(&checkPoint) == aPending ? checkPoint + 1 : 1;
  Report(aPending, checkPoint);
  for (DWORD spent = 0; spent < gOptions.SlowMs; spent += kStepMs) {
    ::Sleep(kStepMs);
    Report(aPending, ++checkPoint);
  }
  Report(aFinal, 0);
}

DWORD WINAPI Handler(DWORD aControl, DWORD, void*, void*) {
  switch (aControl) {
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case kQuitControl: {
      const DWORD state = CurrentState();
      const bool steady = state == SERVICE_RUNNING || state == SERVICE_PAUSED;
      // Report the pending state before returning, so that whoever sent the
      // control never sees the old steady state (whose wait hint is 0).
      if (aControl == SERVICE_CONTROL_STOP) {
        if (!steady) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        Report(SERVICE_STOP_PENDING, 1);
      } else if (aControl == SERVICE_CONTROL_PAUSE) {
        if (state != SERVICE_RUNNING) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        Report(SERVICE_PAUSE_PENDING, 1);
      } else if (aControl == SERVICE_CONTROL_CONTINUE) {
        if (state != SERVICE_PAUSED) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        Report(SERVICE_CONTINUE_PENDING, 1);
      }
      const std::lock_guard lock(gMutex);
      gControls.push_back(aControl);
      gControlArrived.notify_one();
      return NO_ERROR;
    }
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

DWORD NextControl() {
  std::unique_lock lock(gMutex);
  gControlArrived.wait(lock, [] { return !gControls.empty(); });
  const DWORD control = gControls.front();
  gControls.pop_front();
  return control;
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  gStatusHandle = ::RegisterServiceCtrlHandlerExW(gOptions.Name.c_str(), Handler, nullptr);
  if (!gStatusHandle) return;
  if (gOptions.StallMs != 0) {
    Report(SERVICE_START_PENDING, 1);
    ::Sleep(gOptions.StallMs);
  }
  Transition(SERVICE_START_PENDING, SERVICE_RUNNING);
  for (;;) {
    switch (NextControl()) {
      case SERVICE_CONTROL_STOP:
        Transition(SERVICE_STOP_PENDING, SERVICE_STOPPED);
        return;
      case kQuitControl:
        Report(SERVICE_STOPPED, 0);
        return;
      case SERVICE_CONTROL_PAUSE:
        Transition(SERVICE_PAUSE_PENDING, SERVICE_PAUSED);
        break;
      case SERVICE_CONTROL_CONTINUE:
        Transition(SERVICE_CONTINUE_PENDING, SERVICE_RUNNING);
        break;
      default:
        break;
    }
  }
}

int RunService() {
  SERVICE_TABLE_ENTRYW table[] = {{gOptions.Name.data(), ServiceMain}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) return Fail(L"StartServiceCtrlDispatcherW");
  return 0;
}

// --- installing and removing ----------------------------------------------

int Install() {
  wchar_t module[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return Fail(L"GetModuleFileNameW");
  std::wstring commandLine;
  if (gOptions.Name == kDefaultName && gOptions.Behaviour.empty() && !gOptions.Shared) {
    // Registered as the server registers itself: the bare path, no quotes, no
    // arguments. The monitor runs this path with "/uninstall" and looks for its
    // configuration program in the same folder.
    commandLine = module;
  } else {
    commandLine = L"\"";
    commandLine += module;
    commandLine += L"\" /service /name:";
    commandLine += gOptions.Name;
    commandLine += gOptions.Behaviour;
    if (gOptions.Shared) commandLine += L" /shared";
  }
  if (gOptions.ImagePath == L"quoted") {
    commandLine = L"\"" + std::wstring(module) + L"\"";
  } else if (gOptions.ImagePath == L"quotedargs") {
    commandLine = L"\"" + std::wstring(module) + L"\" /service";
  } else if (gOptions.ImagePath == L"args") {
    commandLine = std::wstring(module) + L" /service";
  }

  std::wstring display = gOptions.DisplayName;
  if (display.empty()) {
    display = kDefaultDisplayName;
    if (gOptions.Name != kDefaultName) display += L" (" + gOptions.Name + L")";
  }
  // The account is named although null means the same, so that the configuration
  // reads back the same on every service control manager.
  // Dependencies: a list of names, each closed by a null, ended by one more null.
  std::wstring dependencies = gOptions.Depend;
  if (!dependencies.empty()) dependencies += L'\0';
  dependencies += L'\0';

  DWORD type = gOptions.Shared ? SERVICE_WIN32_SHARE_PROCESS : SERVICE_WIN32_OWN_PROCESS;
  if (gOptions.Interactive) type |= SERVICE_INTERACTIVE_PROCESS;

  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  if (!manager) return Fail(L"OpenSCManagerW");
  SC_HANDLE service =
      ::CreateServiceW(manager, gOptions.Name.c_str(), display.c_str(), SERVICE_ALL_ACCESS, type,
                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr,
                       nullptr, dependencies.c_str(), L"LocalSystem", nullptr);
  const int result = service ? 0 : Fail(L"CreateServiceW");
  if (service) ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  return result;
}

bool WaitWhile(SC_HANDLE aService, DWORD aState, SERVICE_STATUS& aStatus) {
  for (int i = 0; i < 200 && aStatus.dwCurrentState == aState; ++i) {
    ::Sleep(50);
    if (!::QueryServiceStatus(aService, &aStatus)) return false;
  }
  return true;
}

int Uninstall() {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return Fail(L"OpenSCManagerW");
  SC_HANDLE service =
      ::OpenServiceW(manager, gOptions.Name.c_str(),
                     SERVICE_QUERY_STATUS | SERVICE_STOP | SERVICE_USER_DEFINED_CONTROL | DELETE);
  if (!service) {
    const int result = Fail(L"OpenServiceW");
    ::CloseServiceHandle(manager);
    return result;
  }
  SERVICE_STATUS status{};
  if (::QueryServiceStatus(service, &status)) {
    // A start in progress must finish before the service takes controls.
    WaitWhile(service, SERVICE_START_PENDING, status);
    WaitWhile(service, SERVICE_CONTINUE_PENDING, status);
    WaitWhile(service, SERVICE_PAUSE_PENDING, status);
    if (status.dwCurrentState != SERVICE_STOPPED && status.dwCurrentState != SERVICE_STOP_PENDING) {
      const DWORD control =
          (status.dwControlsAccepted & SERVICE_ACCEPT_STOP) ? SERVICE_CONTROL_STOP : kQuitControl;
      ::ControlService(service, control, &status);
    }
    WaitWhile(service, SERVICE_RUNNING, status);
    WaitWhile(service, SERVICE_PAUSED, status);
    WaitWhile(service, SERVICE_STOP_PENDING, status);
  }
  const int result = ::DeleteService(service) ? 0 : Fail(L"DeleteService");
  ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  return result;
}

}  // namespace

int wmain(int aArgc, wchar_t** aArgv) {
  // The bare registered path: the service with the default name and behaviour.
  if (aArgc == 1) return RunService();
  if (!ParseArgs(aArgc, aArgv, gOptions)) {
    std::fwprintf(stderr, L"usage: VelquorTestService /install|/uninstall [/name:KEY] ...\n");
    return 1;
  }
  const std::wstring_view command = aArgv[1];
  if (command == L"/install") return Install();
  if (command == L"/uninstall") return Uninstall();
  if (command == L"/service") return RunService();
  std::fwprintf(stderr, L"unknown command %ls\n", aArgv[1]);
  return 1;
}
