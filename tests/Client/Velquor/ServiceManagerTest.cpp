// Tests of the service control wrapper against a real service control manager
// (Wine's, when run by scripts/test-windows.sh). Each test installs the project's
// test service under key names of its own and removes them again, so tests can run
// in any order in one shared prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ServiceManager.h"
#include "ServiceTestSupport.h"
#include "vqSysUtils.h"

namespace vq::test {
namespace {

// Test cases print as their names in test listings.
template <typename TCase>
requires requires(const TCase& aCase) { aCase.Name; }
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the case
// structs. The constraint limits it to types with a Name member; without it a failing
// parameterized test would print its case as raw bytes.
void PrintTo(const TCase& aCase, std::ostream* aStream) { *aStream << aCase.Name; }

// --- the test service and raw Win32 checks ---------------------------------

using TRawHandle = std::unique_ptr<SC_HANDLE__, decltype(&::CloseServiceHandle)>;

// Runs the test service program with aArguments and returns its exit code.
DWORD RunTestService(const std::wstring& aArguments) {
  return RunProgram(TestServicePath(), aArguments);
}

// Opens a service directly through Win32, past the seam, so these handles never enter the counts
// of THandleBalance. The result is empty if either open fails. The manager handle closes on
// return; the service handle stays valid without it.
TRawHandle RawOpen(const std::wstring& aName, DWORD aAccess) {
  TRawHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_LOCK),
                     &::CloseServiceHandle);
  // The deleter is a function pointer, so even an empty handle has to be given one; unique_ptr
  // does not call it for null.
  if (!manager) return TRawHandle(nullptr, &::CloseServiceHandle);
  return TRawHandle(::OpenServiceW(manager.get(), aName.c_str(), aAccess), &::CloseServiceHandle);
}

// Asks the service control manager itself, so the answer does not depend on the wrapper's
// snapshot. A failed query marks the test as failed and returns a zeroed status, whose state 0
// matches no Win32 state, since SERVICE_STOPPED is already 1.
SERVICE_STATUS RawStatus(const std::wstring& aName) {
  SERVICE_STATUS status{};
  const TRawHandle service = RawOpen(aName, SERVICE_QUERY_STATUS);
  if (!service || !::QueryServiceStatus(service.get(), &status)) {
    ADD_FAILURE() << "cannot query the status, error " << ::GetLastError();
  }
  return status;
}

DWORD RawStartType(const std::wstring& aName) {
  const TRawHandle service = RawOpen(aName, SERVICE_QUERY_CONFIG);
  // The first query passes no buffer and is expected to fail; it only reports in needed how many
  // bytes the structure and the strings behind it take.
  DWORD needed = 0;
  ::QueryServiceConfigW(service.get(), nullptr, 0, &needed);
  // Counts in whole structures to get correct alignment and rounds up. With a 64-byte structure
  // and 300 bytes needed, 300 / 64 + 1 = 5 elements give 320 bytes.
  std::vector<QUERY_SERVICE_CONFIGW> buffer(needed / sizeof(QUERY_SERVICE_CONFIGW) + 1);
  if (!::QueryServiceConfigW(service.get(), buffer.data(),
                             static_cast<DWORD>(buffer.size() * sizeof(buffer[0])), &needed)) {
    ADD_FAILURE() << "cannot query the configuration, error " << ::GetLastError();
    // Zero differs from the automatic, manual and disabled start types (2, 3 and 4), so a
    // comparison with one of them fails as well.
    return 0;
  }
  return buffer[0].dwStartType;
}

// Polls until the service reaches aState; false after ten seconds.
bool RawWaitFor(const std::wstring& aName, DWORD aState) {
  // 200 looks with 50 ms between them make up the ten seconds; the time of the queries comes on
  // top. A failed query counts as "not there yet" and polling goes on.
  for (int i = 0; i < 200; ++i) {
    if (RawStatus(aName).dwCurrentState == aState) return true;
    ::Sleep(50);
  }
  return false;
}

// Brings a stopped service to running or paused without the wrapper.
void RawBringTo(const std::wstring& aName, DWORD aState) {
  const TRawHandle service = RawOpen(aName, SERVICE_START | SERVICE_PAUSE_CONTINUE);
  // A failed ASSERT in this helper returns from the helper only. The calling test is marked as
  // failed but continues with its next line.
  ASSERT_TRUE(service && ::StartServiceW(service.get(), 0, nullptr)) << ::GetLastError();
  // The service must have finished starting before it can take the pause control, so a paused
  // target also passes through running.
  ASSERT_TRUE(RawWaitFor(aName, SERVICE_RUNNING));
  if (aState == SERVICE_PAUSED) {
    SERVICE_STATUS status{};
    ASSERT_TRUE(::ControlService(service.get(), SERVICE_CONTROL_PAUSE, &status))
        << ::GetLastError();
    ASSERT_TRUE(RawWaitFor(aName, SERVICE_PAUSED));
  }
}

