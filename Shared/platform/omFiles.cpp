// File seams on POSIX (open, mkstemp, rename, link) and on Windows (CreateFileW
// with CREATE_NEW and an owner-only DACL, MoveFileExW, CopyFileW).
#include "omFiles.h"

#include <memory>
#include <string>

#include "omText.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h, which they need
#include <sddl.h>

#include <cstdio>

#include "omGuid.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace om {

#ifdef _WIN32

namespace {

std::error_code LastError() {
  return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

// Closes a kernel handle.
struct THandleCloser {
  void operator()(HANDLE aHandle) const noexcept { CloseHandle(aHandle); }
};
using THandle = std::unique_ptr<void, THandleCloser>;

// Frees memory that Win32 allocated with LocalAlloc.
struct TLocalFree {
  void operator()(void* aMemory) const noexcept { LocalFree(aMemory); }
};

// The security attributes of a file that its creator alone may open: a
// protected DACL (nothing inherited from the folder) with one entry granting the
// current user full access. Built per call; fails with aError.
class TOwnerOnlySecurity {
 public:
  explicit TOwnerOnlySecurity(std::error_code& aError) {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) {
      aError = LastError();
      return;
    }
    const THandle token(rawToken);
    DWORD size = 0;
    GetTokenInformation(rawToken, TokenUser, nullptr, 0, &size);
    std::unique_ptr<unsigned char[]> user(new unsigned char[size]);
    if (!GetTokenInformation(rawToken, TokenUser, user.get(), size, &size)) {
      aError = LastError();
      return;
    }
    wchar_t* rawSid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid, &rawSid)) {
      aError = LastError();
      return;
    }
    const std::unique_ptr<void, TLocalFree> sid(rawSid);
    // P: protected, so the folder's inheritable entries do not widen it.
    const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(rawSid) + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
      aError = LastError();
      return;
    }
    fDescriptor.reset(descriptor);
    fAttributes.nLength = sizeof fAttributes;
    fAttributes.lpSecurityDescriptor = descriptor;
    fAttributes.bInheritHandle = FALSE;
  }
  SECURITY_ATTRIBUTES* Attributes() { return fDescriptor ? &fAttributes : nullptr; }

 private:
  std::unique_ptr<void, TLocalFree> fDescriptor;  // owns the descriptor fAttributes names
  SECURITY_ATTRIBUTES fAttributes{};
};

const wchar_t* Wide(const std::filesystem::path& aPath) { return aPath.c_str(); }

}  // namespace

std::filesystem::path Utf8Path(std::string_view aUtf8) {
  const std::u16string wide = Utf8ToUtf16(aUtf8);
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
}

std::filesystem::path Utf16Path(std::u16string_view aUtf16) {
  return std::filesystem::path(std::wstring(aUtf16.begin(), aUtf16.end()));
}

std::string PathUtf8(const std::filesystem::path& aPath) {
  const std::wstring& wide = aPath.native();
  return Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

void CreateOwnerOnlyFile(const std::filesystem::path& aPath, std::error_code& aError) {
  aError.clear();
  TOwnerOnlySecurity security(aError);
  if (aError) return;
  const HANDLE file = CreateFileW(Wide(aPath), GENERIC_READ | GENERIC_WRITE, 0,
                                  security.Attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    aError = LastError();
    return;
  }
  CloseHandle(file);
}

std::filesystem::path CreateUniqueOwnerOnlyFile(const std::filesystem::path& aBeside,
                                                std::string_view aTag, std::error_code& aError) {
  // A random suffix; a name taken meanwhile only costs another try.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const TGUID guid = NewGuid();
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08lX", static_cast<unsigned long>(guid.D1));
    std::filesystem::path candidate = aBeside;
    candidate += Utf8Path(std::string(aTag) + suffix);
    CreateOwnerOnlyFile(candidate, aError);
    if (!aError) return candidate;
    if (aError.value() != ERROR_FILE_EXISTS && aError.value() != ERROR_ALREADY_EXISTS) break;
  }
  return {};
}

void MoveFileReplacing(const std::filesystem::path& aFrom, const std::filesystem::path& aTo,
                       std::error_code& aError) {
  aError.clear();
  if (!MoveFileExW(Wide(aFrom), Wide(aTo), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    aError = LastError();
}

void MoveFileKeeping(const std::filesystem::path& aFrom, const std::filesystem::path& aTo,
                     std::error_code& aError) {
  aError.clear();
  // Without MOVEFILE_REPLACE_EXISTING the move refuses an existing name.
  if (!MoveFileExW(Wide(aFrom), Wide(aTo), MOVEFILE_WRITE_THROUGH)) aError = LastError();
}

void CopyFileReplacing(const std::filesystem::path& aFrom, const std::filesystem::path& aTo,
                       std::error_code& aError) {
  aError.clear();
  if (!CopyFileW(Wide(aFrom), Wide(aTo), FALSE)) aError = LastError();
}

#else

namespace {

std::error_code Errno() { return std::error_code(errno, std::generic_category()); }

}  // namespace

std::filesystem::path Utf8Path(std::string_view aUtf8) {
  return std::filesystem::path(std::string(aUtf8));
}

std::filesystem::path Utf16Path(std::u16string_view aUtf16) {
  return std::filesystem::path(Utf16ToUtf8(aUtf16));
}

std::string PathUtf8(const std::filesystem::path& aPath) { return aPath.native(); }

void CreateOwnerOnlyFile(const std::filesystem::path& aPath, std::error_code& aError) {
  aError.clear();
  const int fd = ::open(aPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    aError = Errno();
    return;
  }
  // The umask may have taken even the owner's bits away. If this fails the file
  // stays as restricted as the umask made it, and its user reports if unusable.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
  }
  ::close(fd);
}

std::filesystem::path CreateUniqueOwnerOnlyFile(const std::filesystem::path& aBeside,
                                                std::string_view aTag, std::error_code& aError) {
  aError.clear();
  std::string pattern = aBeside.native() + std::string(aTag) + "XXXXXX";
  // mkstemp creates the file with mode 0600.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    aError = Errno();
    return {};
  }
  ::close(fd);
  return std::filesystem::path(pattern);
}

void MoveFileReplacing(const std::filesystem::path& aFrom, const std::filesystem::path& aTo,
                       std::error_code& aError) {
  aError.clear();
  if (::rename(aFrom.c_str(), aTo.c_str()) != 0) aError = Errno();
}

void MoveFileKeeping(const std::filesystem::path& aFrom, const std::filesystem::path& aTo,
                     std::error_code& aError) {
  aError.clear();
  // link refuses an existing name, so a file that appeared meanwhile is kept.
  if (::link(aFrom.c_str(), aTo.c_str()) != 0) {
    aError = Errno();
    return;
  }
  ::unlink(aFrom.c_str());
}

void CopyFileReplacing(const std::filesystem::path& aFrom, const std::filesystem::path& aTo,
                       std::error_code& aError) {
  std::filesystem::copy_file(aFrom, aTo, std::filesystem::copy_options::overwrite_existing,
                             aError);
}

#endif

}  // namespace om
