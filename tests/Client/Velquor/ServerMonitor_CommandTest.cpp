// Tests of the monitor's commands against the real service control manager
// (Wine's under scripts/test-windows.sh), with the project's test service
// installed under the server's key name and a scripted platform for the clock,
// the questions and the file dialog.
#include <gtest/gtest.h>

#include <string>

#include "MonitorTestSupport.h"
#include "ServerMonitor_Logic.h"

namespace vq::test {
namespace {

// Leaves no server service behind, before and after each test.
class TServerMonitorCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    RemoveLeftoverTestService(kServerServiceName);  // left over from an aborted run
    fPlatform.RunLaunches = true;
    fMonitor.FormCreate();
  }
  void TearDown() override { RemoveLeftoverTestService(kServerServiceName); }

  // A periodic tick aSeconds after the clock's current time.
  void TickAfter(double aSeconds) {
    fPlatform.Clock += aSeconds * kSecond;
    fMonitor.tmrStatusTimer();
  }

  // Installs through the monitor's own command and waits for its check.
  void InstallThroughTheMonitor() {
    fPlatform.Picked = TestServicePath();
    fMonitor.btnServiceNotInstalledClick();
    TickAfter(10);
    ASSERT_EQ(fMonitor.DisplayState(), TDisplayState::dsStopped);
  }

  TFakePlatform fPlatform;
  TServerMonitor fMonitor{fPlatform};
};

// Not installed, install, start, stop, uninstall: the walk of the issue.
TEST_F(TServerMonitorCommandTest, WalksThroughEveryState) {
  TickAfter(0);
  EXPECT_EQ(fMonitor.DisplayState(), TDisplayState::dsNotInstalled);

  fPlatform.Picked = TestServicePath();
  fMonitor.btnServiceNotInstalledClick();
  EXPECT_EQ(fMonitor.DisplayState(), TDisplayState::dsChecking);
  TickAfter(9);
  EXPECT_EQ(fMonitor.DisplayState(), TDisplayState::dsChecking);
  TickAfter(1);
  EXPECT_EQ(fMonitor.DisplayState(), TDisplayState::dsStopped);
  EXPECT_EQ(fMonitor.ServiceExe(), TestServicePath());

  fPlatform.Shown.clear();
  fMonitor.btnServiceStoppedClick();
  EXPECT_EQ(fPlatform.Shown,
            (std::vector<TDisplayState>{TDisplayState::dsChecking, TDisplayState::dsRunning}));
  EXPECT_EQ(fPlatform.MessagePumps, 1);  // Checking was painted before the wait

  // The stop command reads the state afresh before it asks, and again after.
  fPlatform.Shown.clear();
  fPlatform.Answer = false;
  fMonitor.btnServiceStartedClick();
  EXPECT_EQ(fPlatform.Shown, std::vector<TDisplayState>{TDisplayState::dsRunning});
  EXPECT_EQ(fMonitor.DisplayState(), TDisplayState::dsRunning);

  fPlatform.Shown.clear();
  fPlatform.Answer = true;
  fMonitor.btnServiceStartedClick();
  EXPECT_EQ(fPlatform.Shown,
            (std::vector<TDisplayState>{TDisplayState::dsRunning, TDisplayState::dsRunning,
                                        TDisplayState::dsChecking, TDisplayState::dsStopped}));

  fMonitor.UninstallService1Click();
  EXPECT_EQ(fPlatform.Questions.back(), L"Are you sure you wish to uninstall this service?");
  EXPECT_EQ(fPlatform.Launches.back(), TestServicePath() + L"|/uninstall");
  EXPECT_EQ(fMonitor.DisplayState(), TDisplayState::dsChecking);
  TickAfter(9);  // the next check comes ten seconds after the command
  EXPECT_EQ(fMonitor.DisplayState(), TDisplayState::dsChecking);
  TickAfter(1);
  EXPECT_EQ(fMonitor.DisplayState(), TDisplayState::dsNotInstalled);
  EXPECT_EQ(fMonitor.ServiceExe(), TestServicePath());  // kept for a later command
}

// A command that finds the service already in the target state shows that state
// without waiting or asking.
TEST_F(TServerMonitorCommandTest, StopOfAStoppedServiceShowsStopped) {
  InstallThroughTheMonitor();
  fPlatform.Shown.clear();
  fMonitor.btnServiceStartedClick();
  EXPECT_EQ(fPlatform.Shown, std::vector<TDisplayState>{TDisplayState::dsStopped});
  EXPECT_TRUE(fPlatform.Questions.empty());
  EXPECT_EQ(fPlatform.MessagePumps, 0);
}

