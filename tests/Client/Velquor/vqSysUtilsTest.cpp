// Tests of Velquor's exception helpers: the OS error's code and system text, and
// the assertion message.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "vqSysUtils.h"

namespace vq::test {
namespace {

class EOSErrorTest : public testing::TestWithParam<DWORD> {};

TEST_P(EOSErrorTest, CarriesTheCodeAndOneLineOfSystemText) {
  const EOSError error(GetParam());
  EXPECT_STREQ(error.ClassName(), "EOSError");
  EXPECT_EQ(error.ErrorCode(), GetParam());
  const std::string text = error.Message();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find_last_of("\r\n"), std::string::npos) << text;
  EXPECT_NE(text.back(), ' ');
  EXPECT_EQ(text.rfind("System Error.", 0), std::string::npos) << "the system has a text for it";
}

INSTANTIATE_TEST_SUITE_P(Codes, EOSErrorTest,
                         testing::Values(ERROR_ACCESS_DENIED, ERROR_SERVICE_DOES_NOT_EXIST,
                                         ERROR_SERVICE_ALREADY_RUNNING,
                                         ERROR_SERVICE_DATABASE_LOCKED));

TEST(EOSError, CodeWithoutSystemTextNamesTheCode) {
  constexpr DWORD kNoSuchCode = 0x2000ABCD;  // customer bit set: never a system code
  EXPECT_EQ(EOSError(kNoSuchCode).Message(), "System Error.  Code: 536914893.");
}

TEST(EOSError, RaiseThrowsTheCodeGiven) {
  try {
    RaiseOSError(ERROR_ACCESS_DENIED);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EOSError");
    EXPECT_EQ(dynamic_cast<const EOSError&>(e).ErrorCode(),
              static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
}

// A COM failure was shown as the unrelated Win32 code of its low word ("Code:
// 340" for a class that is not registered); it keeps its HRESULT.
TEST(EComError, ShowsTheHResultAsItIs) {
  const EComError error(static_cast<std::int32_t>(REGDB_E_CLASSNOTREG));
  EXPECT_STREQ(error.ClassName(), "EComError");
  EXPECT_EQ(error.Result(), static_cast<std::int32_t>(REGDB_E_CLASSNOTREG));
  const std::string text = error.Message();
  EXPECT_NE(text.find("(HRESULT 0x80040154)"), std::string::npos) << text;
  EXPECT_EQ(text.find("340"), std::string::npos) << text;
}

// The error box shows the system's code next to its text.
TEST(ErrorText, AddsTheOSErrorsCode) {
  EXPECT_EQ(ErrorText(EOSError(ERROR_FILE_NOT_FOUND)),
            EOSError(ERROR_FILE_NOT_FOUND).Message() + " (error 2)");
  EXPECT_EQ(ErrorText(Exception("Service cannot be Stopped")), "Service cannot be Stopped");
}

// "Access is denied. (error 5)" alone left the user guessing; it now says that
// administrator rights are missing and how to get them.
TEST(ErrorText, SaysThatAccessDeniedNeedsAdministratorRights) {
  EXPECT_EQ(ErrorText(EOSError(ERROR_ACCESS_DENIED)),
            EOSError(ERROR_ACCESS_DENIED).Message() +
                " (error 5)\nThis needs administrator rights, which Velquor lacks here: run "
                "Velquor as administrator.");
}

TEST(EAssertionFailed, NamesTheUnitAndLine) {
  try {
    RaiseAssertion("Assertion failure", "ServiceManager", 42);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EAssertionFailed");
    EXPECT_EQ(e.Message(), "Assertion failure (ServiceManager, line 42)");
  }
}

}  // namespace
}  // namespace vq::test