// Changes A to Z only, so the result does not depend on the locale and digits and underscores stay
// as they are. For example L'Q' (81) plus 32 becomes L'q' (113).
std::wstring AsciiLower(std::wstring aText) {
  for (wchar_t& c : aText) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + (L'a' - L'A'));
  }
  return aText;
}

// Counts the service handles the wrapper opens and closes through the seam.
struct THandleBalance {
  // The counters are static because the replacement functions below capture nothing and so have no
  // object to reach them through.
  static inline int Opened = 0;
  static inline int Closed = 0;
  // Counts calls, not lists read: a sizing call and the batch after it add two.
  static inline int EnumCalls = 0;
  static inline int DependentCalls = 0;
  // Counts locks actually obtained, while Unlocks counts every attempt to release one. Equal
  // numbers therefore mean that each lock was paired with one release call.
  static inline int Locks = 0;
  static inline int Unlocks = 0;

  // Call it with a TServiceApiScope in place and before Manager(), so that the manager's own
  // handle is counted from the start. It replaces only these entries of the table.
  static void Install() {
    // Static counters outlive a test, so what an earlier test counted has to be cleared.
    Opened = Closed = EnumCalls = DependentCalls = Locks = Unlocks = 0;
    TServiceApi& api = ServiceApi();
    api.OpenSCManagerW = [](LPCWSTR aMachine, LPCWSTR aDatabase, DWORD aAccess) -> SC_HANDLE {
      // Forwards to Win32ServiceApi() and not to ServiceApi(), whose entry is now this very
      // function and would call itself without end.
      SC_HANDLE handle = Win32ServiceApi().OpenSCManagerW(aMachine, aDatabase, aAccess);
      // A failed open leaves nothing to close, so counting it would upset the balance.
      if (handle) ++Opened;
      return handle;
    };
    api.OpenServiceW = [](SC_HANDLE aManager, LPCWSTR aName, DWORD aAccess) -> SC_HANDLE {
      SC_HANDLE handle = Win32ServiceApi().OpenServiceW(aManager, aName, aAccess);
      if (handle) ++Opened;
      return handle;
    };
    api.CloseServiceHandle = [](SC_HANDLE aHandle) -> BOOL {
      // Counts every attempt, even one that fails, so closing a handle twice shows up as a
      // surplus.
      ++Closed;
      return Win32ServiceApi().CloseServiceHandle(aHandle);
    };
    api.EnumServicesStatusW = [](SC_HANDLE aManager, DWORD aType, DWORD aState,
                                 LPENUM_SERVICE_STATUSW aServices, DWORD aSize, LPDWORD aNeeded,
                                 LPDWORD aReturned, LPDWORD aResume) -> BOOL {
      ++EnumCalls;
      return Win32ServiceApi().EnumServicesStatusW(aManager, aType, aState, aServices, aSize,
                                                   aNeeded, aReturned, aResume);
    };
    api.EnumDependentServicesW = [](SC_HANDLE aService, DWORD aState,
                                    LPENUM_SERVICE_STATUSW aServices, DWORD aSize, LPDWORD aNeeded,
                                    LPDWORD aReturned) -> BOOL {
      ++DependentCalls;
      return Win32ServiceApi().EnumDependentServicesW(aService, aState, aServices, aSize, aNeeded,
                                                      aReturned);
    };
    api.LockServiceDatabase = [](SC_HANDLE aManager) -> SC_LOCK {
      SC_LOCK lock = Win32ServiceApi().LockServiceDatabase(aManager);
      // A null lock means the database was not locked, and no release is due.
      if (lock) ++Locks;
      return lock;
    };
    api.UnlockServiceDatabase = [](SC_LOCK aLock) -> BOOL {
      ++Unlocks;
      return Win32ServiceApi().UnlockServiceDatabase(aLock);
    };
  }
};

// Installs test services under key names of the running test and removes them
// when it ends; a manager is at hand, opened on demand.
class TServiceFixture : public testing::Test {
 protected:
  // GoogleTest also runs this after a failed ASSERT, so services of a test that stopped early are
  // removed too.
  void TearDown() override {
    // The manager goes first: Windows only marks a service for deletion while handles to it are
    // open, and its key name would stay taken.
    fManager.reset();
    // Removes in reverse order, so a dependent service, which is installed after its base, goes
    // before it.
    for (auto it = fInstalled.rbegin(); it != fInstalled.rend(); ++it) {
      // EXPECT rather than ASSERT, so one failed removal does not keep the others from being
      // tried.
      EXPECT_EQ(RunTestService(L"/uninstall /name:" + *it), 0u) << "removing the test service";
    }
  }

