// The function table behind the service wrapper's seam, set to the system's calls.
#include "ServiceApi.h"

namespace vq {

const TServiceApi& Win32ServiceApi() noexcept {
  // Addresses of imported functions are not constant expressions, so the table is
  // built on first use.
  static const TServiceApi api{
      &::GetVersionExW,
      &::OpenSCManagerW,
      &::EnumServicesStatusW,
      &::OpenServiceW,
      &::QueryServiceStatus,
      &::QueryServiceConfigW,
      &::StartServiceW,
      &::ControlService,
      &::EnumDependentServicesW,
      &::ChangeServiceConfigW,
      &::LockServiceDatabase,
      &::UnlockServiceDatabase,
      &::CloseServiceHandle,
      &::Sleep,
      &::NotifyServiceStatusChangeW,
  };
  return api;
}

TServiceApi& ServiceApi() noexcept {
  static TServiceApi api = Win32ServiceApi();
  return api;
}

}  // namespace vq
