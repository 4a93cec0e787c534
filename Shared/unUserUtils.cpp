// The user security operations. SHA-256 comes from the platform's crypto library
// (OpenSSL's libcrypto on POSIX, CNG on Windows); Base64 is written here because
// the stored formats need its 76-character CR LF lines and its lenient decoding,
// which neither library offers.
#include "unUserUtils.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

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
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>
#else
#include <openssl/crypto.h>
#include <openssl/evp.h>
#endif

namespace {

constexpr std::string_view kOmUnitName = "unUserUtils";

constexpr std::size_t kSecurityBytes = 32;  // 256 permission bits
constexpr std::int32_t kLastSecurityBit = 255;
constexpr std::size_t kBase64LineLength = 76;

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a Base64 character, or -1 for anything outside the alphabet.
int Base64Value(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c - u'A';
  if (c >= u'a' && c <= u'z') return c - u'a' + 26;
  if (c >= u'0' && c <= u'9') return c - u'0' + 52;
  if (c == u'+') return 62;
  if (c == u'/') return 63;
  return -1;
}

std::span<const std::uint8_t> Bytes(std::string_view aText) {
  return {reinterpret_cast<const std::uint8_t*>(aText.data()), aText.size()};
}

void CheckSecurityBit(std::int32_t aBit) {
  // Negative bits have no byte either; they fail like the overflow.
  OM_ASSERT(aBit >= 0 && aBit <= kLastSecurityBit,
            "SetSecurityBit overflow " + std::to_string(aBit));
}

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

std::uint8_t RotateRight(std::uint8_t aByte, unsigned aBits) {
  aBits &= 7u;
  if (aBits == 0) return aByte;
  return static_cast<std::uint8_t>((aByte >> aBits) | (aByte << (8u - aBits)));
}

std::uint8_t RotateLeft(std::uint8_t aByte, unsigned aBits) {
  return RotateRight(aByte, (8u - (aBits & 7u)) & 7u);
}

// The CM cipher: each byte is rotated by a key-derived amount, alternately right
// and left; aDecipher turns every rotation the other way.
std::u16string TransformCMPassword(std::u16string_view aUsername, std::u16string_view aPassword,
                                   bool aDecipher) {
  // One byte per character for the key as for the password below; for user
  // names within the Basic Multilingual Plane this is one byte per code unit.
  const std::string key = om::Utf16ToAscii(om::AsciiUpperCase(aUsername));
  unsigned keySum = 0;
  for (char k : key) keySum += static_cast<std::uint8_t>(k);

  om::AnsiString data = om::Utf16ToAnsi(aPassword);
  std::size_t keyPos = 0;
  for (std::size_t j = 0; j < data.size(); ++j) {
    const unsigned k =
        key.empty() ? static_cast<unsigned>(j) : static_cast<std::uint8_t>(key[keyPos]);
    const unsigned rotation = (k + keySum) % 8u;
    const bool even = j % 2 == 0;
    const auto byte = static_cast<std::uint8_t>(data[j]);
    const bool right = even != aDecipher;
    data[j] = static_cast<char>(right ? RotateRight(byte, rotation) : RotateLeft(byte, rotation));
    if (!key.empty() && ++keyPos == key.size()) keyPos = 0;
  }
  return om::AnsiToUtf16(data);
}

}  // namespace

std::string TUserUtils::HashPepper() {
  const char* value = std::getenv(std::string(kPepperVariable).c_str());
  if (value == nullptr || *value == '\0') return std::string(kDefaultPepper);
  std::string pepper(value);
  bool valid = pepper.size() == kDefaultPepper.size();
  for (char c : pepper) valid = valid && IsUpperHex(c);
  if (!valid) {
    throw om::Exception("The environment variable " + std::string(kPepperVariable) +
                        " must hold 64 upper-case hexadecimal characters.");
  }
  return pepper;
}

std::u16string TUserUtils::HashUsernamePassword(std::u16string_view aUsername,
                                                std::u16string_view aPassword) {
  std::u16string text = om::AsciiUpperCase(aUsername);
  text += om::AnsiToUtf16(HashPepper());
  text += aPassword;
  const std::string utf8 = om::Utf16ToUtf8(text);
  const std::array<std::uint8_t, 32> digest = Sha256(Bytes(utf8));
  return Base64Encode(digest);
}