  // The key name for aSuffix in this test: unique across the test program.
  static std::wstring KeyName(std::wstring_view aSuffix) {
    // There is a current test only while one runs, so key names can be built in a test body or in
    // TearDown but not in static initializers.
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string base = std::string("VqT_") + info->test_suite_name() + "_" + info->name();
    std::wstring name;
    // Parameterized tests have slashes in their names, which service key names must not contain.
    // "Moves/TServiceInfoSetStateTest" with "ReachesTheTarget/StoppedToRunning" gives
    // VqT_Moves_TServiceInfoSetStateTest_ReachesTheTarget_StoppedToRunning. The cast is needed
    // because isalnum is undefined for negative char values.
    for (char c : base) name += std::isalnum(static_cast<unsigned char>(c)) ? wchar_t(c) : L'_';
    return name + std::wstring(aSuffix);
  }

  // Installs the test service with aSwitches and returns its key name.
  std::wstring Install(std::wstring_view aSuffix = L"", std::wstring_view aSwitches = L"") {
    const std::wstring name = KeyName(aSuffix);
    const std::wstring arguments = L"/install /name:" + name + L" " + std::wstring(aSwitches);
    DWORD exitCode = RunTestService(arguments);
    if (exitCode != 0) {
      // Left over from an aborted run in the same prefix.
      RunTestService(L"/uninstall /name:" + name);
      // Only the outcome of this second try counts; the result of the uninstall before it is
      // ignored.
      exitCode = RunTestService(arguments);
    }
    EXPECT_EQ(exitCode, 0u) << "installing the test service";
    // Recorded even if the installation failed, so TearDown tries to remove whatever may be there.
    fInstalled.push_back(name);
    return name;
  }

  // An active manager with a fresh list.
  TServiceManager& Manager(bool aAllowLocking = false) {
    // Replaces the manager of an earlier call, so service references taken from that one must not
    // be used any more.
    fManager = std::make_unique<TServiceManager>();
    // Has to come before activation, because an active manager refuses to have this setting
    // changed.
    fManager->SetAllowLocking(aAllowLocking);
    // Activation reads the service list. A test therefore installs its services before it calls
    // Manager(), or the lookup by name will not find them.
    fManager->SetActive(true);
    return *fManager;
  }

  std::vector<std::wstring> fInstalled;       // key names to remove, in install order
  std::unique_ptr<TServiceManager> fManager;  // freed before the services are removed
};

// --- the manager ---------------------------------------------------------------

using TServiceManagerTest = TServiceFixture;

TEST_F(TServiceManagerTest, ListsServiceAndFindsItByKeyNameIgnoringAsciiCase) {
  const std::wstring name = Install();
  TServiceManager& manager = Manager();
  TServiceInfo& service = manager.ServiceByName(AsciiLower(name));
  // The lookup used the lowercase form, yet the entry keeps the spelling the service was installed
  // with.
  EXPECT_EQ(service.ServiceName(), name);
  EXPECT_EQ(service.DisplayName(), L"Wendrix Database Application Server (" + name + L")");
  // Comparing addresses shows that both lookups lead to the same object in the list, not to equal
  // copies.
  EXPECT_EQ(&manager.Services(service.Index()), &service);
  EXPECT_EQ(service.State(), ssStopped);
  // One extra character must already miss: a key name that is merely a prefix of the requested
  // name does not count as a match.
  EXPECT_VQ_EXCEPTION(manager.ServiceByName(name + L"X"), "Service not found");
  // Display names are not searched.
  EXPECT_VQ_EXCEPTION(manager.ServiceByName(service.DisplayName()), "Service not found");
}

TEST_F(TServiceManagerTest, TestServiceInstallsUnderTheServerKeyNameByDefault) {
  ASSERT_EQ(RunTestService(L"/install"), 0u);
  // This test bypasses Install(), so it registers the name for removal itself. The ASSERT before
  // it ensures that only a service installed here is removed.
  fInstalled.push_back(L"WendrixDBService");
  TServiceInfo& service = Manager().ServiceByName(L"wendrixdbservice");
  EXPECT_EQ(service.ServiceName(), L"WendrixDBService");
  EXPECT_EQ(service.DisplayName(), L"Wendrix Database Application Server");
  EXPECT_EQ(service.StartType(), ssManual);
  EXPECT_TRUE(service.OwnProcess());
}

TEST_F(TServiceManagerTest, ListIsASnapshotUntilRebuilt) {
  const TServiceApiScope scope;
  THandleBalance::Install();
  const std::wstring first = Install(L"_1");
  TServiceManager& manager = Manager();
  TServiceInfo* entry = &manager.ServiceByName(first);
  // Activation has already enumerated the services, so later checks compare with this number and
  // not with zero.
  const int calls = THandleBalance::EnumCalls;

  const std::wstring second = Install(L"_2");
  manager.SetActive(true);  // already active: nothing is read again
  EXPECT_EQ(THandleBalance::EnumCalls, calls);
  // The unchanged address shows that the second activation kept the existing entries.
  EXPECT_EQ(&manager.ServiceByName(first), entry);
  EXPECT_VQ_EXCEPTION(manager.ServiceByName(second), "Service not found");

  manager.RebuildServicesList();
  EXPECT_EQ(manager.ServiceByName(second).ServiceName(), second);
  // Two calls: the sizing call and the one batch.
  EXPECT_EQ(THandleBalance::EnumCalls, calls + 2);
}

