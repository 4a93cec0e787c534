// Times one status check of the server monitor against a real service control
// manager (Wine's, when run by scripts/bench-windows.sh): create a service manager,
// open it and build the list, look the service up by key name, read its state and
// binary path, free the manager.
//
//   velquor_status_bench [CHECKS]        CHECKS defaults to 200
//
// The project's test service, found next to this program, is installed under a key
// name of its own for the run and removed again on every way out, Ctrl+C included.
// Prints one table in microseconds per check; exit code 0, 1 when a step fails, 2
// for a bad argument.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cwchar>
#include <exception>
#include <iomanip>
#include <iostream>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "ServiceManager.h"
#include "vqSysUtils.h"

namespace {

constexpr std::wstring_view kBenchServiceName = L"VelquorBenchService";
constexpr int kDefaultChecks = 200;
// Checks run before timing starts: the first one also connects to the manager
// process, which the monitor pays once per session, not per check.
constexpr int kWarmUpChecks = 5;

std::atomic<bool> gInterrupted{false};

// Ctrl+C and Ctrl+Break end the timing loop instead of the process, so that the
// service is still removed.
BOOL WINAPI OnConsoleControl(DWORD aEvent) {
  if (aEvent != CTRL_C_EVENT && aEvent != CTRL_BREAK_EVENT) return FALSE;
  gInterrupted = true;
  return TRUE;
}

std::wstring TestServicePath() {
  wchar_t module[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
  if (length == 0 || length == MAX_PATH) vq::RaiseOSError(::GetLastError());
  const std::wstring path(module, length);
  return path.substr(0, path.rfind(L'\\') + 1) + L"VelquorTestService.exe";
}

// Runs the test service program with aArguments and returns its exit code. Raises
// EOSError when the program cannot be started.
DWORD RunTestService(const std::wstring& aArguments) {
  const std::wstring exe = TestServicePath();
  std::wstring commandLine = L"\"" + exe + L"\" " + aArguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
    vq::RaiseOSError(::GetLastError());
  }
  ::WaitForSingleObject(process.hProcess, 60000);
  DWORD exitCode = ~0u;
  ::GetExitCodeProcess(process.hProcess, &exitCode);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return exitCode;
}

// The test service installed under one key name for the lifetime of the object.
// Not copyable; the destructor removes the service and reports, never raises, a
// failure to do so.
class TInstalledService {
 public:
  // Installs the service; raises Exception when the installer fails, also after
  // removing a leftover of an aborted run, and EOSError when it cannot be started.
  explicit TInstalledService(std::wstring_view aName) : fName(aName) {
    const std::wstring arguments = L"/install /name:" + fName;
    if (RunTestService(arguments) == 0) return;
    RunTestService(L"/uninstall /name:" + fName);
    if (RunTestService(arguments) != 0) {
      throw vq::Exception("Cannot install the test service " + vq::WideToUtf8(fName));
    }
  }
  TInstalledService(const TInstalledService&) = delete;
  TInstalledService& operator=(const TInstalledService&) = delete;
  ~TInstalledService() {
    try {
      if (RunTestService(L"/uninstall /name:" + fName) == 0) return;
    } catch (const vq::Exception&) {
      // Reported below like a failing uninstaller.
    }
    std::cerr << "warning: the test service " << vq::WideToUtf8(fName) << " was not removed\n";
  }

  const std::wstring& Name() const noexcept { return fName; }

 private:
  std::wstring fName;  // key name
};

// What one check read, so that it cannot be skipped and can be shown once.
struct TCheckResult {
  vq::TServiceState State;
  std::size_t BinaryPathLength;
  int ServiceCount;
};

// One status check as the monitor window makes it. Raises what the wrapper raises.
TCheckResult StatusCheck(std::wstring_view aName) {
  const auto manager = std::make_unique<vq::TServiceManager>();
  manager->SetActive(true);
  vq::TServiceInfo& service = manager->ServiceByName(aName);
  const vq::TServiceState state = service.State();
  return {state, service.BinaryPath().size(), manager->ServiceCount()};
}

const char* StateName(vq::TServiceState aState) {
  switch (aState) {
    case vq::ssStopped:
      return "stopped";
    case vq::ssRunning:
      return "running";
    case vq::ssPaused:
      return "paused";
    default:
      return "pending";
  }
}

int Run(int aChecks) {
  const TInstalledService service(kBenchServiceName);

  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  const double microsecondsPerTick = 1e6 / static_cast<double>(frequency.QuadPart);

  TCheckResult last{};
  for (int i = 0; i < kWarmUpChecks && !gInterrupted; ++i) last = StatusCheck(service.Name());

  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(aChecks));
  for (int i = 0; i < aChecks && !gInterrupted; ++i) {
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    ::QueryPerformanceCounter(&start);
    last = StatusCheck(service.Name());
    ::QueryPerformanceCounter(&end);
    times.push_back(static_cast<double>(end.QuadPart - start.QuadPart) * microsecondsPerTick);
  }
  if (times.empty()) {
    std::cerr << "interrupted before the first timed check\n";
    return 1;
  }

  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  const double mean = std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(n);

  std::cout << "Status check of " << vq::WideToUtf8(service.Name()) << ": " << last.ServiceCount
            << " services listed, state " << StateName(last.State) << ", binary path "
            << last.BinaryPathLength << " characters; " << kWarmUpChecks
            << " warm-up checks not timed" << (gInterrupted ? "; interrupted" : "") << "\n";
  std::cout << std::fixed << std::setprecision(1);
  std::cout << std::setw(8) << "checks" << std::setw(12) << "min us" << std::setw(12) << "median us"
            << std::setw(12) << "mean us" << std::setw(12) << "max us"
            << "\n";
  std::cout << std::setw(8) << n << std::setw(12) << times.front() << std::setw(12) << median
            << std::setw(12) << mean << std::setw(12) << times.back() << "\n";
  return 0;
}

}  // namespace

int wmain(int aArgc, wchar_t** aArgv) {
  int checks = kDefaultChecks;
  if (aArgc > 2) {
    std::cerr << "usage: velquor_status_bench [CHECKS]\n";
    return 2;
  }
  if (aArgc == 2) {
    wchar_t* end = nullptr;
    const long value = std::wcstol(aArgv[1], &end, 10);
    if (*end != L'\0' || value < 1 || value > 1000000) {
      std::cerr << "CHECKS must be a number from 1 to 1000000\n";
      return 2;
    }
    checks = static_cast<int>(value);
  }
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  try {
    return Run(checks);
  } catch (const vq::Exception& e) {
    std::cerr << e.ClassName() << ": " << e.Message() << "\n";
    return 1;
  } catch (const std::exception& e) {
    // Caught so that the stack unwinds and the service is removed.
    std::cerr << e.what() << "\n";
    return 1;
  }
}