bool TUserUtils::SameHash(std::u16string_view aHash1, std::u16string_view aHash2) {
  // A hash's length is public (always 44); only its contents must not leak.
  if (aHash1.size() != aHash2.size()) return false;
  const std::size_t size = aHash1.size() * sizeof(char16_t);
#ifdef _WIN32
  const auto* a = reinterpret_cast<const volatile unsigned char*>(aHash1.data());
  const auto* b = reinterpret_cast<const volatile unsigned char*>(aHash2.data());
  unsigned char difference = 0;
  for (std::size_t i = 0; i < size; ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
#else
  return CRYPTO_memcmp(aHash1.data(), aHash2.data(), size) == 0;
#endif
}

bool TUserUtils::IsSecurityBitSet(std::int32_t aBit, std::u16string_view aSecurityString) {
  CheckSecurityBit(aBit);
  if (aSecurityString.empty()) return false;
  const std::vector<std::uint8_t> bytes = Base64Decode(aSecurityString);
  const auto byteIndex = static_cast<std::size_t>(aBit / 8);
  if (byteIndex >= bytes.size()) return false;
  return (bytes[byteIndex] >> (aBit % 8)) & 1u;
}

std::u16string TUserUtils::SetSecurityBit(std::int32_t aBit, bool aEnabled,
                                          std::u16string_view aSecurityString) {
  CheckSecurityBit(aBit);
  // Unchanged strings are returned as they came, so that a read-modify-write that
  // changes nothing never rewrites the stored text.
  if (IsSecurityBitSet(aBit, aSecurityString) == aEnabled) return std::u16string(aSecurityString);
  std::vector<std::uint8_t> bytes;
  if (!aSecurityString.empty()) bytes = Base64Decode(aSecurityString);
  if (bytes.size() < kSecurityBytes) bytes.resize(kSecurityBytes, 0);
  const auto mask = static_cast<std::uint8_t>(1u << (aBit % 8));
  std::uint8_t& byte = bytes[static_cast<std::size_t>(aBit / 8)];
  byte =
      aEnabled ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
  return Base64Encode(bytes);
}

std::u16string TUserUtils::AllSecurityBits() {
  const std::array<std::uint8_t, kSecurityBytes> all = [] {
    std::array<std::uint8_t, kSecurityBytes> bytes{};
    bytes.fill(0xFF);
    return bytes;
  }();
  return Base64Encode(all);
}

std::u16string TUserUtils::EncryptCMPassword(std::u16string_view CMusername,
                                             std::u16string_view CMPassword) {
  return TransformCMPassword(CMusername, CMPassword, false);
}

std::u16string TUserUtils::DecryptCMPassword(std::u16string_view CMUsername,
                                             std::u16string_view CMPassword) {
  return TransformCMPassword(CMUsername, CMPassword, true);
}

std::u16string TUserUtils::EncodeUsernamePassword(std::u16string_view aUsername,
                                                  std::u16string_view aPassword) {
  std::u16string text(aUsername);
  text += u':';
  text += aPassword;
  return Base64Encode(Bytes(om::Utf16ToUtf8(text)));
}

void TUserUtils::DecodeUsernamePasssword(std::u16string_view aEncoded, std::u16string& aUsername,
                                         std::u16string& aPassword) {
  const std::vector<std::uint8_t> bytes = Base64Decode(aEncoded);
  const std::u16string text =
      om::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // Splitting at every ":" and joining the parts after the first back together
  // is the same as splitting at the first ":" only.
  const std::size_t colon = text.find(u':');
  if (colon == std::u16string::npos) {
    aUsername = text;
    aPassword.clear();
    return;
  }
  aUsername = text.substr(0, colon);
  aPassword = text.substr(colon + 1);
}

std::u16string TUserUtils::Base64Encode(std::span<const std::uint8_t> aBytes) {
  std::u16string out;
  out.reserve((aBytes.size() + 2) / 3 * 4 * 78 / 76 + 2);
  // The line break follows full groups only: a padded last group ends the text
  // without one, which is why 56 bytes (76 characters) give no break at all.
  std::size_t lineLength = 0;
  auto put = [&](char c) {
    out += static_cast<char16_t>(c);
    if (++lineLength == kBase64LineLength) {
      out += u"\r\n";
      lineLength = 0;
    }
  };
  auto putLast = [&](char c) { out += static_cast<char16_t>(c); };
  std::size_t i = 0;
  for (; i + 3 <= aBytes.size(); i += 3) {
    const std::uint32_t group =
        (std::uint32_t{aBytes[i]} << 16) | (std::uint32_t{aBytes[i + 1]} << 8) | aBytes[i + 2];
    put(kBase64Alphabet[(group >> 18) & 63]);
    put(kBase64Alphabet[(group >> 12) & 63]);
    put(kBase64Alphabet[(group >> 6) & 63]);
    put(kBase64Alphabet[group & 63]);
  }
  const std::size_t rest = aBytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = std::uint32_t{aBytes[i]} << 16;
    if (rest == 2) group |= std::uint32_t{aBytes[i + 1]} << 8;
    putLast(kBase64Alphabet[(group >> 18) & 63]);
    putLast(kBase64Alphabet[(group >> 12) & 63]);
    putLast(rest == 2 ? kBase64Alphabet[(group >> 6) & 63] : '=');
    putLast('=');
  }
  return out;
}