TEST_F(TServiceManagerTest, SettingsAreFixedWhileActive) {
  TServiceManager& manager = Manager();
  EXPECT_VQ_EXCEPTION(manager.SetMachineName(L"elsewhere"),
                      "Cannot change machine name while active");
  EXPECT_VQ_EXCEPTION(manager.SetAllowLocking(true), "Cannot change allow locking while active");
  // Deactivating empties the list and makes the settings changeable again.
  manager.SetActive(false);
  EXPECT_EQ(manager.ServiceCount(), 0);
  manager.SetAllowLocking(true);
  // The manager stays inactive from here on, so no connection to this made-up machine is tried.
  manager.SetMachineName(L"elsewhere");
  EXPECT_TRUE(manager.AllowLocking());
  EXPECT_EQ(manager.MachineName(), L"elsewhere");
}

TEST_F(TServiceManagerTest, ActivityAndIndexErrors) {
  TServiceManager manager;
  EXPECT_FALSE(manager.Active());
  EXPECT_VQ_EXCEPTION(manager.RebuildServicesList(), "BuildServicesList only works when active");
  // An inactive manager has an empty list, so even index 0 is out of range.
  EXPECT_VQ_EXCEPTION(manager.Services(0), "Index out of bounds");
  manager.SetActive(true);
  ASSERT_GT(manager.ServiceCount(), 0);
  EXPECT_VQ_EXCEPTION(manager.Services(-1), "Index out of bounds");
  // Valid indexes run from 0 to the count minus 1, so -1 and the count itself are the nearest
  // wrong values on either side.
  EXPECT_VQ_EXCEPTION(manager.Services(manager.ServiceCount()), "Index out of bounds");
  // The list has at least one entry here, so the index is valid and the error can only come from
  // the operation itself.
  EXPECT_VQ_EXCEPTION(manager.DeleteService(0), "Not implemented");
}

// --- one service: state and commands -----------------------------------------

using TServiceInfoTest = TServiceFixture;

TEST_F(TServiceInfoTest, StateComesFromTheSnapshotUnlessLive) {
  const std::wstring name = Install();
  // The snapshot is taken before the service starts, which is why it goes on saying stopped below.
  TServiceInfo& service = Manager().ServiceByName(name);
  RawBringTo(name, SERVICE_RUNNING);
  EXPECT_EQ(service.State(), ssStopped);
  EXPECT_FALSE(service.Accepts().Contains(saStop));
  // From here on a read asks the service control manager instead of the snapshot.
  service.SetLive(true);
  EXPECT_EQ(service.State(), ssRunning);
  // Compares the whole set: a service installed without /pause accepts stop and nothing else of
  // the set.
  EXPECT_EQ(service.Accepts(), TServiceAccepts{saStop});
}

