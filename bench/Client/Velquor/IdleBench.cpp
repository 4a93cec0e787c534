// Measures what a running Velquor costs while nothing happens, and whether its
// memory stays flat: the built Velquor.exe watches the project's test service,
// installed under the server's key name, for a number of minutes; once a
// minute the CPU time Velquor and the service control manager (services.exe)
// used in that minute and Velquor's memory are read.
//
//   velquor_idle_bench VELQUOR_EXE [MINUTES] [MODE]
//
// MINUTES defaults to 10. MODE is "running" (the default: the service runs all
// along), "stopped" (it is stopped all along), "flap" (it is started and
// stopped from outside every 10 seconds) or "none" (the service runs and no
// Velquor is started: what Wine costs by itself).
// Prints one row per minute and a summary; exit code 0, 1 when a step fails,
// 2 for a bad argument. Run by scripts/bench-windows.sh idle, which adds the
// wineserver's CPU time.
#include <windows.h>
// After windows.h, which they need.
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr const wchar_t* kServiceName = L"WendrixDBService";

std::wstring Folder() {
  wchar_t module[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
  const std::wstring path(module, length);
  return path.substr(0, path.rfind(L'\\') + 1);
}

DWORD Run(const std::wstring& aExe, const std::wstring& aArguments) {
  std::wstring commandLine = L"\"" + aExe + L"\" " + aArguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(aExe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
    return ~0u;
  }
  ::WaitForSingleObject(process.hProcess, 60000);
  DWORD exitCode = ~0u;
  ::GetExitCodeProcess(process.hProcess, &exitCode);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return exitCode;
}

// Starts or stops the service and waits until it got there.
bool Control(bool aStart) {
  const SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  const SC_HANDLE service =
      ::OpenServiceW(manager, kServiceName, SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP);
  bool reached = false;
  if (service) {
    SERVICE_STATUS status{};
    if (aStart) {
      ::StartServiceW(service, 0, nullptr);
    } else {
      ::ControlService(service, SERVICE_CONTROL_STOP, &status);
    }
    const DWORD want = aStart ? SERVICE_RUNNING : SERVICE_STOPPED;
    for (int i = 0; i < 400 && !reached; ++i) {
      reached = ::QueryServiceStatus(service, &status) && status.dwCurrentState == want;
      if (!reached) ::Sleep(50);
    }
    ::CloseServiceHandle(service);
  }
  if (manager) ::CloseServiceHandle(manager);
  return reached;
}

double CpuMs(HANDLE aProcess) {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(aProcess, &created, &exited, &kernel, &user)) return 0;
  auto ticks = [](const FILETIME& aTime) {
    return (static_cast<ULONGLONG>(aTime.dwHighDateTime) << 32) | aTime.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0;
}

HANDLE OpenByName(const wchar_t* aName) {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  HANDLE found = nullptr;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more && !found;
       more = ::Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, aName) == 0) {
      found =
          ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, entry.th32ProcessID);
    }
  }
  ::CloseHandle(snapshot);
  return found;
}

HWND WaitForWindow() {
  for (int i = 0; i < 400; ++i) {
    const HWND window = ::FindWindowW(L"VelquorMainForm", nullptr);
    if (window && ::IsWindowVisible(window)) return window;
    ::Sleep(50);
  }
  return nullptr;
}

}  // namespace

