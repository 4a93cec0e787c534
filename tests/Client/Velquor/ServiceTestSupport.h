// Helpers shared by the Windows tests: putting the seam back after a test
// replaced entries, running the project's test service, telling Wine from
// Windows, and checking raised messages.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ServiceApi.h"
#include "vqSysUtils.h"

namespace vq::test {

// Saves the seam's table and restores it when the scope ends, so a replaced entry
// never outlives its test.
class TServiceApiScope {
 public:
  TServiceApiScope() : fSaved(ServiceApi()) {}
  TServiceApiScope(const TServiceApiScope&) = delete;
  TServiceApiScope& operator=(const TServiceApiScope&) = delete;
  ~TServiceApiScope() { ServiceApi() = fSaved; }

 private:
  TServiceApi fSaved;  // the table as it was
};

// The folder of the running test program, with its trailing backslash.
inline std::wstring ModuleFolder() {
  wchar_t module[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
  const std::wstring path(module, length);
  return path.substr(0, path.rfind(L'\\') + 1);
}

// The test service's executable, built next to the tests.
inline std::wstring TestServicePath() { return ModuleFolder() + L"VelquorTestService.exe"; }

// Runs aExe with aArguments, waits up to a minute and returns its exit code.
inline DWORD RunProgram(const std::wstring& aExe, const std::wstring& aArguments) {
  std::wstring commandLine = L"\"" + aExe + L"\" " + aArguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(aExe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
    ADD_FAILURE() << "cannot run the program, error " << ::GetLastError();
    return ~0u;
  }
  ::WaitForSingleObject(process.hProcess, 60000);
  DWORD exitCode = ~0u;
  ::GetExitCodeProcess(process.hProcess, &exitCode);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return exitCode;
}

// Whether the service control manager knows a service with key name aName.
inline bool ServiceKnown(const std::wstring& aName) {
  const SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return false;
  const SC_HANDLE service = ::OpenServiceW(manager, aName.c_str(), SERVICE_QUERY_STATUS);
  if (service) ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  return service != nullptr;
}

// Removes test service aName, left over from an aborted run or by the test
// itself, the way a test removes its own: through the program's /uninstall.
// Starting a program costs about a second under Wine, so it is started only
// when there is a service to remove.
inline void RemoveLeftoverTestService(const std::wstring& aName) {
  if (ServiceKnown(aName)) RunProgram(TestServicePath(), L"/uninstall /name:" + aName);
}

// True when the tests run under Wine (its ntdll exports wine_get_version).
inline bool RunningOnWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// Runs aStatement and expects it to raise exactly vq::Exception (not a subclass)
// with aMessage.
#define EXPECT_VQ_EXCEPTION(aStatement, aMessage)           \
  do {                                                      \
    try {                                                   \
      aStatement;                                           \
      ADD_FAILURE() << "no exception from " #aStatement;    \
    } catch (const ::vq::Exception& e) {                    \
      EXPECT_STREQ(e.ClassName(), "Exception") << e.what(); \
      EXPECT_EQ(e.Message(), std::string(aMessage));        \
    }                                                       \
  } while (false)

}  // namespace vq::test