TEST_F(TServiceInfoTest, StartAndStopWaitForTheEndOfTheTransition) {
  const std::wstring name = Install(L"", L"/slow:400");
  TServiceInfo& service = Manager().ServiceByName(name);
  service.ServiceStart(true);
  // Looks once, without polling, so a wait that returned too early would show up as a pending
  // state.
  EXPECT_EQ(RawStatus(name).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(service.State(), ssRunning);  // the wait refreshed the snapshot
  service.ServiceStop(true);
  EXPECT_EQ(RawStatus(name).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(service.State(), ssStopped);
}

TEST_F(TServiceInfoTest, StartWithoutWaitReturnsWhilePending) {
  const std::wstring name = Install(L"", L"/slow:800");
  TServiceInfo& service = Manager().ServiceByName(name);
  service.ServiceStart(false);
  // This look has to fall within the pending phase, which the /slow switch stretches.
  EXPECT_EQ(RawStatus(name).dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
  // Setting a state waits out the pending start first; running already, so
  // nothing else happens.
  service.SetState(ssRunning);
  EXPECT_EQ(RawStatus(name).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(TServiceInfoTest, PauseAndContinueWait) {
  const std::wstring name = Install(L"", L"/pause");
  TServiceInfo& service = Manager().ServiceByName(name);
  service.ServiceStart(true);
  // The wait for the start also brought in the accepted controls, which the pause and continue
  // commands below depend on.
  EXPECT_EQ(service.Accepts(), (TServiceAccepts{saStop, saPauseContinue}));
  service.ServicePause(true);
  EXPECT_EQ(RawStatus(name).dwCurrentState, static_cast<DWORD>(SERVICE_PAUSED));
  EXPECT_EQ(service.State(), ssPaused);
  service.ServiceContinue(true);
  EXPECT_EQ(RawStatus(name).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(service.State(), ssRunning);
}

TEST_F(TServiceInfoTest, StallingStartFailsAfterOneWaitCycle) {
  // Had the wrapper waited out the stall, the start would have progressed and
  // succeeded; the error alone shows it gave up after one cycle (of one second,
  // the shortest pause between two looks).
  const std::wstring name = Install(L"", L"/stall:2000 /waithint:200");
  TServiceInfo& service = Manager().ServiceByName(name);
  EXPECT_VQ_EXCEPTION(service.ServiceStart(true), "Service did not react within timeframe given");
  // The service is not live, so this is the stored status. It said stopped at activation, which
  // means the failed wait kept the last status it had read.
  EXPECT_EQ(service.State(), ssStartPending);
}

TEST_F(TServiceInfoTest, SecondStartIsAnOSError) {
  const std::wstring name = Install();
  TServiceInfo& service = Manager().ServiceByName(name);
  service.ServiceStart(true);
  try {
    // The wrapper passes this on to the system instead of checking the state first, so the error
    // carries a system code. The try block is there because EXPECT_THROW could not look at that
    // code.
    service.ServiceStart(true);
    ADD_FAILURE() << "started twice";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), static_cast<std::uint32_t>(ERROR_SERVICE_ALREADY_RUNNING));
  }
}

// A command the running service does not accept.
struct TRefusalCase {
  // Also serves as the last part of the test's name, so it must be unique in its list and consist
  // of letters, digits or underscores.
  const char* Name;
  const wchar_t* Switches;
  // The commands under test share one signature, whose argument says whether to wait for the
  // transition to end.
  void (TServiceInfo::*Command)(bool);
  const char* Message;
};

class TServiceInfoRefusalTest : public TServiceFixture,
                                public testing::WithParamInterface<TRefusalCase> {};

TEST_P(TServiceInfoRefusalTest, RaisesWithoutCallingTheManager) {
  const std::wstring name = Install(L"", GetParam().Switches);
  TServiceInfo& service = Manager().ServiceByName(name);
  service.ServiceStart(true);
  // The inner parentheses are required because a call binds tighter than the .* operator.
  EXPECT_VQ_EXCEPTION((service.*GetParam().Command)(true), GetParam().Message);
  EXPECT_EQ(RawStatus(name).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
}

// A plain service accepts only stop, so an empty switch string is enough to have pause and
// continue refused; refusing stop takes a switch of its own.
INSTANTIATE_TEST_SUITE_P(
    Commands, TServiceInfoRefusalTest,
    testing::Values(TRefusalCase{"StopRefused", L"/refusestop", &TServiceInfo::ServiceStop,
                                 "Service cannot be Stopped"},
                    TRefusalCase{"PauseNotAccepted", L"", &TServiceInfo::ServicePause,
                                 "Service cannot be paused"},
                    TRefusalCase{"ContinueNotAccepted", L"", &TServiceInfo::ServiceContinue,
                                 "Service cannot be continued"}),
    [](const testing::TestParamInfo<TRefusalCase>& aInfo) { return aInfo.param.Name; });

// --- setting a target state ------------------------------------------------------

struct TSetStateCase {
  const char* Name;
  const wchar_t* Switches;
  DWORD From;  // SERVICE_STOPPED, SERVICE_RUNNING or SERVICE_PAUSED
  TServiceState Target;
  // The state in Win32 terms, so the result can be checked against the service control manager
  // without relying on the wrapper's own mapping.
  DWORD Expected;
};

class TServiceInfoSetStateTest : public TServiceFixture,
                                 public testing::WithParamInterface<TSetStateCase> {};

TEST_P(TServiceInfoSetStateTest, ReachesTheTarget) {
  const TSetStateCase& c = GetParam();
  const std::wstring name = Install(L"", c.Switches);
  TServiceInfo& service = Manager().ServiceByName(name);
  // Runs after the manager took its snapshot and goes around the wrapper, so the stored state is
  // out of date when it differs from stopped.
  if (c.From != SERVICE_STOPPED) RawBringTo(name, c.From);
  // The snapshot still says stopped; the setter must decide on a fresh status.
  service.SetState(c.Target);
  EXPECT_EQ(RawStatus(name).dwCurrentState, c.Expected);
  // The wrapper's states follow the order of the Win32 ones but start at 0 instead of 1:
  // SERVICE_STOPPED 1 becomes 0, SERVICE_RUNNING 4 becomes 3 and SERVICE_PAUSED 7 becomes 6.
  EXPECT_EQ(service.State(), static_cast<TServiceState>(c.Expected - SERVICE_STOPPED));
}

// StoppedToPaused takes two commands, a start and then a pause. In RunningStaysRunning a needless
// start would raise the already-running error, so passing also shows that none was sent.
INSTANTIATE_TEST_SUITE_P(
    Moves, TServiceInfoSetStateTest,
    testing::Values(
        TSetStateCase{"StoppedToRunning", L"", SERVICE_STOPPED, ssRunning, SERVICE_RUNNING},
        TSetStateCase{"RunningToStopped", L"", SERVICE_RUNNING, ssStopped, SERVICE_STOPPED},
        TSetStateCase{"StoppedToPaused", L"/pause", SERVICE_STOPPED, ssPaused, SERVICE_PAUSED},
        TSetStateCase{"RunningToPaused", L"/pause", SERVICE_RUNNING, ssPaused, SERVICE_PAUSED},
        TSetStateCase{"PausedToRunning", L"/pause", SERVICE_PAUSED, ssRunning, SERVICE_RUNNING},
        TSetStateCase{"PausedToStopped", L"/pause", SERVICE_PAUSED, ssStopped, SERVICE_STOPPED},
        TSetStateCase{"RunningStaysRunning", L"", SERVICE_RUNNING, ssRunning, SERVICE_RUNNING},
        TSetStateCase{"StoppedStaysStopped", L"", SERVICE_STOPPED, ssStopped, SERVICE_STOPPED}),
    [](const testing::TestParamInfo<TSetStateCase>& aInfo) { return aInfo.param.Name; });

TEST_F(TServiceInfoTest, PausingAServiceThatRefusesPauseStopsItAgain) {
  const std::wstring name = Install();
  TServiceInfo& service = Manager().ServiceByName(name);
  // A stopped service has to be started before it can be paused, and only then does it turn out
  // not to accept the pause.
  EXPECT_VQ_EXCEPTION(service.SetState(ssPaused), "Service cannot be paused");
  // The start made on the way is undone before the exception reaches the caller, so the service is
  // back where it began.
  EXPECT_EQ(RawStatus(name).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
}

// --- configuration -------------------------------------------------------------

struct TConfigCase {
  const char* Name;
  const wchar_t* Switches;
  // Independent of Interactive, which is an extra flag on the service type: the interactive case
  // expects both to be true.
  bool OwnProcess;
  bool Interactive;
};

class TServiceInfoConfigTest : public TServiceFixture,
                               public testing::WithParamInterface<TConfigCase> {};

TEST_P(TServiceInfoConfigTest, IsReadOnFirstUse) {
  const TConfigCase& c = GetParam();
  const std::wstring name = Install(L"", c.Switches);
  TServiceInfo& service = Manager().ServiceByName(name);
  // Must stay the first getter called. UserName() does not read the configuration itself and stays
  // empty until another getter has loaded it.
  EXPECT_EQ(service.UserName(), L"") << "read before any configuration query";
  EXPECT_EQ(service.OwnProcess(), c.OwnProcess);
  EXPECT_EQ(service.Interactive(), c.Interactive);
  EXPECT_EQ(service.StartType(), ssManual);
  const std::wstring expectedStart = L"\"" + TestServicePath() + L"\" /service /name:" + name;
  // Compares the start of the command line only, since further switches may follow the name. On a
  // shorter path substr simply returns less and the comparison fails.
  EXPECT_EQ(service.BinaryPath().substr(0, expectedStart.size()), expectedStart);
  EXPECT_EQ(service.UserName(), L"LocalSystem");
}

INSTANTIATE_TEST_SUITE_P(Kinds, TServiceInfoConfigTest,
                         testing::Values(TConfigCase{"OwnProcess", L"", true, false},
                                         TConfigCase{"Interactive", L"/interactive", true, true},
                                         TConfigCase{"SharedProcess", L"/shared", false, false}),
                         [](const testing::TestParamInfo<TConfigCase>& aInfo) {
                           return aInfo.param.Name;
                         });

TEST_F(TServiceInfoTest, ConfigurationIsCachedUnlessLive) {
  const std::wstring name = Install();
  TServiceInfo& service = Manager().ServiceByName(name);
  // This read fills the cache that the check after the outside change depends on.
  ASSERT_EQ(service.StartType(), ssManual);
  {
    // The block closes this handle before the wrapper reads again.
    const TRawHandle raw = RawOpen(name, SERVICE_CHANGE_CONFIG);
    // SERVICE_NO_CHANGE and the null pointers leave everything but the start type as it is.
    ASSERT_TRUE(raw && ::ChangeServiceConfigW(raw.get(), SERVICE_NO_CHANGE, SERVICE_AUTO_START,
                                              SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr));
  }
  EXPECT_EQ(service.StartType(), ssManual);
  service.SetLive(true);
  EXPECT_EQ(service.StartType(), ssAutomatic);
}

std::string StartupName(const testing::TestParamInfo<TServiceStartup>& aInfo) {
  // Indexed by the enumeration value, so the order must match it: 0 automatic, 1 manual, 2
  // disabled. The table of Win32 values in the test below relies on the same order.
  constexpr const char* kNames[] = {"Automatic", "Manual", "Disabled"};
  return kNames[aInfo.param];
}

class TServiceInfoStartTypeTest : public TServiceFixture,
                                  public testing::WithParamInterface<TServiceStartup> {};

TEST_P(TServiceInfoStartTypeTest, ChangesUnderTheDatabaseLock) {
  const TServiceApiScope scope;
  THandleBalance::Install();
  const std::wstring name = Install();
  TServiceInfo& service = Manager(/*aAllowLocking=*/true).ServiceByName(name);
  service.SetStartType(GetParam());
  EXPECT_EQ(service.StartType(), GetParam());
  constexpr DWORD kWin32[] = {SERVICE_AUTO_START, SERVICE_DEMAND_START, SERVICE_DISABLED};
  // Read past the wrapper, so a setter that only updated its cached value would fail here.
  EXPECT_EQ(RawStartType(name), kWin32[GetParam()]);
  const int expectedLocks = GetParam() == ssManual ? 0 : 1;  // ssManual is the current type
  // Setting the type the service already has takes no lock. For the other two exactly one lock and
  // one release are expected.
  EXPECT_EQ(THandleBalance::Locks, expectedLocks);
  EXPECT_EQ(THandleBalance::Unlocks, expectedLocks);
  // The change of start type leaves the service account as it was.
  EXPECT_EQ(service.UserName(), L"LocalSystem");
}

INSTANTIATE_TEST_SUITE_P(Types, TServiceInfoStartTypeTest,
                         testing::Values(ssAutomatic, ssManual, ssDisabled), StartupName);

TEST_F(TServiceInfoTest, StartTypeChangeNeedsAllowLocking) {
  const std::wstring name = Install();
  TServiceInfo& service = Manager().ServiceByName(name);
  EXPECT_VQ_EXCEPTION(service.SetStartType(ssDisabled),
                      "Locking of the service manager not allowed!");
  // The refusal comes before anything is written, so the installed type is still in force.
  EXPECT_EQ(RawStartType(name), static_cast<DWORD>(SERVICE_DEMAND_START));
  // The current type is a no-op that needs no lock.
  service.SetStartType(ssManual);
  // UserName() never loads the configuration itself, so a filled name shows that setting the start
  // type did, in order to compare with the current type.
  EXPECT_EQ(service.UserName(), L"LocalSystem");
}

// --- dependents --------------------------------------------------------------------

TEST_F(TServiceInfoTest, DependentsComeFromTheManagersList) {
  const TServiceApiScope scope;
  THandleBalance::Install();
  const std::wstring base = Install(L"_Base");
  // The base must be installed first, because the dependent names it in its switches.
  const std::wstring dependent = Install(L"_Dependent", L"/depend:" + base);
  TServiceManager& manager = Manager();

  // No dependents: asked again on every access.
  TServiceInfo& leaf = manager.ServiceByName(dependent);
  EXPECT_EQ(leaf.DependentCount(), 0);
  EXPECT_EQ(leaf.DependentCount(), 0);
  // Two reads make two calls, so an empty result is not kept as an answer.
  EXPECT_EQ(THandleBalance::DependentCalls, 2);
  EXPECT_VQ_EXCEPTION(leaf.Dependents(0), "Index out of bounds");

  TServiceInfo& root = manager.ServiceByName(base);
  // The checks on the service without dependents have already run at this point, so they count
  // even where the rest is skipped.
  if (RunningOnWine() && root.DependentCount() == 0) {
    // Wine's EnumDependentServicesW is a stub that always reports no dependents;
    // the fault tests cover reading a non-empty list through the seam.
    GTEST_SKIP() << "Wine's service control manager reports no dependents";
  }
  ASSERT_EQ(root.DependentCount(), 1);
  // The same address means that dependents are looked up in the manager's own list instead of
  // being created anew.
  EXPECT_EQ(&root.Dependents(0), &leaf);
  EXPECT_VQ_EXCEPTION(root.Dependents(1), "Index out of bounds");
}

// --- errors and resources ----------------------------------------------------------

TEST_F(TServiceInfoTest, FailedCallRaisesOSErrorWithCodeAndSystemText) {
  const std::wstring name = Install();
  TServiceInfo& service = Manager().ServiceByName(name);
  ASSERT_EQ(RunTestService(L"/uninstall /name:" + name), 0u);
  // The service is already gone, so TearDown must not try to remove it again.
  fInstalled.clear();
  // Without this the snapshot would still answer and no call could fail.
  service.SetLive(true);
  try {
    service.State();
    ADD_FAILURE() << "no error for a removed service";
  } catch (const EOSError& e) {
    EXPECT_STREQ(e.ClassName(), "EOSError");
    EXPECT_EQ(e.ErrorCode(), static_cast<std::uint32_t>(ERROR_SERVICE_DOES_NOT_EXIST));
    EXPECT_EQ(e.Message(), SysErrorMessage(ERROR_SERVICE_DOES_NOT_EXIST));
    // Leaves out the first letter so that both "Service" and "service" match.
    EXPECT_NE(e.Message().find("ervice"), std::string::npos) << e.Message();
  }
}

// Handles of this process the kernel knows about.
std::uint32_t ProcessHandleCount() {
  DWORD count = 0;
  // A running process always holds some handles, so a count of 0 is treated as no answer and leads
  // to the fallback.
  if (::GetProcessHandleCount(::GetCurrentProcess(), &count) && count != 0) return count;
  // Wine's GetProcessHandleCount succeeds but always reports 0; its system
  // handle list is real, so count this process's entries there.
  struct THandleEntry {
    // The system's buffer is read through this structure, so the order and sizes of its fields
    // must stay. In a 64-bit build they lie at offsets 0, 4, 5, 6, 8 and 16, and padding brings an
    // entry to 24 bytes.
    ULONG ProcessId;
    UCHAR ObjectType;
    UCHAR Flags;
    USHORT Handle;
    void* Object;
    ACCESS_MASK Access;
  };
  using TQuery = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
  auto query = reinterpret_cast<TQuery>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  constexpr ULONG kSystemHandleInformation = 16;
  std::vector<std::byte> buffer(1u << 20);
  ULONG needed = 0;
  // Any status but 0 is taken to mean that the buffer is too small. Each retry repeats the whole
  // query, as the list may have grown meanwhile.
  while (query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()),
               &needed) != 0) {
    // Bounds the growth: the buffer doubles from 1 MiB up to 128 MiB, and if that fails too the
    // result is 0, which the caller must treat as "unknown".
    if (buffer.size() > (1u << 26)) return 0;
    buffer.resize(buffer.size() * 2);
  }
  ULONG total = 0;
  std::memcpy(&total, buffer.data(), sizeof(total));
  // The buffer starts with a 4-byte count, but the entries hold a pointer and are aligned to it,
  // so they begin at offset 8 in a 64-bit build and at 4 in a 32-bit one.
  const auto* entries = reinterpret_cast<const THandleEntry*>(buffer.data() + sizeof(void*));
  const ULONG self = ::GetCurrentProcessId();
  return static_cast<std::uint32_t>(std::count_if(
      entries, entries + total, [self](const THandleEntry& e) { return e.ProcessId == self; }));
}

TEST_F(TServiceInfoTest, FailingPathsReleaseEveryHandle) {
  const TServiceApiScope scope;
  THandleBalance::Install();
  const std::wstring running = Install(L"_Running");
  // Installed last on purpose: the pop_back below takes the last name off the removal list.
  const std::wstring removed = Install(L"_Removed");
  RawBringTo(running, SERVICE_RUNNING);
  // A snapshot that still lists the removed service: every access to it fails
  // when the service is opened.
  TServiceManager& stale = Manager();
  // The reference points into the fixture's manager, so Manager() must not be called again in this
  // test.
  TServiceInfo& gone = stale.ServiceByName(removed);
  gone.SetLive(true);
  ASSERT_EQ(RunTestService(L"/uninstall /name:" + removed), 0u);
  fInstalled.pop_back();

  auto failingPaths = [&] {
    // Each round has a manager of its own, destroyed at the end of the lambda, so its handle must
    // be closed again after every round.
    TServiceManager manager;
    manager.SetActive(true);
    TServiceInfo& live = manager.ServiceByName(running);
    // The calls on the running service fail at different stages, some in the wrapper's own checks
    // and this one in the system call, so different cleanup paths are taken.
    EXPECT_THROW(live.ServiceStart(false), EOSError);        // already running
    EXPECT_THROW(live.SetStartType(ssDisabled), Exception);  // locking not allowed
    EXPECT_THROW(live.SetState(ssStartPending), Exception);  // transitional target
    EXPECT_THROW(live.ServicePause(true), Exception);        // pause not accepted
    EXPECT_THROW(gone.State(), EOSError);
    EXPECT_THROW(gone.BinaryPath(), EOSError);
    EXPECT_THROW(gone.DependentCount(), EOSError);
    EXPECT_THROW(gone.ServiceStop(true), EOSError);
  };
  failingPaths();  // the first round may set up connections that stay cached
  const std::uint32_t before = ProcessHandleCount();
  // Zero means the handles could not be counted, and the comparison after the loop would say
  // nothing.
  ASSERT_NE(before, 0u);
  for (int i = 0; i < 25; ++i) failingPaths();
  // A single handle leaked per round would add 25, far above the slack of 2 left for handles that
  // have nothing to do with the wrapper.
  EXPECT_LE(ProcessHandleCount(), before + 2) << "handles leaked over 25 rounds";
  // The manager handle of the stale snapshot is the one still open.
  EXPECT_EQ(THandleBalance::Opened, THandleBalance::Closed + 1);
}

}  // namespace
}  // namespace vq::test

namespace vq {
// Enumeration values print as numbers, not as the characters of their byte.
void PrintTo(TServiceStartup aType, std::ostream* aStream);
// GoogleTest looks this up through the type of the argument, so it stands in the outer namespace
// and not among the tests.
void PrintTo(TServiceStartup aType, std::ostream* aStream) { *aStream << static_cast<int>(aType); }
}  // namespace vq
