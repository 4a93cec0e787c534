// Tests of the service control wrapper against a scripted service control manager
// put in through the seam: the failures, edge values and exact call arguments that
// a real manager cannot be made to show.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ServiceManager.h"
#include "ServiceTestSupport.h"
#include "vqSysUtils.h"

namespace vq::test {
namespace {

// Test cases print as their names in test listings.
template <typename TCase>
requires requires(const TCase& aCase) { aCase.Name; }
// Found by argument-dependent lookup for the case structs of this namespace. The constraint keeps
// it to types with a Name member, so TStateCase and TAcceptsCase, which have none, still print in
// the default way of the test library.
void PrintTo(const TCase& aCase, std::ostream* aStream) { *aStream << aCase.Name; }

// One service of the scripted manager.
struct TFakeService {
  // Leaving out the last two arguments gives a stopped service that accepts no controls, which is
  // enough for the lookup and sorting tests.
  TFakeService(std::wstring aName, std::wstring aDisplay, DWORD aState = SERVICE_STOPPED,
               DWORD aAccepted = 0)
      : Name(std::move(aName)), Display(std::move(aDisplay)), State(aState), Accepted(aAccepted) {}

  std::wstring Name;
  std::wstring Display;
  DWORD State = SERVICE_STOPPED;
  DWORD Accepted = 0;
  // Not a constructor argument: a test that needs a shared process or a driver changes it in the
  // list. The enumeration and the configuration read both report it.
  DWORD ServiceType = SERVICE_WIN32_OWN_PROCESS;
  DWORD StartType = SERVICE_DEMAND_START;
  // Service names, not pointers. A name may be missing from Services; EnumDependentServicesW then
  // makes up an entry for it.
  std::vector<std::wstring> Dependents;
};

// The scripted manager. Its entries are plain functions, so its state is static;
// the fixture resets it for every test.
struct TFakeScm {
  // The position in this list is the enumeration order and is also coded into the service handles,
  // so entries must not be added, removed or moved while a service handle is open.
  static inline std::vector<TFakeService> Services;
  // Failure injection: 0 means the call succeeds.
  static inline DWORD VersionError = 0;
  static inline DWORD PlatformId = VER_PLATFORM_WIN32_NT;
  static inline DWORD OpenManagerError = 0;
  // 0 can never match: OpenServiceW adds the call to ServiceAccess before it compares the size, so
  // the first call already counts as 1.
  static inline std::size_t OpenServiceFailAt = 0;  // fails the n-th OpenServiceW, counted from 1
  // Makes the first call report success with nothing needed and nothing returned, whatever
  // Services holds.
  static inline bool EnumSizingSucceeds = false;
  // The code given when the buffer is too small. ERROR_MORE_DATA is the normal answer that leads
  // to the second call; another code makes the sizing itself a failure.
  static inline DWORD EnumSizingError = ERROR_MORE_DATA;
  // Applies only once the buffer is large enough, so it hits the second call and leaves the sizing
  // call alone.
  static inline DWORD EnumError = 0;
  static inline bool ConfigSizingSucceeds = false;
  static inline DWORD ConfigSizingError = ERROR_INSUFFICIENT_BUFFER;
  static inline DWORD ConfigError = 0;
  static inline DWORD DependentsSizingError = ERROR_MORE_DATA;
  static inline DWORD DependentsError = 0;
  static inline DWORD StartError = 0;
  static inline DWORD LockError = 0;
  static inline DWORD ChangeError = 0;
  static inline DWORD UnlockError = 0;
  // Statuses QueryServiceStatus hands out in turn; the last one repeats.
  static inline std::deque<SERVICE_STATUS> StatusScript;
  // What the wrapper asked for.
  static inline DWORD VersionSize = 0;
  // A null machine name is recorded as "<null>", so that a test can tell it from the empty string.
  static inline std::wstring Machine;
  static inline DWORD ManagerAccess = 0;
  // One entry for each OpenServiceW call, failed ones included; its size therefore doubles as the
  // number of attempts to open a service.
  static inline std::vector<DWORD> ServiceAccess;
  static inline std::vector<DWORD> Controls;
  static inline std::vector<DWORD> Sleeps;
  static inline int StartCalls = 0;
  static inline int StatusCalls = 0;
  static inline int ConfigCalls = 0;
  static inline int DependentCalls = 0;
  static inline int Locks = 0;
  static inline int Unlocks = 0;
  static inline std::vector<DWORD> ChangeArgs;  // service type, start type, error control
  static inline bool ChangeNullsOnly = true;
  // Manager and service handles share this count: 1 after a finished operation means that just the
  // manager is still open.
  static inline int OpenHandles = 0;  // opened minus closed

  // The handles are made-up numbers that are compared or turned back into an index and never
  // dereferenced.
  static SC_HANDLE ManagerHandle() { return reinterpret_cast<SC_HANDLE>(std::uintptr_t{0x1000}); }
  // Codes the index into the handle: index 2 gives 0x2000 + 16 = 0x2010, which Of() turns back
  // into (0x2010 - 0x2000) / 8 = 2.
  static SC_HANDLE ServiceHandle(std::size_t aIndex) {
    return reinterpret_cast<SC_HANDLE>(std::uintptr_t{0x2000} + aIndex * 8);
  }
  // Works only for values from ServiceHandle(). There is no range check, so the manager handle,
  // 0x1000, would give an index far outside the list.
  static TFakeService& Of(SC_HANDLE aHandle) {
    return Services[(reinterpret_cast<std::uintptr_t>(aHandle) - 0x2000) / 8];
  }
  // Check point and wait hint stay zero here; a test that needs them puts Status() values into
  // StatusScript.
  static SERVICE_STATUS StatusOf(const TFakeService& aService) {
    SERVICE_STATUS status{};
    status.dwServiceType = aService.ServiceType;
    status.dwCurrentState = aService.State;
    status.dwControlsAccepted = aService.Accepted;
    return status;
  }
  // Returns FALSE so that a BOOL entry can return the call directly. Entries that return a handle
  // write "return Fail(x), nullptr": the comma runs Fail for its error code and yields the null
  // handle.
  static BOOL Fail(DWORD aError) {
    ::SetLastError(aError);
    return FALSE;
  }

  // Fills aBuffer with ENUM_SERVICE_STATUSW entries for aNames, strings behind the
  // records, as the system does.
  static BOOL ListServices(const std::vector<const TFakeService*>& aList, DWORD aSizingError,
                           DWORD aError, LPENUM_SERVICE_STATUSW aBuffer, DWORD aSize,
                           LPDWORD aNeeded, LPDWORD aReturned) {
    // Each service needs one record plus both strings with their terminators. "Helper" and "A
    // helper" take 6 + 8 + 2 = 16 characters on top of the record.
    DWORD needed = 0;
    for (const TFakeService* s : aList) {
      needed += sizeof(ENUM_SERVICE_STATUSW) +
                static_cast<DWORD>((s->Name.size() + s->Display.size() + 2) * sizeof(wchar_t));
    }
    *aReturned = 0;
    // The size is checked before aError, which is what separates the two calls: a first call with
    // a short buffer gets aSizingError and the needed size, a second one with enough room gets
    // aError or the data. An empty list needs 0 bytes and so never fails here.
    if (aSize < needed) {
      *aNeeded = needed;
      return Fail(aSizingError);
    }
    if (aError) return Fail(aError);
    // The strings start right behind the last record, so the pointers in the records stay valid
    // just as long as the caller keeps the buffer.
    auto* text = reinterpret_cast<wchar_t*>(aBuffer + aList.size());
    // Takes text by reference: each call moves the write position past the string and its
    // terminator, so the next string follows directly.
    auto copy = [&text](const std::wstring& aText) {
      wchar_t* start = text;
      std::memcpy(text, aText.c_str(), (aText.size() + 1) * sizeof(wchar_t));
      text += aText.size() + 1;
      return start;
    };
    for (std::size_t i = 0; i < aList.size(); ++i) {
      aBuffer[i].lpServiceName = copy(aList[i]->Name);
      aBuffer[i].lpDisplayName = copy(aList[i]->Display);
      aBuffer[i].ServiceStatus = StatusOf(*aList[i]);
    }
    *aNeeded = 0;
    *aReturned = static_cast<DWORD>(aList.size());
    return TRUE;
  }

