// The platform's GUID: random generation and the braced text form; and the
// parts of the current user's identity.
//
// Off Windows a new GUID is a version-4 (random) GUID from the kernel's random
// source; on Windows it comes from CoCreateGuid, which makes the same kind.
#include "omGuid.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "omSysUtils.h"
#include "omText.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h, which it needs
#include <objbase.h>
#else
#include <pthread.h>
#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <random>
#endif

namespace om {

namespace {

constexpr std::size_t kGuidTextLength = 38;

// The 256 two-character upper-case hexadecimal pairs "00" to "FF".
struct THexPairs {
  char16_t fPairs[256][2];  // fPairs[b] is the text of byte b

  constexpr THexPairs() : fPairs{} {
    constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
      fPairs[b][0] = kDigits[b >> 4];
      fPairs[b][1] = kDigits[b & 0x0F];
    }
  }
};
constexpr THexPairs kHexPairs;

void AppendByte(std::u16string& aOut, std::uint8_t aByte) {
  aOut.append(kHexPairs.fPairs[aByte], 2);
}

// The value of one hexadecimal digit, or -1.
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Reads aDigits hexadecimal digits from aText at aOffset into aValue; answers
// false at the first character that is not a digit. The caller checked the length.
bool ReadHex(std::u16string_view aText, std::size_t aOffset, std::size_t aDigits,
             std::uint64_t& aValue) {
  aValue = 0;
  for (std::size_t i = 0; i < aDigits; ++i) {
    const int digit = HexValue(aText[aOffset + i]);
    if (digit < 0) return false;
    aValue = (aValue << 4) | static_cast<std::uint64_t>(digit);
  }
  return true;
}

#ifndef _WIN32
// Fills aBuffer with random bytes from the kernel; getrandom blocks only until the
// pool is first seeded at boot. Falls back to std::random_device if the kernel
// refuses the call, so that this never fails.
void FillRandom(std::uint8_t* aBuffer, std::size_t aSize) {
  std::size_t filled = 0;
  while (filled < aSize) {
    const ssize_t got = getrandom(aBuffer + filled, aSize - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      break;
    }
  }
  if (filled == aSize) return;
  std::random_device device;
  for (; filled < aSize; ++filled) aBuffer[filled] = static_cast<std::uint8_t>(device());
}

// Random bytes are fetched from the kernel a block at a time: one system call
// per GUID made creating objects (every record makes a fresh record GUID)
// dominate set loads. Each thread has its own block; a fork makes every block
// stale, so that parent and child never hand out the same bytes.
std::atomic<std::uint32_t> gForkGeneration{0};

void NoteFork() { gForkGeneration.fetch_add(1, std::memory_order_relaxed); }

struct TRandomBlock {
  std::array<std::uint8_t, 4096> Bytes;  // unused bytes are Bytes[Used..]
  std::size_t Used = 4096;               // all used: refill before the next take
  std::uint32_t Generation = 0;          // gForkGeneration at the last refill
};

void TakeRandom(std::uint8_t (&aOut)[16]) {
  static std::once_flag registered;
  std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, &NoteFork); });
  thread_local TRandomBlock block;
  const std::uint32_t generation = gForkGeneration.load(std::memory_order_relaxed);
  if (block.Used + sizeof aOut > block.Bytes.size() || block.Generation != generation) {
    FillRandom(block.Bytes.data(), block.Bytes.size());
    block.Used = 0;
    block.Generation = generation;
  }
  std::memcpy(aOut, block.Bytes.data() + block.Used, sizeof aOut);
  // Handed-out bytes are not kept around.
  std::memset(block.Bytes.data() + block.Used, 0, sizeof aOut);
  block.Used += sizeof aOut;
}
#endif

}  // namespace

TGUID NewGuid() {
  TGUID result;
#ifdef _WIN32
  GUID guid{};
  // CoCreateGuid fails only when the system has no random source left.
  CoCreateGuid(&guid);
  result.D1 = guid.Data1;
  result.D2 = guid.Data2;
  result.D3 = guid.Data3;
  std::memcpy(result.D4.data(), guid.Data4, result.D4.size());
#else
  std::uint8_t bytes[16];
  TakeRandom(bytes);
  std::memcpy(&result.D1, bytes, 4);
  std::memcpy(&result.D2, bytes + 4, 2);
  std::memcpy(&result.D3, bytes + 6, 2);
  std::memcpy(result.D4.data(), bytes + 8, 8);
  // Version 4 (random) in the top nibble of D3, variant 10xx in the top bits of D4[0].
  result.D3 = static_cast<std::uint16_t>((result.D3 & 0x0FFF) | 0x4000);
  result.D4[0] = static_cast<std::uint8_t>((result.D4[0] & 0x3F) | 0x80);
#endif
  return result;
}

