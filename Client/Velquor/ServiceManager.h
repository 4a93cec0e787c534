// Object wrapper over the Windows service control manager: a snapshot list of the
// Win32 services of one machine, and per service its state, accepted controls,
// configuration and dependents, with start, stop, pause and continue.
//
// Errors: vq::Exception with a fixed English message, or vq::EOSError carrying the
// Win32 error code of a failed call. Every call to the system goes through the seam
// in ServiceApi.h.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ServiceApi.h"

namespace vq {

// A service's current state; the ordinal plus one is the Win32 dwCurrentState.
enum TServiceState : std::uint8_t {
  ssStopped,
  ssStartPending,
  ssStopPending,
  ssRunning,
  ssContinuePending,
  ssPausePending,
  ssPaused,
};

// A control a service accepts; the ordinal is the bit in dwControlsAccepted.
enum TServiceAccept : std::uint8_t { saStop, saPauseContinue, saShutdown };

// A set of TServiceAccept.
class TServiceAccepts {
 public:
  constexpr TServiceAccepts() = default;
  constexpr TServiceAccepts(std::initializer_list<TServiceAccept> aAccepts) {
    for (TServiceAccept a : aAccepts) Include(a);
  }
  constexpr bool Contains(TServiceAccept aAccept) const { return (fBits >> aAccept) & 1u; }
  constexpr void Include(TServiceAccept aAccept) {
    fBits = static_cast<std::uint8_t>(fBits | (1u << aAccept));
  }
  constexpr std::uint8_t Bits() const { return fBits; }
  friend constexpr bool operator==(TServiceAccepts, TServiceAccepts) = default;

 private:
  std::uint8_t fBits = 0;  // bit n set: TServiceAccept n is in the set
};

// The start types the wrapper knows: automatic (2), demand (3), disabled (4).
enum TServiceStartup : std::uint8_t { ssAutomatic, ssManual, ssDisabled };

class TServiceManager;

// One service of a manager's snapshot list. Created and owned by its
// TServiceManager, which frees it when the list is rebuilt or the manager goes
// inactive; references held elsewhere become invalid then. A service handle is
// open only while one operation runs. Not thread-safe.
class TServiceInfo {
 public:
  virtual ~TServiceInfo();
  TServiceInfo(const TServiceInfo&) = delete;
  TServiceInfo& operator=(const TServiceInfo&) = delete;

  // The service's key name.
  const std::wstring& ServiceName() const noexcept { return fServiceName; }
  // The service's display name.
  const std::wstring& DisplayName() const noexcept { return fDisplayName; }
  // Position of this entry in the manager's list when the list was built.
  int Index() const noexcept { return fIndex; }

  // When True, State, Accepts and the configuration are read anew on every access.
  bool Live() const noexcept { return fLive; }
  void SetLive(bool aValue) noexcept { fLive = aValue; }

  // The state from the last known status (queried first when Live). Raises
  // Exception "Service State unknown" for a state outside 1 to 7, EOSError when the
  // query fails.
  TServiceState State();
  // Brings the service into aValue, starting, stopping, pausing or continuing it
  // and waiting for the end of each transition. Raises Exception "Cannot set a
  // transitional state in TServiceInfo." for a pending value, and whatever the
  // commands raise.
  void SetState(TServiceState aValue);
  // The controls the service accepts (queried first when Live); EOSError when the
  // query fails.
  TServiceAccepts Accepts();

  // Configuration, read once (every time when Live). Raise EOSError when the
  // query fails, Exception "Service Start Type unknown" for a boot or system start
  // type, EAssertionFailed when the system answers outside its contract.
  bool OwnProcess();
  bool Interactive();
  TServiceStartup StartType();
  const std::wstring& BinaryPath();
  // Account the service starts under; empty until another configuration read or a
  // start-type change has queried the configuration. Never queries by itself.
  const std::wstring& UserName() const noexcept { return fUserName; }
  // Changes the start type while holding the service database lock. Nothing
  // happens when aValue is the current type. Raises Exception "Locking of the
  // service manager not allowed!" unless the manager allows locking, and EOSError.
  void SetStartType(TServiceStartup aValue);

  // Number of services that depend on this one. Raises EOSError, or Exception
  // "Service not found" when a dependent is not in the manager's list.
  int DependentCount();
  // A dependent service, an entry of the manager's list. Raises Exception "Index out
  // of bounds" and whatever DependentCount raises.
  TServiceInfo& Dependents(int aIndex);