  // Replaces the entries of the shared ServiceApi() table. The lambdas capture nothing and reach
  // the script through the static members, so settings changed after Install() take effect at the
  // next call.
  static void Install() {
    TServiceApi& api = ServiceApi();
    api.GetVersionExW = [](LPOSVERSIONINFOW aInfo) -> BOOL {
      // Recorded before the failure check, so the size is known even for a call that is told to
      // fail.
      VersionSize = aInfo->dwOSVersionInfoSize;
      if (VersionError) return Fail(VersionError);
      aInfo->dwPlatformId = PlatformId;
      return TRUE;
    };
    api.OpenSCManagerW = [](LPCWSTR aMachine, LPCWSTR aDatabase, DWORD aAccess) -> SC_HANDLE {
      Machine = aMachine ? aMachine : L"<null>";
      ManagerAccess = aAccess;
      // A null database name stands for the default database of active services.
      EXPECT_EQ(aDatabase, nullptr);
      if (OpenManagerError) return Fail(OpenManagerError), nullptr;
      ++OpenHandles;
      return ManagerHandle();
    };
    api.EnumServicesStatusW = [](SC_HANDLE aManager, DWORD aType, DWORD aState,
                                 LPENUM_SERVICE_STATUSW aBuffer, DWORD aSize, LPDWORD aNeeded,
                                 LPDWORD aReturned, LPDWORD aResume) -> BOOL {
      EXPECT_EQ(aManager, ManagerHandle());
      EXPECT_EQ(aType, static_cast<DWORD>(SERVICE_WIN32));
      EXPECT_EQ(aState, static_cast<DWORD>(SERVICE_STATE_ALL));
      // The resume value must be supplied and start at zero, which asks for the list from its
      // beginning.
      EXPECT_TRUE(aResume && *aResume == 0);
      if (EnumSizingSucceeds) {
        *aNeeded = 0;
        *aReturned = 0;
        return TRUE;
      }
      // Pointers into Services, good for this one call; the names are copied into the caller's
      // buffer before it returns.
      std::vector<const TFakeService*> all;
      for (const TFakeService& s : Services) all.push_back(&s);
      return ListServices(all, EnumSizingError, EnumError, aBuffer, aSize, aNeeded, aReturned);
    };
    api.OpenServiceW = [](SC_HANDLE aManager, LPCWSTR aName, DWORD aAccess) -> SC_HANDLE {
      EXPECT_EQ(aManager, ManagerHandle());
      // Recorded before the lookup and the injected failure, because OpenServiceFailAt and the
      // tests that count attempts rely on failed opens being listed too.
      ServiceAccess.push_back(aAccess);
      if (ServiceAccess.size() == OpenServiceFailAt) return Fail(ERROR_ACCESS_DENIED), nullptr;
      for (std::size_t i = 0; i < Services.size(); ++i) {
        // An exact comparison, case included. The wrapper has to pass the name as it was listed,
        // and renaming an entry after the list was built makes the open fail.
        if (Services[i].Name == aName) {
          ++OpenHandles;
          return ServiceHandle(i);
        }
      }
      return Fail(ERROR_SERVICE_DOES_NOT_EXIST), nullptr;
    };
    // Does not look at the handle. One close too many shows as a count that is too low, one too
    // few as a count that is too high.
    api.CloseServiceHandle = [](SC_HANDLE) -> BOOL {
      --OpenHandles;
      return TRUE;
    };
    api.QueryServiceStatus = [](SC_HANDLE aService, LPSERVICE_STATUS aStatus) -> BOOL {
      ++StatusCalls;
      // Without a script the answer follows the service's current State and Accepted, so a test
      // can change these between two reads. A script overrides them for whichever service is
      // asked.
      if (StatusScript.empty()) {
        *aStatus = StatusOf(Of(aService));
        return TRUE;
      }
      *aStatus = StatusScript.front();
      // The last status is kept, so a wrapper that polls longer than the script goes on seeing the
      // final state instead of falling back to the entry's own.
      if (StatusScript.size() > 1) StatusScript.pop_front();
      return TRUE;
    };
    api.QueryServiceConfigW = [](SC_HANDLE aService, LPQUERY_SERVICE_CONFIGW aConfig, DWORD aSize,
                                 LPDWORD aNeeded) -> BOOL {
      ++ConfigCalls;
      const TFakeService& s = Of(aService);
      static const std::wstring kPath = L"C:\\Server\\brandor.exe";
      static const std::wstring kUser = L"LocalSystem";
      const DWORD needed = sizeof(QUERY_SERVICE_CONFIGW) +
                           static_cast<DWORD>((kPath.size() + kUser.size() + 2) * sizeof(wchar_t));
      // Returns success without setting aNeeded or filling anything in: an answer that a sizing
      // call with no room cannot properly get.
      if (ConfigSizingSucceeds) return TRUE;
      if (aSize < needed) {
        *aNeeded = needed;
        return Fail(ConfigSizingError);
      }
      if (ConfigError) return Fail(ConfigError);
      // Clears the whole buffer first, so the members not set below, such as the load order group
      // and the dependencies, read as null or zero. The size check above has made sure that the
      // strings fit.
      std::memset(aConfig, 0, aSize);
      auto* text = reinterpret_cast<wchar_t*>(aConfig + 1);
      aConfig->dwServiceType = s.ServiceType;
      aConfig->dwStartType = s.StartType;
      aConfig->lpBinaryPathName = text;
      std::memcpy(text, kPath.c_str(), (kPath.size() + 1) * sizeof(wchar_t));
      text += kPath.size() + 1;
      aConfig->lpServiceStartName = text;
      std::memcpy(text, kUser.c_str(), (kUser.size() + 1) * sizeof(wchar_t));
      return TRUE;
    };
    // Counts the call but leaves State alone: starting does not make the service run. A test that
    // waits for running must supply that through StatusScript.
    api.StartServiceW = [](SC_HANDLE, DWORD aCount, LPCWSTR* aArgs) -> BOOL {
      ++StartCalls;
      EXPECT_EQ(aCount, 0u);
      EXPECT_EQ(aArgs, nullptr);
      return StartError ? Fail(StartError) : TRUE;
    };
    api.ControlService = [](SC_HANDLE, DWORD aControl, LPSERVICE_STATUS aStatus) -> BOOL {
      Controls.push_back(aControl);
      // Whatever comes back here must not become the entry's status.
      aStatus->dwCurrentState = 99;
      return TRUE;
    };
    api.EnumDependentServicesW = [](SC_HANDLE aService, DWORD aState,
                                    LPENUM_SERVICE_STATUSW aBuffer, DWORD aSize, LPDWORD aNeeded,
                                    LPDWORD aReturned) -> BOOL {
      ++DependentCalls;
      EXPECT_EQ(aState, static_cast<DWORD>(SERVICE_STATE_ALL));
      std::vector<const TFakeService*> dependents;
      // Static because the list below holds pointers to its elements, which have to stay alive
      // until ListServices has copied them.
      static std::vector<TFakeService> unknown;  // dependents missing from the list
      unknown.clear();
      // Room for the worst case, in which no dependent is listed. Without it a later emplace_back
      // could move the elements and leave pointers already in dependents dangling.
      unknown.reserve(Of(aService).Dependents.size());
      for (const std::wstring& name : Of(aService).Dependents) {
        const TFakeService* found = nullptr;
        for (const TFakeService& s : Services) {
          if (s.Name == name) found = &s;
        }
        if (!found) found = &unknown.emplace_back(TFakeService{name, name});
        dependents.push_back(found);
      }
      // With no dependents the first call already succeeds, so asking for them costs one call, not
      // two.
      if (dependents.empty()) {
        *aNeeded = 0;
        *aReturned = 0;
        return TRUE;
      }
      return ListServices(dependents, DependentsSizingError, DependentsError, aBuffer, aSize,
                          aNeeded, aReturned);
    };
    api.ChangeServiceConfigW = [](SC_HANDLE aService, DWORD aType, DWORD aStart, DWORD aError,
                                  LPCWSTR aPath, LPCWSTR aGroup, LPDWORD aTag, LPCWSTR aDepend,
                                  LPCWSTR aAccount, LPCWSTR aPassword, LPCWSTR aDisplay) -> BOOL {
      // Recorded before the injected failure, so the arguments of a failed change can be looked at
      // as well.
      ChangeArgs = {aType, aStart, aError};
      ChangeNullsOnly =
          !aPath && !aGroup && !aTag && !aDepend && !aAccount && !aPassword && !aDisplay;
      if (ChangeError) return Fail(ChangeError);
      // Kept in the script, so a configuration read after the change reports the new start type.
      Of(aService).StartType = aStart;
      return TRUE;
    };
    api.LockServiceDatabase = [](SC_HANDLE aManager) -> SC_LOCK {
      EXPECT_EQ(aManager, ManagerHandle());
      if (LockError) return Fail(LockError), nullptr;
      ++Locks;
      // One fixed lock value, which UnlockServiceDatabase checks: the wrapper has to hand back the
      // lock it was given.
      return reinterpret_cast<SC_LOCK>(std::uintptr_t{0x3000});
    };
    api.UnlockServiceDatabase = [](SC_LOCK aLock) -> BOOL {
      EXPECT_EQ(aLock, reinterpret_cast<SC_LOCK>(std::uintptr_t{0x3000}));
      // Counts attempts: an unlock that is told to fail still counts.
      ++Unlocks;
      return UnlockError ? Fail(UnlockError) : TRUE;
    };
    // Records the pause and returns at once, so scripts with waits of many seconds run without
    // delay and the exact pauses can be compared.
    api.Sleep = [](DWORD aMs) { Sleeps.push_back(aMs); };
  }