std::vector<std::uint8_t> TUserUtils::Base64Decode(std::u16string_view aText) {
  std::vector<std::uint8_t> out;
  out.reserve(aText.size() * 3 / 4);
  std::uint32_t group = 0;
  int count = 0;
  for (char16_t c : aText) {
    const int value = Base64Value(c);
    if (value < 0) continue;
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      out.push_back(static_cast<std::uint8_t>(group >> 16));
      out.push_back(static_cast<std::uint8_t>(group >> 8));
      out.push_back(static_cast<std::uint8_t>(group));
      group = 0;
      count = 0;
    }
  }
  if (count == 2) {
    out.push_back(static_cast<std::uint8_t>(group >> 4));
  } else if (count == 3) {
    out.push_back(static_cast<std::uint8_t>(group >> 10));
    out.push_back(static_cast<std::uint8_t>(group >> 2));
  }
  return out;
}

#ifdef _WIN32

namespace {

// Closes a CNG algorithm provider.
struct TAlgorithmCloser {
  void operator()(void* aHandle) const noexcept {
    BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(aHandle), 0);
  }
};
// Destroys a CNG hash object.
struct THashCloser {
  void operator()(void* aHandle) const noexcept {
    BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(aHandle));
  }
};

void CheckStatus(NTSTATUS aStatus) {
  if (!BCRYPT_SUCCESS(aStatus)) {
    throw om::Exception("SHA-256 digest failed (NTSTATUS " +
                        std::to_string(static_cast<long>(aStatus)) + ").");
  }
}

}  // namespace

std::array<std::uint8_t, 32> TUserUtils::Sha256(std::span<const std::uint8_t> aBytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  CheckStatus(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
  const std::unique_ptr<void, TAlgorithmCloser> algorithmGuard(algorithm);
  BCRYPT_HASH_HANDLE hash = nullptr;
  CheckStatus(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  const std::unique_ptr<void, THashCloser> hashGuard(hash);
  // BCryptHashData takes a ULONG length; feed large inputs in pieces.
  std::size_t done = 0;
  while (done < aBytes.size()) {
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(aBytes.size() - done, 1u << 30));
    CheckStatus(BCryptHashData(hash, const_cast<PUCHAR>(aBytes.data() + done), piece, 0));
    done += piece;
  }
  std::array<std::uint8_t, 32> digest{};
  CheckStatus(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  return digest;
}

#else

std::array<std::uint8_t, 32> TUserUtils::Sha256(std::span<const std::uint8_t> aBytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(aBytes.data(), aBytes.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
          1 ||
      length != digest.size()) {
    throw om::Exception("SHA-256 digest failed.");
  }
  return digest;
}

#endif