int wmain(int aArgc, wchar_t** aArgv) {
  if (aArgc < 2 || aArgc > 4) {
    std::fprintf(stderr,
                 "usage: velquor_idle_bench VELQUOR_EXE [MINUTES] [running|stopped|flap]\n");
    return 2;
  }
  const std::wstring velquor = aArgv[1];
  const int minutes = aArgc > 2 ? _wtoi(aArgv[2]) : 10;
  const std::wstring mode = aArgc > 3 ? aArgv[3] : L"running";
  if (minutes < 1 ||
      (mode != L"running" && mode != L"stopped" && mode != L"flap" && mode != L"none")) {
    std::fprintf(stderr, "MINUTES must be 1 or more; MODE running, stopped, flap or none\n");
    return 2;
  }
  const std::wstring testService = Folder() + L"VelquorTestService.exe";
  Run(testService, L"/uninstall");
  if (Run(testService, L"/install") != 0) {
    std::fprintf(stderr, "cannot install the test service\n");
    return 1;
  }
  if (mode != L"stopped" && !Control(true)) {
    std::fprintf(stderr, "cannot start the test service\n");
    Run(testService, L"/uninstall");
    return 1;
  }

  // Without Velquor the benchmark watches itself, which sleeps.
  std::wstring commandLine = L"\"" + velquor + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (mode == L"none") {
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(),
                      &process.hProcess, 0, FALSE, DUPLICATE_SAME_ACCESS);
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                      &process.hThread, 0, FALSE, DUPLICATE_SAME_ACCESS);
  } else if (!::CreateProcessW(velquor.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "cannot start Velquor: error %lu\n", ::GetLastError());
    Run(testService, L"/uninstall");
    return 1;
  }
  const HWND window = mode == L"none" ? nullptr : WaitForWindow();
  const HANDLE services = OpenByName(L"services.exe");
  ::Sleep(10000);  // start-up done, first check run

  std::printf("Velquor idle, service %ls, %d minutes\n", mode.c_str(), minutes);
  std::printf("%6s %16s %20s %14s %14s\n", "minute", "Velquor CPU ms", "services.exe CPU ms",
              "private kB", "working kB");
  double velquorBefore = CpuMs(process.hProcess);
  double servicesBefore = services ? CpuMs(services) : 0;
  double velquorTotal = 0;
  double servicesTotal = 0;
  std::vector<double> privateKb;
  bool running = mode != L"stopped";
  for (int minute = 1; minute <= minutes; ++minute) {
    const ULONGLONG end = ::GetTickCount64() + 60000;
    while (::GetTickCount64() < end) {
      if (mode == L"flap") {
        ::Sleep(10000);
        running = !running;
        Control(running);
      } else {
        ::Sleep(static_cast<DWORD>(end - ::GetTickCount64()));
      }
    }
    const double velquorNow = CpuMs(process.hProcess);
    const double servicesNow = services ? CpuMs(services) : 0;
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof(memory);
    ::K32GetProcessMemoryInfo(process.hProcess, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                              sizeof(memory));
    privateKb.push_back(static_cast<double>(memory.PrivateUsage) / 1024.0);
    std::printf("%6d %16.0f %20.0f %14.0f %14.0f\n", minute, velquorNow - velquorBefore,
                servicesNow - servicesBefore, privateKb.back(),
                static_cast<double>(memory.WorkingSetSize) / 1024.0);
    std::fflush(stdout);
    velquorTotal += velquorNow - velquorBefore;
    servicesTotal += servicesNow - servicesBefore;
    velquorBefore = velquorNow;
    servicesBefore = servicesNow;
  }
  std::printf(
      "mean CPU per minute: Velquor %.0f ms, services.exe %.0f ms (%.2f%% of a core "
      "together)\n",
      velquorTotal / minutes, servicesTotal / minutes,
      (velquorTotal + servicesTotal) / minutes / 600.0);
  std::printf("private memory: first minute %.0f kB, last %.0f kB, change %.1f kB per minute\n",
              privateKb.front(), privateKb.back(),
              minutes > 1 ? (privateKb.back() - privateKb.front()) / (minutes - 1) : 0.0);

  ::Sleep(5000);  // the script's own last look at the processes comes first
  if (window) ::PostMessageW(window, WM_CLOSE, 0, 0);
  if (mode != L"none" && ::WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) {
    std::printf("Velquor did not end after its window was closed\n");
    ::TerminateProcess(process.hProcess, 1);
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  if (services) ::CloseHandle(services);
  Run(testService, L"/uninstall");
  return 0;
}