  // The state is static and outlives a test, so each setting and record above has to be put back
  // here. One that is forgotten would carry over into the next test of the same process.
  static void Reset() {
    // The starting list covers three states: index 0 runs and is the default of Service(), index 1
    // is stopped and serves the start tests, index 2 is paused and accepts two kinds of control.
    Services = {
        {L"WendrixDBService", L"Wendrix Database Application Server", SERVICE_RUNNING,
         SERVICE_ACCEPT_STOP},
        {L"Helper", L"A helper", SERVICE_STOPPED, 0},
        {L"Other", L"Other service", SERVICE_PAUSED,
         SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE},
    };
    OpenServiceFailAt = 0;
    VersionError = OpenManagerError = EnumError = ConfigError = DependentsError = 0;
    StartError = LockError = ChangeError = UnlockError = 0;
    PlatformId = VER_PLATFORM_WIN32_NT;
    EnumSizingSucceeds = ConfigSizingSucceeds = false;
    EnumSizingError = ERROR_MORE_DATA;
    ConfigSizingError = ERROR_INSUFFICIENT_BUFFER;
    DependentsSizingError = ERROR_MORE_DATA;
    StatusScript.clear();
    VersionSize = ManagerAccess = 0;
    Machine.clear();
    ServiceAccess.clear();
    Controls.clear();
    Sleeps.clear();
    ChangeArgs.clear();
    ChangeNullsOnly = true;
    StartCalls = StatusCalls = ConfigCalls = DependentCalls = Locks = Unlocks = OpenHandles = 0;
  }
};

// Every test runs on a fresh scripted manager and gets the real seam back after.
class TFakeScmFixture : public testing::Test {
 protected:
  // fScope is a member and is therefore constructed before SetUp() runs, that is, before Install()
  // replaces the entries.
  void SetUp() override {
    TFakeScm::Reset();
    TFakeScm::Install();
  }
  void TearDown() override {
    // Every handle the wrapper opened was closed again, whatever happened.
    fManager.reset();
    // Managers local to a test body are gone by now and fManager was just reset, so a count other
    // than 0 means a handle that was left open or closed twice.
    EXPECT_EQ(TFakeScm::OpenHandles, 0);
  }

  // Builds and opens a new manager; an earlier one is destroyed, and references to its services
  // with it. Locking is set before SetActive() because it changes the rights asked for when
  // opening. The list is read at that moment, so a test has to arrange its services first.
  TServiceManager& Manager(bool aAllowLocking = false) {
    fManager = std::make_unique<TServiceManager>();
    fManager->SetAllowLocking(aAllowLocking);
    fManager->SetActive(true);
    return *fManager;
  }
  // Opens a manager without locking if the test has none yet, otherwise uses the one there. The
  // reference belongs to fManager and ends with it.
  TServiceInfo& Service(const wchar_t* aName = L"WendrixDBService") {
    if (!fManager) Manager();
    return fManager->ServiceByName(aName);
  }