std::u16string GuidToBareText(const TGUID& aGuid) {
  std::u16string text;
  text.reserve(kGuidTextLength - 2);
  AppendByte(text, static_cast<std::uint8_t>(aGuid.D1 >> 24));
  AppendByte(text, static_cast<std::uint8_t>(aGuid.D1 >> 16));
  AppendByte(text, static_cast<std::uint8_t>(aGuid.D1 >> 8));
  AppendByte(text, static_cast<std::uint8_t>(aGuid.D1));
  text += u'-';
  AppendByte(text, static_cast<std::uint8_t>(aGuid.D2 >> 8));
  AppendByte(text, static_cast<std::uint8_t>(aGuid.D2));
  text += u'-';
  AppendByte(text, static_cast<std::uint8_t>(aGuid.D3 >> 8));
  AppendByte(text, static_cast<std::uint8_t>(aGuid.D3));
  text += u'-';
  AppendByte(text, aGuid.D4[0]);
  AppendByte(text, aGuid.D4[1]);
  text += u'-';
  for (std::size_t i = 2; i < aGuid.D4.size(); ++i) AppendByte(text, aGuid.D4[i]);
  return text;
}

std::u16string GuidToText(const TGUID& aGuid) {
  std::u16string text;
  text.reserve(kGuidTextLength);
  text += u'{';
  text += GuidToBareText(aGuid);
  text += u'}';
  return text;
}

std::optional<TGUID> TryTextToGuid(std::u16string_view aText) {
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": braces at 0 and 37, hyphens at 9,
  // 14, 19 and 24.
  if (aText.size() != kGuidTextLength) return std::nullopt;
  if (aText[0] != u'{' || aText[37] != u'}') return std::nullopt;
  if (aText[9] != u'-' || aText[14] != u'-' || aText[19] != u'-' || aText[24] != u'-') {
    return std::nullopt;
  }
  TGUID guid;
  std::uint64_t value = 0;
  if (!ReadHex(aText, 1, 8, value)) return std::nullopt;
  guid.D1 = static_cast<std::uint32_t>(value);
  if (!ReadHex(aText, 10, 4, value)) return std::nullopt;
  guid.D2 = static_cast<std::uint16_t>(value);
  if (!ReadHex(aText, 15, 4, value)) return std::nullopt;
  guid.D3 = static_cast<std::uint16_t>(value);
  for (std::size_t i = 0; i < guid.D4.size(); ++i) {
    // Two bytes in the fourth group, six in the fifth.
    const std::size_t offset = i < 2 ? 20 + 2 * i : 25 + 2 * (i - 2);
    if (!ReadHex(aText, offset, 2, value)) return std::nullopt;
    guid.D4[i] = static_cast<std::uint8_t>(value);
  }
  return guid;
}

TGUID TextToGuid(std::u16string_view aText) {
  if (auto guid = TryTextToGuid(aText)) return *guid;
  throw EConvertError("'" + Utf16ToUtf8(aText) + "' is not a valid GUID value");
}

std::array<std::uint8_t, 16> GuidBytes(const TGUID& aGuid) {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(aGuid.D1 >> (8 * i));
  bytes[4] = static_cast<std::uint8_t>(aGuid.D2);
  bytes[5] = static_cast<std::uint8_t>(aGuid.D2 >> 8);
  bytes[6] = static_cast<std::uint8_t>(aGuid.D3);
  bytes[7] = static_cast<std::uint8_t>(aGuid.D3 >> 8);
  for (std::size_t i = 0; i < aGuid.D4.size(); ++i) bytes[8 + i] = aGuid.D4[i];
  return bytes;
}

namespace {

// An environment variable as UTF-16; nothing when it is unset.
// Windows keeps the environment in UTF-16, and getenv would give it in the
// ANSI code page; aName is ASCII.
std::optional<std::u16string> EnvText(const char* aName) {
#ifdef _WIN32
  const std::wstring name(aName, aName + std::strlen(aName));
  const wchar_t* value = ::_wgetenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::u16string(value, value + std::wcslen(value));
#else
  const char* value = std::getenv(aName);
  if (value == nullptr) return std::nullopt;
  return Utf8ToUtf16(value);
#endif
}

#ifndef _WIN32
// The password database's name of the effective user; empty when it has none.
std::u16string PasswordDatabaseUserName() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr || found->pw_name == nullptr) return {};
    return Utf8ToUtf16(found->pw_name);
  }
}

// The host's name; empty when the system does not tell it.
std::u16string SystemHostName() {
  char name[256] = {};  // HOST_NAME_MAX is 64 on Linux; POSIX allows 255
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return Utf8ToUtf16(name);
}
#endif

}  // namespace

TUserIdentityParts CurrentUserIdentityParts() {
  TUserIdentityParts parts;
  parts.Domain = EnvText("USERDOMAIN").value_or(std::u16string());
#ifdef _WIN32
  parts.User = EnvText("USERNAME").value_or(std::u16string());
  parts.Host = EnvText("COMPUTERNAME").value_or(std::u16string());
#else
  // Anyone may set these, but a Windows-style environment carried over to this
  // machine says what its owner wants recorded; only their absence is filled.
  auto user = EnvText("USERNAME");
  parts.User = user ? std::move(*user) : PasswordDatabaseUserName();
  auto host = EnvText("COMPUTERNAME");
  parts.Host = host ? std::move(*host) : SystemHostName();
#endif
  return parts;
}

}  // namespace om