  // Starts the service; with aWait blocks until it runs, looking again every
  // tenth of the wait hint (1 to 10 s). Raises EOSError, and Exception "Service
  // did not react within timeframe given" when the check point does not move for
  // a whole wait hint (5 s without one) or the service is no longer on its way.
  void ServiceStart(bool aWait);
  // Stops the service; with aWait blocks until it stopped. Raises Exception
  // "Service cannot be Stopped" when it does not accept stop, then as ServiceStart.
  void ServiceStop(bool aWait);
  // Pauses the service; with aWait blocks until it paused. Raises Exception
  // "Service cannot be paused" when it does not accept pause, then as ServiceStart.
  void ServicePause(bool aWait);
  // Continues the service; with aWait blocks until it runs. Raises Exception
  // "Service cannot be continued" when it does not accept it, then as ServiceStart.
  void ServiceContinue(bool aWait);

 private:
  friend class TServiceManager;
  TServiceInfo(TServiceManager& aManager, int aIndex, const ENUM_SERVICE_STATUSW& aEntry);

  void AcquireHandle(DWORD aDesiredAccess);
  void ReleaseHandle() noexcept;
  void QueryStatus();
  void QueryConfig();
  void SearchDependents();
  void WaitForState(DWORD aDesiredState);
  void Control(DWORD aAccess, DWORD aControl, DWORD aReachedState, bool aWait);

  int fIndex;                              // position when the list was built
  TServiceManager& fServiceManager;        // the owning manager, borrowed
  TScHandle fHandle;                       // open only during one operation
  SERVICE_STATUS fServiceStatus;           // last known status
  std::wstring fServiceName;               // key name
  std::wstring fDisplayName;               // display name
  bool fDependentsSearched = false;        // fDependents has been read
  std::vector<TServiceInfo*> fDependents;  // entries of the manager's list, borrowed
  bool fLive = false;                      // query on every access
  bool fConfigQueried = false;             // the fields below are filled
  bool fOwnProcess = false;                // runs in a process of its own
  bool fInteractive = false;               // may interact with the desktop
  TServiceStartup fStartType = ssManual;   // start type
  std::wstring fBinaryPath;                // binary path as registered
  std::wstring fUserName;                  // account the service starts under
};

// A connection to the service control manager of one machine and a snapshot list
// of its Win32 services. Whoever creates it frees it; it owns its TServiceInfo
// entries. Not thread-safe; waits block the calling thread.
class TServiceManager {
 public:
  // Inactive, empty list, local machine, locking not allowed.
  TServiceManager();
  // Goes inactive (freeing the entries, giving back a held lock, closing the
  // manager handle); errors on the way are dropped.
  virtual ~TServiceManager();
  TServiceManager(const TServiceManager&) = delete;
  TServiceManager& operator=(const TServiceManager&) = delete;

  // True while the manager handle is open.
  bool Active() const noexcept { return static_cast<bool>(fManager); }
  // True opens the manager and builds the list (nothing when already active);
  // False frees the list and closes. Opening raises Exception "This program only
  // works on Windows NT, 2000 or XP" on a non-NT platform and EOSError when a call
  // fails; the manager then stays inactive. Closing raises EOSError when giving
  // back a held lock fails; the handle is closed all the same.
  void SetActive(bool aValue);

  // Machine whose manager is opened; empty means the local machine.
  const std::wstring& MachineName() const noexcept { return fMachineName; }
  // Raises Exception "Cannot change machine name while active".
  void SetMachineName(std::wstring aValue);
  // Whether the manager is opened with the right to lock its database.
  bool AllowLocking() const noexcept { return fAllowLocking; }
  // Raises Exception "Cannot change allow locking while active".
  void SetAllowLocking(bool aValue);

  // Number of entries in the list.
  int ServiceCount() const noexcept { return static_cast<int>(fServices.size()); }
  // The entry at aIndex; raises Exception "Index out of bounds".
  TServiceInfo& Services(int aIndex) const;
  // The first entry whose key name equals aName, ASCII letters compared without
  // case; raises Exception "Service not found".
  TServiceInfo& ServiceByName(std::wstring_view aName) const;

  // Replaces the list by one enumeration of all Win32 services. Raises Exception
  // "BuildServicesList only works when active", and EOSError when sizing fails.
  void RebuildServicesList();
  // Raises Exception "Not implemented".
  [[noreturn]] void DeleteService(int aIndex);
  // Orders the list by display name, UTF-16 code units compared ordinally; the
  // entries keep their Index. Not stable.
  void SortByDisplayName() noexcept;

 private:
  friend class TServiceInfo;

  void Open();
  void ClearServices() noexcept;
  void LockDatabase();
  void UnlockDatabase();

  TScHandle fManager;                                    // manager handle; empty while inactive
  SC_LOCK fLock = nullptr;                               // held database lock, or null
  std::wstring fMachineName;                             // empty: local machine
  std::vector<std::unique_ptr<TServiceInfo>> fServices;  // the snapshot list, owned
  bool fAllowLocking = false;                            // open with SC_MANAGER_LOCK
};

}  // namespace vq
