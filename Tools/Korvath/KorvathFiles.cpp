// Files the commands write for the administrator: created for the owner alone,
// never through a symbolic link, and removed again when writing them fails.
//
// On Windows the files get a DACL that grants the current user alone access
// (see omFiles), and are written through a stream on their UTF-16 path.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <streambuf>

#include "KorvathSupport.h"
#include "omFiles.h"

namespace korvath {

#ifdef _WIN32

namespace {

ECommandFailure CannotWrite(const std::string& aPath, const std::error_code& aError) {
  return ECommandFailure(ecRefused, "Cannot write \"" + aPath + "\": " + aError.message());
}

ECommandFailure CannotWrite(const std::string& aPath) {
  return ECommandFailure(ecRefused, "Cannot write \"" + aPath + "\"");
}

}  // namespace

TRemoveGuard::~TRemoveGuard() {
  std::error_code ignored;
  if (!fPath.empty()) std::filesystem::remove(om::Utf8Path(fPath), ignored);
}

void WriteOwnerOnlyFile(const std::string& aPath, bool aReplace,
                        const std::function<void(std::ostream&)>& aWrite) {
  const std::filesystem::path path = om::Utf8Path(aPath);
  std::filesystem::path written = path;
  std::error_code error;
  if (aReplace) {
    written = om::CreateUniqueOwnerOnlyFile(path, ".korvath-", error);
  } else {
    // CREATE_NEW refuses any existing name, a link included.
    om::CreateOwnerOnlyFile(path, error);
    if (error.value() == ERROR_FILE_EXISTS || error.value() == ERROR_ALREADY_EXISTS) {
      throw ECommandFailure(ecRefused, "\"" + aPath +
                                           "\" exists; nothing was written (add --force to "
                                           "replace it)");
    }
  }
  if (error) throw CannotWrite(aPath, error);
  TRemoveGuard remove(om::PathUtf8(written));
  {
    // Truncating an existing file keeps the DACL it was created with.
    std::ofstream out(written, std::ios::binary | std::ios::trunc);
    if (!out) throw CannotWrite(aPath);
    aWrite(out);
    out.close();
    if (!out) throw CannotWrite(aPath);
  }
  if (aReplace) {
    om::MoveFileReplacing(written, path, error);
    if (error) throw CannotWrite(aPath, error);
  }
  remove.Release();
}

#else

namespace {

// An output buffer that writes to a descriptor it borrows. Not thread-safe.
class TFdOutBuf final : public std::streambuf {
 public:
  explicit TFdOutBuf(int aFd) : fFd(aFd) { setp(fBuffer, fBuffer + sizeof fBuffer); }
  // False once a write has failed; errno then tells why.
  bool Flush() { return sync() == 0; }

 protected:
  int_type overflow(int_type aChar) override {
    if (sync() != 0) return traits_type::eof();
    if (traits_type::eq_int_type(aChar, traits_type::eof())) return traits_type::not_eof(aChar);
    *pptr() = traits_type::to_char_type(aChar);
    pbump(1);
    return aChar;
  }
  int sync() override {
    const char* from = pbase();
    while (from < pptr()) {
      const ssize_t written = ::write(fFd, from, static_cast<std::size_t>(pptr() - from));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return -1;
      from += written;
    }
    setp(fBuffer, fBuffer + sizeof fBuffer);
    return 0;
  }

 private:
  int fFd;
  char fBuffer[64 * 1024];
};

// Closes a descriptor when it goes.
class TFd {
 public:
  explicit TFd(int aFd) : fFd(aFd) {}
  ~TFd() {
    if (fFd >= 0) ::close(fFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fFd; }
  // Closes now; false when closing reported an error (a delayed write failed).
  bool Close() {
    const int fd = fFd;
    fFd = -1;
    return ::close(fd) == 0;
  }

 private:
  int fFd;
};

ECommandFailure CannotWrite(const std::string& aPath) {
  return ECommandFailure(ecRefused, "Cannot write \"" + aPath + "\": " + std::strerror(errno));
}

}  // namespace

TRemoveGuard::~TRemoveGuard() {
  if (!fPath.empty()) ::unlink(fPath.c_str());
}

void WriteOwnerOnlyFile(const std::string& aPath, bool aReplace,
                        const std::function<void(std::ostream&)>& aWrite) {
  std::string written = aPath;
  int fd = -1;
  if (aReplace) {
    written = aPath + ".korvath-XXXXXX";
    fd = ::mkostemp(written.data(), O_CLOEXEC);  // mode 0600
  } else {
    // O_EXCL refuses any existing name, a dangling link included.
    fd = ::open(aPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
      throw ECommandFailure(ecRefused, "\"" + aPath +
                                           "\" exists; nothing was written (add --force to "
                                           "replace it)");
    }
  }
  if (fd < 0) throw CannotWrite(aPath);
  TFd file(fd);
  TRemoveGuard remove(written);
  TFdOutBuf buffer(file.Get());
  std::ostream out(&buffer);
  aWrite(out);
  if (!out || !buffer.Flush() || ::fsync(file.Get()) != 0 || !file.Close())
    throw CannotWrite(aPath);
  if (aReplace && ::rename(written.c_str(), aPath.c_str()) != 0) throw CannotWrite(aPath);
  remove.Release();
}

#endif

}  // namespace korvath