// The process the service runs in, 0 when it runs in none.
DWORD ServiceProcess(const wchar_t* aName = kServerServiceName) {
  const SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  const SC_HANDLE service = ::OpenServiceW(manager, aName, SERVICE_QUERY_STATUS);
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  ::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                         sizeof(status), &needed);
  ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  return status.dwCurrentState == SERVICE_RUNNING ? status.dwProcessId : 0;
}

// Restart: one confirmed command that stops the running server, waits, and
// starts it again in a new process.
TEST_F(TServerMonitorCommandTest, RestartStopsAndStartsTheServiceAgain) {
  InstallThroughTheMonitor();
  fMonitor.btnServiceStoppedClick();
  ASSERT_EQ(fMonitor.DisplayState(), TDisplayState::dsRunning);
  const DWORD before = ServiceProcess();
  ASSERT_NE(before, 0u);

  fPlatform.Answer = false;
  fMonitor.RestartService();
  EXPECT_EQ(ServiceProcess(), before);

  fPlatform.Answer = true;
  fPlatform.Shown.clear();
  fMonitor.RestartService();
  EXPECT_EQ(fPlatform.Questions.back(), L"Are you sure you wish to restart the service?");
  EXPECT_EQ(fMonitor.DisplayState(), TDisplayState::dsRunning);
  EXPECT_EQ(fPlatform.Shown.back(), TDisplayState::dsRunning);
  const DWORD after = ServiceProcess();
  EXPECT_NE(after, 0u);
  EXPECT_NE(after, before);
}

struct TRestartFailureCase {
  const char* Name;
  const wchar_t* Behaviour;  // switches of the test service
  const char* Message;       // what the raised error says
  DWORD EndState;            // where the service is left
};

void PrintTo(const TRestartFailureCase& aCase, std::ostream* aStream) { *aStream << aCase.Name; }

class TRestartFailureTest : public TServerMonitorCommandTest,
                            public testing::WithParamInterface<TRestartFailureCase> {};

// A restart that fails says which step failed.
TEST_P(TRestartFailureTest, NamesTheStepThatFailed) {
  const TRestartFailureCase& c = GetParam();
  const std::wstring name = L"VqT_RestartFailure";
  RemoveLeftoverTestService(name);
  ASSERT_EQ(RunProgram(TestServicePath(), L"/install /name:" + name + L" " + c.Behaviour), 0u);
  {
    TFakePlatform platform;
    TServerMonitor monitor(platform, name);
    monitor.FormCreate();
    const SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    const SC_HANDLE service =
        ::OpenServiceW(manager, name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS);
    ::StartServiceW(service, 0, nullptr);
    SERVICE_STATUS status{};
    for (int i = 0; i < 200 && ::QueryServiceStatus(service, &status) &&
                    status.dwCurrentState != SERVICE_RUNNING;
         ++i) {
      ::Sleep(50);
    }
    ASSERT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    try {
      monitor.RestartService();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    for (int i = 0;
         i < 100 && ::QueryServiceStatus(service, &status) && status.dwCurrentState != c.EndState;
         ++i) {
      ::Sleep(50);
    }
    EXPECT_EQ(status.dwCurrentState, c.EndState);
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
  }
  EXPECT_EQ(RunProgram(TestServicePath(), L"/uninstall /name:" + name), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, TRestartFailureTest,
    testing::Values(TRestartFailureCase{"StopRefused", L"/refusestop",
                                        "Stopping it failed: Service cannot be Stopped",
                                        SERVICE_RUNNING},
                    TRestartFailureCase{"StartStalls", L"/stall:1500 /waithint:200",
                                        "It stopped, but starting it again failed: Service did "
                                        "not react within timeframe given",
                                        SERVICE_RUNNING}),
    [](const testing::TestParamInfo<TRestartFailureCase>& aInfo) {
      return std::string(aInfo.param.Name);
    });

TEST_F(TServerMonitorCommandTest, ConfigureStartsCyrelleFromTheServiceFolder) {
  InstallThroughTheMonitor();
  const std::wstring marker = ModuleFolder() + L"Cyrelle.ran";
  ::DeleteFileW(marker.c_str());
  fPlatform.Shown.clear();
  fMonitor.ConfigureServer1Click();
  EXPECT_EQ(fPlatform.Launches.back(), ModuleFolder() + L"Cyrelle.exe|");
  EXPECT_NE(::GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES);
  // Only the fresh read before the command: the state stays.
  EXPECT_EQ(fPlatform.Shown, std::vector<TDisplayState>{TDisplayState::dsStopped});
}

}  // namespace
}  // namespace vq::test
