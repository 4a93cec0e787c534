// The platform's 128-bit GUID and its text forms, and who and where the
// current user is.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace om {

// A GUID: a 32-bit field, two 16-bit fields and eight final bytes, in this order.
struct TGUID {
  std::uint32_t D1 = 0;
  std::uint16_t D2 = 0;
  std::uint16_t D3 = 0;
  std::array<std::uint8_t, 8> D4{};

  friend bool operator==(const TGUID&, const TGUID&) = default;
};

// A new random (version 4) GUID from the operating system. Never fails.
TGUID NewGuid();
// The 38-character braced upper-case text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::u16string GuidToText(const TGUID& aGuid);
// The same 36 characters without braces.
std::u16string GuidToBareText(const TGUID& aGuid);
// Parses exactly 38 characters: braces, groups 8-4-4-4-12 of hexadecimal digits in
// either case. Answers nothing for anything else.
std::optional<TGUID> TryTextToGuid(std::u16string_view aText);
// As TryTextToGuid; raises EConvertError for text that does not parse.
TGUID TextToGuid(std::u16string_view aText);
// The 16 bytes in memory order (first field and the two 16-bit fields low byte
// first, then the eight bytes).
std::array<std::uint8_t, 16> GuidBytes(const TGUID& aGuid);

// The parts that name the current user: logon domain, user name and computer
// name, from USERDOMAIN, USERNAME and COMPUTERNAME. Off Windows, where nothing
// sets those, an unset USERNAME is the password database's name of the effective
// user and an unset COMPUTERNAME the host name; the domain stays empty. A part
// that neither source gives is empty. Never raises.
struct TUserIdentityParts {
  std::u16string Domain;  // empty when unknown
  std::u16string User;    // empty when unknown
  std::u16string Host;    // empty when unknown
};
TUserIdentityParts CurrentUserIdentityParts();

}  // namespace om