  // Declared before fManager and so destroyed after it: a manager that is still there closes its
  // handles through the scripted entries.
  TServiceApiScope fScope;                    // restores the seam after the test
  std::unique_ptr<TServiceManager> fManager;  // the manager under test
};

// Makes one step for StatusScript. In the waiting tests the check point shows progress and the
// wait hint, in milliseconds, how long the service may take.
SERVICE_STATUS Status(DWORD aState, DWORD aCheckPoint, DWORD aWaitHint) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = aState;
  status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
  status.dwCheckPoint = aCheckPoint;
  status.dwWaitHint = aWaitHint;
  return status;
}

// Runs aStatement and expects EOSError with aCode.
#define EXPECT_OS_ERROR(aStatement, aCode)                         \
  do {                                                             \
    try {                                                          \
      aStatement;                                                  \
      ADD_FAILURE() << "no EOSError from " #aStatement;            \
    } catch (const ::vq::EOSError& e) {                            \
      EXPECT_EQ(e.ErrorCode(), static_cast<std::uint32_t>(aCode)); \
      EXPECT_EQ(e.Message(), ::vq::SysErrorMessage(aCode));        \
    }                                                              \
  } while (false)

// --- opening the manager and building the list ---------------------------------

using TServiceManagerSeamTest = TFakeScmFixture;

class TServiceManagerAccessTest : public TFakeScmFixture,
                                  public testing::WithParamInterface<bool> {};

// 276 is the size of OSVERSIONINFOW: five 4-byte members and 128 characters of 2 bytes, 20 + 256.
// The access is connect (1) plus enumerate (4), 0x0005; allowing locks adds the lock right (8),
// 0x000D.
TEST_P(TServiceManagerAccessTest, OpensLocalManagerWithTheLeastRights) {
  TServiceManager& manager = Manager(/*aAllowLocking=*/GetParam());
  EXPECT_TRUE(manager.Active());
  EXPECT_EQ(TFakeScm::VersionSize, 276u);
  EXPECT_EQ(TFakeScm::Machine, L"");
  EXPECT_EQ(TFakeScm::ManagerAccess, GetParam() ? 0x000Du : 0x0005u);
  EXPECT_EQ(manager.ServiceCount(), 3);
}

// Bool() runs the test with false and with true.
INSTANTIATE_TEST_SUITE_P(AllowLocking, TServiceManagerAccessTest, testing::Bool());

TEST_F(TServiceManagerSeamTest, CopiesEntriesInEnumerationOrder) {
  // Makes one entry a shared process, so the list is not made of one service type alone.
  TFakeScm::Services[2].ServiceType = SERVICE_WIN32_SHARE_PROCESS;
  TServiceManager& manager = Manager();
  for (int i = 0; i < manager.ServiceCount(); ++i) {
    TServiceInfo& service = manager.Services(i);
    const TFakeService& fake = TFakeScm::Services[static_cast<std::size_t>(i)];
    EXPECT_EQ(service.Index(), i);
    EXPECT_EQ(service.ServiceName(), fake.Name);
    EXPECT_EQ(service.DisplayName(), fake.Display);
  }
  EXPECT_EQ(manager.Services(0).State(), ssRunning);
  EXPECT_EQ(manager.Services(2).State(), ssPaused);
  EXPECT_EQ(manager.Services(2).Accepts(), (TServiceAccepts{saStop, saPauseContinue}));
  // State() and Accepts() above were answered from the data copied during the enumeration; one
  // question to the manager would make this 1.
  EXPECT_EQ(TFakeScm::StatusCalls, 0) << "a snapshot read must not ask the manager";
}

TEST_F(TServiceManagerSeamTest, NonNtPlatformIsRefused) {
  TFakeScm::PlatformId = VER_PLATFORM_WIN32_WINDOWS;
  // Uses a local manager instead of Manager(), because SetActive() throws here and the object is
  // examined afterwards.
  TServiceManager manager;
  EXPECT_VQ_EXCEPTION(manager.SetActive(true), "This program only works on Windows NT, 2000 or XP");
  EXPECT_FALSE(manager.Active());
  EXPECT_EQ(TFakeScm::ManagerAccess, 0u) << "the manager must not be opened";
}

// A failing call while opening: the manager stays inactive, closes what it opened,
// and the error carries the call's code.
struct TOpenFailure {
  const char* Name;
  // A plain function pointer, so the lambdas given for it must capture nothing; they reach the
  // script through its static members.
  void (*Arrange)();
  DWORD Code;
};

class TServiceManagerOpenFailureTest : public TFakeScmFixture,
                                       public testing::WithParamInterface<TOpenFailure> {};

TEST_P(TServiceManagerOpenFailureTest, LeavesTheManagerInactive) {
  // Has to run before SetActive(), which makes the calls that are told to fail.
  GetParam().Arrange();
  TServiceManager manager;
  EXPECT_OS_ERROR(manager.SetActive(true), GetParam().Code);
  EXPECT_FALSE(manager.Active());
  EXPECT_EQ(manager.ServiceCount(), 0);
}

// The cases follow the order of the calls. In the last one the manager handle was already open
// when the failure came, so the count in TearDown() also covers closing it.
INSTANTIATE_TEST_SUITE_P(
    Calls, TServiceManagerOpenFailureTest,
    testing::Values(
        TOpenFailure{"GetVersionEx", [] { TFakeScm::VersionError = ERROR_INVALID_PARAMETER; },
                     ERROR_INVALID_PARAMETER},
        TOpenFailure{"OpenSCManager", [] { TFakeScm::OpenManagerError = ERROR_ACCESS_DENIED; },
                     ERROR_ACCESS_DENIED},
        TOpenFailure{"EnumerationSizing", [] { TFakeScm::EnumSizingError = ERROR_INVALID_HANDLE; },
                     ERROR_INVALID_HANDLE}),
    [](const testing::TestParamInfo<TOpenFailure>& aInfo) { return aInfo.param.Name; });

TEST_F(TServiceManagerSeamTest, EmptyWhenTheSizingCallSucceeds) {
  TFakeScm::EnumSizingSucceeds = true;
  TServiceManager& manager = Manager();
  EXPECT_TRUE(manager.Active());
  EXPECT_EQ(manager.ServiceCount(), 0);
}

// EnumError leaves the sizing call alone, so the failure comes after the size is known. Unlike a
// failed sizing call it raises nothing: the manager is active with an empty list.
TEST_F(TServiceManagerSeamTest, EmptyWithoutErrorWhenTheSecondEnumerationFails) {
  TFakeScm::EnumError = ERROR_ACCESS_DENIED;
  TServiceManager& manager = Manager();
  EXPECT_TRUE(manager.Active());
  EXPECT_EQ(manager.ServiceCount(), 0);
}

// ServiceByName compares only the ASCII letters without case.
struct TLookupCase {
  const char* Name;
  const wchar_t* Query;
  int Expected;  // index of the entry found, -1 for "Service not found"
};

class TServiceManagerLookupTest : public TFakeScmFixture,
                                  public testing::WithParamInterface<TLookupCase> {};

TEST_P(TServiceManagerLookupTest, FindsTheFirstMatch) {
  // Two names differ only in ASCII case, so "Dup" matches both and must give the earlier one,
  // index 2. The other special name starts with a non-ASCII letter, which must match exactly while
  // the rest of the name is compared without case.
  TFakeScm::Services = {
      {L"WendrixDBService", L"x"}, {L"\u00C4pfel-1", L"y"}, {L"dup", L"z"}, {L"DUP", L"w"}};
  TServiceManager& manager = Manager();
  if (GetParam().Expected < 0) {
    EXPECT_VQ_EXCEPTION(manager.ServiceByName(GetParam().Query), "Service not found");
  } else {
    EXPECT_EQ(manager.ServiceByName(GetParam().Query).Index(), GetParam().Expected);
  }
}

// Besides the case rules, this pins down that the whole service name has to match: a prefix finds
// nothing, and neither does a display name.
INSTANTIATE_TEST_SUITE_P(Names, TServiceManagerLookupTest,
                         testing::Values(TLookupCase{"Exact", L"WendrixDBService", 0},
                                         TLookupCase{"LowerCase", L"wendrixdbservice", 0},
                                         TLookupCase{"UpperCase", L"WENDRIXDBSERVICE", 0},
                                         TLookupCase{"NonAsciiSame", L"\u00C4PFEL-1", 1},
                                         TLookupCase{"NonAsciiOtherCase", L"\u00E4pfel-1", -1},
                                         TLookupCase{"FirstOfTwo", L"Dup", 2},
                                         TLookupCase{"Prefix", L"Wendrix", -1},
                                         TLookupCase{"DisplayName", L"x", -1}),
                         [](const testing::TestParamInfo<TLookupCase>& aInfo) {
                           // The test library accepts only letters, digits and underscores in
                           // these names, and each must be unique within its suite, so a new case
                           // needs a Name of that kind.
                           return aInfo.param.Name;
                         });

TEST_F(TServiceManagerSeamTest, SortsByDisplayNameOrdinallyKeepingIndex) {
  const std::vector<std::wstring> displays = {L"b", L"B",   L"a",      L"ab",
                                              L"",  L"Zed", L"\u00E9", L"a"};
  TFakeScm::Services.clear();
  // The service name carries the original position, S0 to S7, so each entry can be recognised
  // after the sort.
  for (std::size_t i = 0; i < displays.size(); ++i) {
    TFakeScm::Services.push_back({L"S" + std::to_wstring(i), displays[i]});
  }
  TServiceManager& manager = Manager();
  manager.SortByDisplayName();
  // Order by character value: the empty string, then capitals (B is 0x42, Z is 0x5A), small
  // letters from 0x61, and last 0xE9. A sort by language rules would put "a" before "B".
  const std::vector<std::wstring> sorted = {L"", L"B", L"Zed", L"a", L"a", L"ab", L"b", L"\u00E9"};
  ASSERT_EQ(manager.ServiceCount(), static_cast<int>(sorted.size()));
  for (int i = 0; i < manager.ServiceCount(); ++i) {
    const TServiceInfo& service = manager.Services(i);
    EXPECT_EQ(service.DisplayName(), sorted[static_cast<std::size_t>(i)]) << i;
    // Shows that entries move as a whole: the one with Index() 1 is still S1 with display name
    // "B". The two entries called "a", S2 and S7, may come in either order.
    EXPECT_EQ(service.ServiceName(), L"S" + std::to_wstring(service.Index()));
  }
}

TEST_F(TServiceManagerSeamTest, SortingEmptyOrSingleListsIsHarmless) {
  // Leaves just the first service for the one-entry sort; the empty list comes from
  // SetActive(false) further down.
  TFakeScm::Services.erase(TFakeScm::Services.begin() + 1, TFakeScm::Services.end());
  TServiceManager& manager = Manager();
  manager.SortByDisplayName();
  EXPECT_EQ(manager.Services(0).ServiceName(), L"WendrixDBService");
  manager.SetActive(false);
  manager.SortByDisplayName();
  EXPECT_EQ(manager.ServiceCount(), 0);
}

// --- one service: state, accepted controls, commands -------------------------------

using TServiceInfoSeamTest = TFakeScmFixture;

struct TStateCase {
  DWORD Win32State;
  int Expected;  // TServiceState, or -1 for "Service State unknown"
};

class TServiceInfoStateTest : public TFakeScmFixture,
                              public testing::WithParamInterface<TStateCase> {};

TEST_P(TServiceInfoStateTest, MapsTheWin32State) {
  // Set before Service(), which opens the manager and copies the state. An unknown value must not
  // disturb the opening; the exception is expected only from State().
  TFakeScm::Services[0].State = GetParam().Win32State;
  TServiceInfo& service = Service();
  if (GetParam().Expected < 0) {
    EXPECT_VQ_EXCEPTION(service.State(), "Service State unknown");
  } else {
    EXPECT_EQ(service.State(), static_cast<TServiceState>(GetParam().Expected));
  }
}

// The Win32 states run from 1 to 7, so 0 and 8 test the values just outside both ends.
INSTANTIATE_TEST_SUITE_P(States, TServiceInfoStateTest,
                         testing::Values(TStateCase{0, -1}, TStateCase{SERVICE_STOPPED, ssStopped},
                                         TStateCase{SERVICE_START_PENDING, ssStartPending},
                                         TStateCase{SERVICE_STOP_PENDING, ssStopPending},
                                         TStateCase{SERVICE_RUNNING, ssRunning},
                                         TStateCase{SERVICE_CONTINUE_PENDING, ssContinuePending},
                                         TStateCase{SERVICE_PAUSE_PENDING, ssPausePending},
                                         TStateCase{SERVICE_PAUSED, ssPaused}, TStateCase{8, -1}));

struct TAcceptsCase {
  DWORD Bits;
  TServiceAccepts Expected;
};

class TServiceInfoAcceptsTest : public TFakeScmFixture,
                                public testing::WithParamInterface<TAcceptsCase> {};

TEST_P(TServiceInfoAcceptsTest, ReadsTheLowThreeBits) {
  TFakeScm::Services[0].Accepted = GetParam().Bits;
  EXPECT_EQ(Service().Accepts(), GetParam().Expected);
}

// 0xFFF8 has the low three bits clear and so gives an empty set. 0x105 is 0x100 + 4 + 1: the high
// bit is ignored, shutdown and stop remain.
INSTANTIATE_TEST_SUITE_P(Bits, TServiceInfoAcceptsTest,
                         testing::Values(TAcceptsCase{0x0, {}}, TAcceptsCase{0x1, {saStop}},
                                         TAcceptsCase{0x2, {saPauseContinue}},
                                         TAcceptsCase{0x4, {saShutdown}},
                                         TAcceptsCase{0x7, {saStop, saPauseContinue, saShutdown}},
                                         TAcceptsCase{0xFFF8, {}},
                                         TAcceptsCase{0x105, {saStop, saShutdown}}));

TEST_F(TServiceInfoSeamTest, LiveReadsAskEveryTime) {
  TServiceInfo& service = Service();
  service.SetLive(true);
  // Changed after the list was built, so the new state can only be seen by asking the manager
  // again.
  TFakeScm::Services[0].State = SERVICE_PAUSED;
  EXPECT_EQ(service.State(), ssPaused);
  TFakeScm::Services[0].Accepted = SERVICE_ACCEPT_SHUTDOWN;
  EXPECT_EQ(service.Accepts(), TServiceAccepts{saShutdown});
  EXPECT_EQ(TFakeScm::StatusCalls, 2);
  // 0x0004 is the right to query the status. Two entries mean that the service is opened anew for
  // each live read and no handle is kept.
  EXPECT_EQ(TFakeScm::ServiceAccess, (std::vector<DWORD>{0x0004, 0x0004}));
}

// A command: the access it opens the service with and the call it makes.
struct TCommandCase {
  const char* Name;
  void (TServiceInfo::*Command)(bool);
  // Each is the right for the command plus the right to query the status (0x04): start 0x10 gives
  // 0x14, stop 0x20 gives 0x24, pause and continue 0x40 give 0x44.
  DWORD Access;
  DWORD Control;  // 0: StartServiceW
};

class TServiceInfoCommandTest : public TFakeScmFixture,
                                public testing::WithParamInterface<TCommandCase> {};

TEST_P(TServiceInfoCommandTest, OpensWithItsAccessAndReleases) {
  // The default entry accepts stop alone; the pause and continue cases need the second bit as
  // well.
  TFakeScm::Services[0].Accepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;
  TServiceInfo& service = Service();
  (service.*GetParam().Command)(false);
  EXPECT_EQ(TFakeScm::ServiceAccess, std::vector<DWORD>{GetParam().Access});
  if (GetParam().Control == 0) {
    EXPECT_EQ(TFakeScm::StartCalls, 1);
  } else {
    EXPECT_EQ(TFakeScm::Controls, std::vector<DWORD>{GetParam().Control});
  }
  EXPECT_EQ(TFakeScm::OpenHandles, 1) << "only the manager handle stays open";
  EXPECT_EQ(service.State(), ssRunning) << "the status a control hands back is discarded";
}

INSTANTIATE_TEST_SUITE_P(
    Commands, TServiceInfoCommandTest,
    testing::Values(
        TCommandCase{"Start", &TServiceInfo::ServiceStart, 0x0014, 0},
        TCommandCase{"Stop", &TServiceInfo::ServiceStop, 0x0024, SERVICE_CONTROL_STOP},
        TCommandCase{"Pause", &TServiceInfo::ServicePause, 0x0044, SERVICE_CONTROL_PAUSE},
        TCommandCase{"Continue", &TServiceInfo::ServiceContinue, 0x0044, SERVICE_CONTROL_CONTINUE}),
    [](const testing::TestParamInfo<TCommandCase>& aInfo) { return aInfo.param.Name; });

TEST_F(TServiceInfoSeamTest, FailedStartReleasesTheHandle) {
  TFakeScm::StartError = ERROR_SERVICE_DISABLED;
  // Waiting is asked for, yet the error of the start call itself has to come out, not a timeout.
  EXPECT_OS_ERROR(Service().ServiceStart(true), ERROR_SERVICE_DISABLED);
  EXPECT_EQ(TFakeScm::OpenHandles, 1);
}

// Waiting: the statuses the manager reports after the start, the pauses the
// wrapper sleeps, and whether it gives up.
struct TWaitCase {
  const char* Name;
  // Given out one for each status query; the last one repeats if the wrapper asks more often.
  std::vector<SERVICE_STATUS> Statuses;
  std::vector<DWORD> Sleeps;
  bool GivesUp;
};

// The expected pauses are a tenth of the wait hint, kept between 1000 and 10000 ms: a hint of 200
// gives 1000, 20000 gives 2000, 30000 gives 3000 and 300000 gives 10000.
class TServiceInfoWaitTest : public TFakeScmFixture,
                             public testing::WithParamInterface<TWaitCase> {};

TEST_P(TServiceInfoWaitTest, SleepsTheWaitHintWhileTheCheckPointAdvances) {
  TFakeScm::StatusScript.assign(GetParam().Statuses.begin(), GetParam().Statuses.end());
  // Helper is listed as stopped. Building the list does not use up the script, so its first status
  // goes to the first query after that.
  TServiceInfo& service = Service(L"Helper");
  if (GetParam().GivesUp) {
    EXPECT_VQ_EXCEPTION(service.ServiceStart(true), "Service did not react within timeframe given");
  } else {
    service.ServiceStart(true);
    // The entry was copied as stopped, so running here means that the wait has stored the status
    // it saw.
    EXPECT_EQ(service.State(), ssRunning);
  }
  EXPECT_EQ(TFakeScm::Sleeps, GetParam().Sleeps);
  EXPECT_EQ(TFakeScm::OpenHandles, 1);
}

// Time without progress counts against the whole hint. With a hint of 2500 and a fixed check
// point, three pauses of 1000 pass it and the wait gives up; a hint of 0 allows five such pauses.
// A check point that advances starts the count again, so three pauses are fine with hints of 200
// and 300. A service reported as stopped gets a single pause.
INSTANTIATE_TEST_SUITE_P(
    Scripts, TServiceInfoWaitTest,
    testing::Values(
        TWaitCase{"RunningAtOnce", {Status(SERVICE_RUNNING, 0, 0)}, {}, false},
        TWaitCase{"ProgressKeepsWaiting",
                  {Status(SERVICE_START_PENDING, 1, 200), Status(SERVICE_START_PENDING, 2, 300),
                   Status(SERVICE_START_PENDING, 3, 300), Status(SERVICE_RUNNING, 0, 0)},
                  {1000, 1000, 1000},
                  false},
        // It looked again only after the whole hint: a service running after one
        // second with a 30 s hint kept the window checking for 30 s.
        TWaitCase{"LooksAgainAtATenthOfTheHint",
                  {Status(SERVICE_START_PENDING, 1, 30000), Status(SERVICE_RUNNING, 0, 0)},
                  {3000},
                  false},
        TWaitCase{"LooksAgainAtMostEveryTenSeconds",
                  {Status(SERVICE_START_PENDING, 1, 300000), Status(SERVICE_RUNNING, 0, 0)},
                  {10000},
                  false},
        TWaitCase{"HintWithoutProgressIsWaitedOutWhole",
                  {Status(SERVICE_START_PENDING, 1, 20000), Status(SERVICE_START_PENDING, 1, 20000),
                   Status(SERVICE_START_PENDING, 2, 20000), Status(SERVICE_RUNNING, 0, 0)},
                  {2000, 2000, 2000},
                  false},
        TWaitCase{"NoWaitHintAllowsFiveSeconds",
                  {Status(SERVICE_START_PENDING, 1, 0), Status(SERVICE_START_PENDING, 1, 0),
                   Status(SERVICE_START_PENDING, 1, 0), Status(SERVICE_START_PENDING, 1, 0),
                   Status(SERVICE_START_PENDING, 1, 0), Status(SERVICE_START_PENDING, 1, 0)},
                  {1000, 1000, 1000, 1000, 1000},
                  true},
        TWaitCase{"NoProgressForTheWholeHintGivesUp",
                  {Status(SERVICE_START_PENDING, 4, 2500), Status(SERVICE_START_PENDING, 4, 2500),
                   Status(SERVICE_START_PENDING, 4, 2500), Status(SERVICE_START_PENDING, 4, 2500)},
                  {1000, 1000, 1000},
                  true},
        TWaitCase{"StoppedNeverRuns", {Status(SERVICE_STOPPED, 0, 0)}, {1000}, true}),
    [](const testing::TestParamInfo<TWaitCase>& aInfo) { return aInfo.param.Name; });

TEST_F(TServiceInfoSeamTest, SettingAStateWaitsOutAPendingOneFirst) {
  // Stop pending, then stopped: the target running needs a start afterwards.
  TFakeScm::StatusScript = {Status(SERVICE_STOP_PENDING, 1, 100),
                            Status(SERVICE_STOP_PENDING, 1, 100), Status(SERVICE_STOPPED, 0, 0),
                            Status(SERVICE_RUNNING, 0, 0)};
  TServiceInfo& service = Service(L"Helper");
  // The first status shows the pending stop, and the wait sees it once more, pauses 1000 ms and
  // then finds the service stopped. Only then is the start made, and the last status confirms it.
  service.SetState(ssRunning);
  EXPECT_EQ(TFakeScm::StartCalls, 1);
  EXPECT_EQ(TFakeScm::Sleeps, std::vector<DWORD>{1000});
  EXPECT_EQ(service.State(), ssRunning);
}

std::string StateName(const testing::TestParamInfo<TServiceState>& aInfo) {
  // Indexed by the enumeration value, so the names must stand in the order of TServiceState;
  // reordering one without the other would label the tests wrongly.
  constexpr const char* kNames[] = {"Stopped",         "StartPending", "StopPending", "Running",
                                    "ContinuePending", "PausePending", "Paused"};
  return kNames[aInfo.param];
}

class TServiceInfoTransitionalTest : public TFakeScmFixture,
                                     public testing::WithParamInterface<TServiceState> {};

TEST_P(TServiceInfoTransitionalTest, CannotBeATargetAndChangesNothing) {
  TServiceInfo& service = Service(L"Helper");
  // The target is refused whatever state the service is in. The counts below show one status query
  // before the refusal and no command sent.
  EXPECT_VQ_EXCEPTION(service.SetState(GetParam()),
                      "Cannot set a transitional state in TServiceInfo.");
  EXPECT_EQ(TFakeScm::StatusCalls, 1) << "decided on a fresh status";
  EXPECT_EQ(TFakeScm::StartCalls, 0);
  EXPECT_TRUE(TFakeScm::Controls.empty());
}

INSTANTIATE_TEST_SUITE_P(PendingStates, TServiceInfoTransitionalTest,
                         testing::Values(ssStartPending, ssStopPending, ssContinuePending,
                                         ssPausePending),
                         StateName);

// --- configuration ------------------------------------------------------------------

TEST_F(TServiceInfoSeamTest, ConfigurationIsReadOnceUnlessLive) {
  TServiceInfo& service = Service();
  // UserName() does not start a read by itself: it is empty until another property, here
  // BinaryPath(), has loaded the configuration.
  EXPECT_EQ(service.UserName(), L"");
  EXPECT_EQ(service.BinaryPath(), L"C:\\Server\\brandor.exe");
  EXPECT_TRUE(service.OwnProcess());
  EXPECT_FALSE(service.Interactive());
  EXPECT_EQ(service.StartType(), ssManual);
  EXPECT_EQ(service.UserName(), L"LocalSystem");
  EXPECT_EQ(TFakeScm::ConfigCalls, 2) << "one sizing call and one read";
  // 0x0001 is the right to query the configuration. A single entry shows that the properties read
  // above shared one open and one load.
  EXPECT_EQ(TFakeScm::ServiceAccess, std::vector<DWORD>{0x0001});
  service.SetLive(true);
  TFakeScm::Services[0].StartType = SERVICE_DISABLED;
  // Being live, this read repeats the sizing call and the read, which takes the count from 2 to 4.
  EXPECT_EQ(service.StartType(), ssDisabled);
  EXPECT_EQ(TFakeScm::ConfigCalls, 4);
}

// A configuration read that fails, and what it raises.
struct TConfigFailure {
  const char* Name;
  void (*Arrange)();
  // Selects the check: an EOSError with Code, a failed assertion, or the exception for an unknown
  // start type. Code is used for the first kind alone.
  enum { kOSError, kAssertion, kStartType } Kind;
  DWORD Code;
};

class TServiceInfoConfigFailureTest : public TFakeScmFixture,
                                      public testing::WithParamInterface<TConfigFailure> {};

TEST_P(TServiceInfoConfigFailureTest, RaisesAndKeepsNothing) {
  // The entry is taken before Arrange() runs, so the list is built from the normal script and the
  // failure hits the configuration read only. The renamed case depends on this: the entry keeps
  // the old name, which can no longer be opened.
  TServiceInfo& service = Service();
  GetParam().Arrange();
  switch (GetParam().Kind) {
    case TConfigFailure::kOSError:
      EXPECT_OS_ERROR(service.BinaryPath(), GetParam().Code);
      break;
    case TConfigFailure::kAssertion:
      try {
        service.BinaryPath();
        ADD_FAILURE() << "no assertion failure";
      } catch (const EAssertionFailed& e) {
        // Finding the text at position 0 means the message starts with it. The line number after
        // it is left out, so edits to the wrapper do not break the test.
        EXPECT_EQ(e.Message().rfind("Assertion failure (ServiceManager, line ", 0), 0u)
            << e.Message();
      }
      break;
    case TConfigFailure::kStartType:
      EXPECT_VQ_EXCEPTION(service.BinaryPath(), "Service Start Type unknown");
      break;
  }
  // As UserName() never loads anything, an empty result shows that the failed read stored no part
  // of the configuration, even where the call itself succeeded and a value in it was refused.
  EXPECT_EQ(service.UserName(), L"");
  EXPECT_EQ(TFakeScm::OpenHandles, 1) << "the service handle was released";
  // Nothing was cached: the next read asks again.
  const std::size_t opened = TFakeScm::ServiceAccess.size();
  EXPECT_ANY_THROW(service.StartType());
  // Compares the number of attempts, not of successful opens, so it also holds for the case in
  // which opening is what fails.
  EXPECT_GT(TFakeScm::ServiceAccess.size(), opened);
}

// Some cases fail in a call, others deliver a complete configuration with a value the wrapper
// refuses: a driver type fails an assertion, and boot and system start have no start type to map
// to.
INSTANTIATE_TEST_SUITE_P(
    Failures, TServiceInfoConfigFailureTest,
    testing::Values(
        TConfigFailure{"SizingSucceeds", [] { TFakeScm::ConfigSizingSucceeds = true; },
                       TConfigFailure::kAssertion, 0},
        TConfigFailure{"SizingFails", [] { TFakeScm::ConfigSizingError = ERROR_ACCESS_DENIED; },
                       TConfigFailure::kOSError, ERROR_ACCESS_DENIED},
        TConfigFailure{"ReadFails", [] { TFakeScm::ConfigError = ERROR_INVALID_HANDLE; },
                       TConfigFailure::kOSError, ERROR_INVALID_HANDLE},
        TConfigFailure{"OpenFails", [] { TFakeScm::Services[0].Name = L"Renamed"; },
                       TConfigFailure::kOSError, ERROR_SERVICE_DOES_NOT_EXIST},
        TConfigFailure{"DriverType",
                       [] { TFakeScm::Services[0].ServiceType = SERVICE_KERNEL_DRIVER; },
                       TConfigFailure::kAssertion, 0},
        TConfigFailure{"BootStart", [] { TFakeScm::Services[0].StartType = SERVICE_BOOT_START; },
                       TConfigFailure::kStartType, 0},
        TConfigFailure{"SystemStart",
                       [] { TFakeScm::Services[0].StartType = SERVICE_SYSTEM_START; },
                       TConfigFailure::kStartType, 0}),
    [](const testing::TestParamInfo<TConfigFailure>& aInfo) { return aInfo.param.Name; });

TEST_F(TServiceInfoSeamTest, InteractiveSharedProcessFlags) {
  // The interactive flag is a separate bit on top of the process type, so both have to be read
  // from the same value.
  TFakeScm::Services[0].ServiceType = SERVICE_WIN32_SHARE_PROCESS | SERVICE_INTERACTIVE_PROCESS;
  TServiceInfo& service = Service();
  EXPECT_FALSE(service.OwnProcess());
  EXPECT_TRUE(service.Interactive());
}

TEST_F(TServiceInfoSeamTest, StartTypeChangePassesOnlyTheNewType) {
  // The database is locked for the change, which needs a manager opened with the lock right.
  TServiceInfo& service = Manager(/*aAllowLocking=*/true).ServiceByName(L"Helper");
  service.SetStartType(ssAutomatic);
  EXPECT_EQ(TFakeScm::ChangeArgs,
            (std::vector<DWORD>{SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE}));
  EXPECT_TRUE(TFakeScm::ChangeNullsOnly);
  // The configuration is read first (0x0001), then the service is opened a second time with the
  // right to change it (0x0002).
  EXPECT_EQ(TFakeScm::ServiceAccess, (std::vector<DWORD>{0x0001, 0x0002}));
  EXPECT_EQ(TFakeScm::Locks, 1);
  EXPECT_EQ(TFakeScm::Unlocks, 1);
  EXPECT_EQ(service.StartType(), ssAutomatic);
}

// A start-type change that fails after the database was locked, or at the lock.
struct TChangeFailure {
  const char* Name;
  void (*Arrange)();
  DWORD Code;
  // How often the lock must be given back: 0 if it was never obtained, otherwise 1.
  int Unlocks;
};

class TServiceInfoChangeFailureTest : public TFakeScmFixture,
                                      public testing::WithParamInterface<TChangeFailure> {};

TEST_P(TServiceInfoChangeFailureTest, GivesTheLockAndHandleBack) {
  TServiceInfo& service = Manager(/*aAllowLocking=*/true).ServiceByName(L"Helper");
  // Runs after the manager is open, which by itself opens no service, so the count for
  // OpenServiceFailAt starts with SetStartType().
  GetParam().Arrange();
  EXPECT_OS_ERROR(service.SetStartType(ssDisabled), GetParam().Code);
  EXPECT_EQ(TFakeScm::Unlocks, GetParam().Unlocks);
  EXPECT_EQ(TFakeScm::OpenHandles, 1);
  // Closing the manager must not unlock once more, so the count stays the same even where the
  // unlock call failed.
  fManager->SetActive(false);
  EXPECT_EQ(TFakeScm::Unlocks, GetParam().Unlocks) << "no lock may be left to give back";
}

// The third case shows that the lock is already held when the service is opened for the change,
// since a failure there still has to unlock. In the last case both calls fail and the later error,
// from the unlock, is the one the caller sees.
INSTANTIATE_TEST_SUITE_P(
    Failures, TServiceInfoChangeFailureTest,
    testing::Values(
        TChangeFailure{"Lock", [] { TFakeScm::LockError = ERROR_SERVICE_DATABASE_LOCKED; },
                       ERROR_SERVICE_DATABASE_LOCKED, 0},
        TChangeFailure{"Change", [] { TFakeScm::ChangeError = ERROR_ACCESS_DENIED; },
                       ERROR_ACCESS_DENIED, 1},
        TChangeFailure{"OpenForChange",
                       // The first open reads the configuration, the second would change it.
                       [] { TFakeScm::OpenServiceFailAt = 2; }, ERROR_ACCESS_DENIED, 1},
        TChangeFailure{"UnlockReplacesChangeError",
                       [] {
                         TFakeScm::ChangeError = ERROR_ACCESS_DENIED;
                         TFakeScm::UnlockError = ERROR_INVALID_SERVICE_LOCK;
                       },
                       ERROR_INVALID_SERVICE_LOCK, 1}),
    [](const testing::TestParamInfo<TChangeFailure>& aInfo) { return aInfo.param.Name; });

// --- dependents ---------------------------------------------------------------------

TEST_F(TServiceInfoSeamTest, DependentsAreEntriesOfTheListReadOnce) {
  // Deliberately not in list order: the dependents have to keep the order in which the manager
  // reports them.
  TFakeScm::Services[0].Dependents = {L"Other", L"Helper"};
  TServiceManager& manager = Manager();
  TServiceInfo& service = manager.ServiceByName(L"WendrixDBService");
  ASSERT_EQ(service.DependentCount(), 2);
  // Compares addresses: a dependent is the very entry of the manager's list, not a copy of it.
  EXPECT_EQ(&service.Dependents(0), &manager.ServiceByName(L"Other"));
  EXPECT_EQ(&service.Dependents(1), &manager.ServiceByName(L"Helper"));
  EXPECT_VQ_EXCEPTION(service.Dependents(2), "Index out of bounds");
  EXPECT_VQ_EXCEPTION(service.Dependents(-1), "Index out of bounds");
  EXPECT_EQ(TFakeScm::DependentCalls, 2) << "one sizing call and one read, then cached";
  // 0x0008 is the right to enumerate dependents. The two accesses out of range did not open the
  // service again.
  EXPECT_EQ(TFakeScm::ServiceAccess, std::vector<DWORD>{0x0008});
}

TEST_F(TServiceInfoSeamTest, NoDependentsAreAskedForAgain) {
  TServiceInfo& service = Service();
  EXPECT_EQ(service.DependentCount(), 0);
  EXPECT_EQ(service.DependentCount(), 0);
  // One call for each DependentCount(), as the sizing call already succeeds when there are none.
  // An empty result is not remembered, unlike a list with entries.
  EXPECT_EQ(TFakeScm::DependentCalls, 2);
}

struct TDependentsFailure {
  const char* Name;
  void (*Arrange)();
  DWORD Code;  // 0: "Service not found"
};

class TServiceInfoDependentsFailureTest : public TFakeScmFixture,
                                          public testing::WithParamInterface<TDependentsFailure> {};

TEST_P(TServiceInfoDependentsFailureTest, RaisesAndSearchesAgainNextTime) {
  // Helper can be found and NotListed cannot, so the lookup fails after one dependent was already
  // resolved. If that partial list were kept, the second DependentCount() below would return
  // instead of throwing.
  TFakeScm::Services[0].Dependents = {L"Helper", L"NotListed"};
  GetParam().Arrange();
  TServiceInfo& service = Service();
  if (GetParam().Code == 0) {
    EXPECT_VQ_EXCEPTION(service.DependentCount(), "Service not found");
  } else {
    EXPECT_OS_ERROR(service.DependentCount(), GetParam().Code);
  }
  EXPECT_EQ(TFakeScm::OpenHandles, 1);
  const std::size_t opened = TFakeScm::ServiceAccess.size();
  EXPECT_ANY_THROW(service.DependentCount());
  EXPECT_GT(TFakeScm::ServiceAccess.size(), opened);
}

// The first case arranges nothing: the unlisted name set up in the test body is failure enough.
INSTANTIATE_TEST_SUITE_P(
    Failures, TServiceInfoDependentsFailureTest,
    testing::Values(
        TDependentsFailure{"NotInList", [] {}, 0},
        TDependentsFailure{"SizingFails",
                           [] { TFakeScm::DependentsSizingError = ERROR_ACCESS_DENIED; },
                           ERROR_ACCESS_DENIED},
        TDependentsFailure{"ReadFails", [] { TFakeScm::DependentsError = ERROR_INVALID_HANDLE; },
                           ERROR_INVALID_HANDLE}),
    [](const testing::TestParamInfo<TDependentsFailure>& aInfo) { return aInfo.param.Name; });

}  // namespace
}  // namespace vq::test

namespace vq {
// Enumeration values print as numbers, not as the characters of their byte.
void PrintTo(TServiceState aState, std::ostream* aStream);
// Stands in vq, the namespace of the enumeration, because the test library finds a PrintTo through
// the namespace of the type it prints.
void PrintTo(TServiceState aState, std::ostream* aStream) { *aStream << static_cast<int>(aState); }
}  // namespace vq
