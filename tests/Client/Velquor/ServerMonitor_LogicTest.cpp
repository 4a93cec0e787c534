// Tests of the monitor's timing rules and command steps against a scripted
// platform with a settable clock; the service control manager is made
// unreachable through the service seam, so nothing here touches a real service.
#include <gtest/gtest.h>

#include <string>

#include "MonitorTestSupport.h"
#include "ServerMonitor_Logic.h"
#include "ServiceTestSupport.h"

namespace vq::test {
namespace {

// The monitor over a fake platform, with the manager refusing to open, so that
// every status check ends in Not installed without a real service.
class TServerMonitorTest : public testing::Test {
 protected:
  void SetUp() override {
    ServiceApi().OpenSCManagerW = [](LPCWSTR, LPCWSTR, DWORD) -> SC_HANDLE {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    };
  }

  TServiceApiScope fApiScope;  // puts the seam back
  TFakePlatform fPlatform;
  TServerMonitor fMonitor{fPlatform};
};

TEST_F(TServerMonitorTest, CreateShowsCheckingAndTheFirstTickChecksAtOnce) {
  fMonitor.FormCreate();
  EXPECT_EQ(fMonitor.DisplayState(), TDisplayState::dsChecking);
  EXPECT_TRUE(fPlatform.TimerOn);
  EXPECT_EQ(fMonitor.LastCheck(), 0.0);

  fMonitor.tmrStatusTimer();
  EXPECT_EQ(fPlatform.ManagersCreated, 1);
  // An unreachable manager shows as not installed.
  EXPECT_EQ(fMonitor.DisplayState(), TDisplayState::dsNotInstalled);
  EXPECT_EQ(fMonitor.LastCheck(), fPlatform.Clock);
  EXPECT_TRUE(fPlatform.TimerOn);
}

struct TTickCase {
  const char* Name;
  double SecondsAfterLastCheck;  // when the tick comes
  bool Checks;                   // whether it runs a status check
};

void PrintTo(const TTickCase& aCase, std::ostream* aStream) { *aStream << aCase.Name; }

class TServerMonitorTickTest : public TServerMonitorTest,
                               public testing::WithParamInterface<TTickCase> {};

// Only two whole minutes since the last periodic check start a new one, in
// either direction of a clock change.
TEST_P(TServerMonitorTickTest, ChecksOnlyAfterTwoWholeMinutes) {
  fMonitor.FormCreate();
  fMonitor.tmrStatusTimer();
  const double last = fMonitor.LastCheck();
  fPlatform.ManagersCreated = 0;

  fPlatform.Clock = last + GetParam().SecondsAfterLastCheck * kSecond;
  fMonitor.tmrStatusTimer();
  EXPECT_EQ(fPlatform.ManagersCreated, GetParam().Checks ? 1 : 0);
  EXPECT_EQ(fMonitor.LastCheck(), GetParam().Checks ? fPlatform.Clock : last);
  EXPECT_TRUE(fPlatform.TimerOn);
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, TServerMonitorTickTest,
    testing::Values(TTickCase{"OneSecond", 1, false}, TTickCase{"OneMinute59", 119, false},
                    TTickCase{"OneMinute59AndAHalf", 119.5, false},
                    TTickCase{"TwoMinutes", 120, true}, TTickCase{"TenMinutes", 600, true},
                    TTickCase{"ClockBackOneMinute", -60, false},
                    TTickCase{"ClockBackTwoMinutes", -120, true}),
    [](const testing::TestParamInfo<TTickCase>& aInfo) { return std::string(aInfo.param.Name); });

// Any exception while listing or looking up counts as "cannot reach the service".
TEST_F(TServerMonitorTest, LookupThatRaisesShowsNotInstalled) {
  ServiceApi().OpenSCManagerW = Win32ServiceApi().OpenSCManagerW;
  ServiceApi().EnumServicesStatusW = [](SC_HANDLE, DWORD, DWORD, LPENUM_SERVICE_STATUSW, DWORD,
                                        LPDWORD, LPDWORD,
                                        LPDWORD) -> BOOL { throw Exception("scripted failure"); };
  fMonitor.FormCreate();
  EXPECT_NO_THROW(fMonitor.tmrStatusTimer());  // a lookup failure is Not installed
  EXPECT_EQ(fMonitor.DisplayState(), TDisplayState::dsNotInstalled);
  EXPECT_TRUE(fPlatform.TimerOn);
}

struct TRescheduleCase {
  const char* Name;
  void (TServerMonitor::*Command)();
  const wchar_t* Launch;  // expected "file|parameters"
  bool Asks;              // asks a confirmation first
};

void PrintTo(const TRescheduleCase& aCase, std::ostream* aStream) { *aStream << aCase.Name; }

class TServerMonitorRescheduleTest : public TServerMonitorTest,
                                     public testing::WithParamInterface<TRescheduleCase> {};

// After install or uninstall the next check comes ten seconds later, whatever the
// time of the last one.
TEST_P(TServerMonitorRescheduleTest, NextCheckComesTenSecondsLater) {
  fPlatform.Picked = L"C:\\srv\\brandor.exe";
  fMonitor.FormCreate();
  fMonitor.tmrStatusTimer();
  fPlatform.ManagersCreated = 0;
  fPlatform.Clock += 30 * kSecond;

  (fMonitor.*GetParam().Command)();
  EXPECT_EQ(fMonitor.DisplayState(), TDisplayState::dsChecking);
  ASSERT_EQ(fPlatform.Launches.size(), 1u);
  EXPECT_EQ(fPlatform.Launches[0], GetParam().Launch);
  EXPECT_EQ(fPlatform.Questions.size(), GetParam().Asks ? 1u : 0u);
  fPlatform.ManagersCreated = 0;  // the command's own fresh reads

  const double commandTime = fPlatform.Clock;
  fPlatform.Clock = commandTime + 9 * kSecond;
  fMonitor.tmrStatusTimer();
  EXPECT_EQ(fPlatform.ManagersCreated, 0);
  fPlatform.Clock = commandTime + 10 * kSecond;
  fMonitor.tmrStatusTimer();
  EXPECT_EQ(fPlatform.ManagersCreated, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, TServerMonitorRescheduleTest,
    testing::Values(TRescheduleCase{"Install", &TServerMonitor::btnServiceNotInstalledClick,
                                    L"C:\\srv\\brandor.exe|/install", false}),
    // Uninstall needs an installed service: ServerMonitor_CommandTest walks it.
    [](const testing::TestParamInfo<TRescheduleCase>& aInfo) {
      return std::string(aInfo.param.Name);
    });

TEST_F(TServerMonitorTest, CancelledDialogChangesNothingButTheFreshState) {
  fMonitor.FormCreate();
  fPlatform.Shown.clear();
  fMonitor.btnServiceNotInstalledClick();  // Picked is empty: cancelled
  EXPECT_TRUE(fPlatform.Launches.empty());
  EXPECT_EQ(fPlatform.Shown, std::vector<TDisplayState>{TDisplayState::dsNotInstalled});
  EXPECT_EQ(fMonitor.LastCheck(), 0.0);
}

// A command re-reads the state before it acts; one the state no longer allows
// asks nothing and does nothing but show that state. (A stale menu once let
// "Uninstall Service" ask its plain question and remove a server that had
// started meanwhile.)
struct TRefusedCommandCase {
  const char* Name;
  void (TServerMonitor::*Command)();
};

void PrintTo(const TRefusedCommandCase& aCase, std::ostream* aStream) { *aStream << aCase.Name; }

class TServerMonitorRefusedTest : public TServerMonitorTest,
                                  public testing::WithParamInterface<TRefusedCommandCase> {};

TEST_P(TServerMonitorRefusedTest, NotInstalledServiceIsNeitherAskedAboutNorTouched) {
  fMonitor.FormCreate();
  fPlatform.Shown.clear();
  (fMonitor.*GetParam().Command)();
  EXPECT_TRUE(fPlatform.Questions.empty());
  EXPECT_TRUE(fPlatform.Launches.empty());
  EXPECT_EQ(fPlatform.Shown, std::vector<TDisplayState>{TDisplayState::dsNotInstalled});
  EXPECT_EQ(fPlatform.MessagePumps, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, TServerMonitorRefusedTest,
    testing::Values(TRefusedCommandCase{"Stop", &TServerMonitor::btnServiceStartedClick},
                    TRefusedCommandCase{"Restart", &TServerMonitor::RestartService},
                    TRefusedCommandCase{"Uninstall", &TServerMonitor::UninstallService1Click},
                    TRefusedCommandCase{"Configure", &TServerMonitor::ConfigureServer1Click}),
    [](const testing::TestParamInfo<TRefusedCommandCase>& aInfo) {
      return std::string(aInfo.param.Name);
    });

// Start and stop commands that cannot reach the manager show Not installed and
// end there, without a status check; the start command asks nothing.
TEST_F(TServerMonitorTest, CommandsWithoutAManagerShowNotInstalledOnly) {
  fMonitor.btnServiceStoppedClick();
  EXPECT_TRUE(fPlatform.Questions.empty());
  fMonitor.btnServiceStartedClick();
  EXPECT_EQ(fPlatform.ManagersCreated, 2);
  EXPECT_EQ(fPlatform.Shown, (std::vector<TDisplayState>{TDisplayState::dsNotInstalled,
                                                         TDisplayState::dsNotInstalled}));
}

// The image path as the service control manager holds it, and the executable
// found in it: quotes and arguments were taken for part of the file name.
struct TImagePathCase {
  const char* Name;
  const wchar_t* ImagePath;   // with %F for a folder that has a space and brandor.exe
  const wchar_t* Executable;  // the same
};

void PrintTo(const TImagePathCase& aCase, std::ostream* aStream) { *aStream << aCase.Name; }

class TImagePathTest : public testing::TestWithParam<TImagePathCase> {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    // A folder of this process's own: CTest runs the cases side by side, and a
    // shared one was removed under another case's feet.
    fFolder = std::wstring(temp) + L"Vq Image Path " + std::to_wstring(::GetCurrentProcessId());
    ::CreateDirectoryW(fFolder.c_str(), nullptr);
    fFile = fFolder + L"\\brandor.exe";
    const HANDLE file = ::CreateFileW(fFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ::CloseHandle(file);
  }
  void TearDown() override {
    ::DeleteFileW(fFile.c_str());
    ::RemoveDirectoryW(fFolder.c_str());
  }
  std::wstring Expand(const wchar_t* aText) const {
    std::wstring text = aText;
    for (std::size_t at = text.find(L"%F"); at != std::wstring::npos; at = text.find(L"%F")) {
      text.replace(at, 2, fFolder);
    }
    return text;
  }

  std::wstring fFolder;
  std::wstring fFile;
};

TEST_P(TImagePathTest, FindsTheExecutableAsWindowsDoes) {
  EXPECT_EQ(ExecutableOfImagePath(Expand(GetParam().ImagePath)), Expand(GetParam().Executable));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, TImagePathTest,
    testing::Values(
        TImagePathCase{"Bare", L"C:\\srv\\brandor.exe", L"C:\\srv\\brandor.exe"},
        TImagePathCase{"Quoted", L"\"C:\\srv dir\\brandor.exe\"", L"C:\\srv dir\\brandor.exe"},
        TImagePathCase{"QuotedWithArguments", L"\"C:\\srv\\brandor.exe\" /service /name:X",
                       L"C:\\srv\\brandor.exe"},
        TImagePathCase{"UnquotedWithArguments", L"C:\\srv\\brandor.exe /service",
                       L"C:\\srv\\brandor.exe"},
        TImagePathCase{"UnquotedSpacesExisting", L"%F\\brandor.exe /service", L"%F\\brandor.exe"},
        TImagePathCase{"UnquotedSpacesWithoutExtension", L"%F\\brandor /service",
                       L"%F\\brandor.exe"},
        TImagePathCase{"LeadingSpaces", L"  \"C:\\srv\\brandor.exe\"", L"C:\\srv\\brandor.exe"}),
    [](const testing::TestParamInfo<TImagePathCase>& aInfo) {
      return std::string(aInfo.param.Name);
    });

TEST(WholeMinutesBetween, TruncatesTheAbsoluteDifference) {
  EXPECT_EQ(WholeMinutesBetween(100.0, 100.0 + 119.999 * kSecond), 1);
  EXPECT_EQ(WholeMinutesBetween(100.0 + 120 * kSecond, 100.0), 2);
  EXPECT_GT(WholeMinutesBetween(46000.0, 0.0), 2);
}

}  // namespace
}  // namespace vq::test
