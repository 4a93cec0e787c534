// File seams: paths from and to UTF-8 text, files created for their owner alone,
// and the copy and move steps of backups, on POSIX and on Windows.
//
// Paths travel through the program as UTF-8. On Windows a std::filesystem::path
// made from a std::string would read it in the ANSI code page, so every path is
// made here from UTF-16 there, and the files are opened through the wide calls.
// Failures are reported through a std::error_code (the OS's own code, printable
// with message()), so that callers keep their own wording.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace om {

// aUtf8 as a path: decoded as UTF-8 on Windows, its bytes as they are elsewhere.
std::filesystem::path Utf8Path(std::string_view aUtf8);
// aUtf16 as a path.
std::filesystem::path Utf16Path(std::u16string_view aUtf16);
// aPath as UTF-8 text (its bytes as they are off Windows).
std::string PathUtf8(const std::filesystem::path& aPath);

// Creates aPath, empty, readable and writable by its owner only; fails with
// aError, creating nothing, when it exists already. On Windows the file gets a
// protected DACL that grants the current user alone full access.
void CreateOwnerOnlyFile(const std::filesystem::path& aPath, std::error_code& aError);

// Creates a new owner-only file beside aBeside, named aBeside plus aTag plus a
// unique suffix, and answers its path; empty with aError set when no such file
// could be made.
std::filesystem::path CreateUniqueOwnerOnlyFile(const std::filesystem::path& aBeside,
                                                std::string_view aTag, std::error_code& aError);

// Moves aFrom to aTo, replacing a file there (written through to the disk on
// Windows).
void MoveFileReplacing(const std::filesystem::path& aFrom, const std::filesystem::path& aTo,
                       std::error_code& aError);
// Moves aFrom to aTo unless aTo exists; an existing aTo is kept and aError set.
void MoveFileKeeping(const std::filesystem::path& aFrom, const std::filesystem::path& aTo,
                     std::error_code& aError);
// Copies aFrom to aTo, replacing a file there (CopyFileW on Windows).
void CopyFileReplacing(const std::filesystem::path& aFrom, const std::filesystem::path& aTo,
                       std::error_code& aError);

}  // namespace om
