// Contacts under threads: threads that load their first contacts at once, while
// another thread resets the template and the custom field definitions, each get
// contacts with every custom field. Meant to run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "omModelTestSupport.h"
#include "u_omDBContact.h"
#include "u_omDBContactField.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 40;
constexpr int kContacts = 5;

void AddField(std::u16string_view aName, std::u16string_view aType) {
  TomDBContactField field;
  field.FieldName().SetValue(aName);
  field.FieldType().SetValue(aType);
  field.TableName().SetValue(u"CONTACTS");
  om::DBEngine->Update(field);
}

TEST(TomDBContactConcurrencyTest, FirstContactsLoadedAtOnceWhileResettingHaveEveryField) {
  omtest::TTempDatabase db;
  db.CreateTableFor(*TomDBContactField::GetTypedTemplate(), "CONTACTFIELDS");
  db.CreateTableFor(*TomDBContact::CreateWithoutCustomFields(), "CONTACTS", {"REGION", "SEATS"});
  AddField(u"REGION", u"Character");
  AddField(u"SEATS", u"Number");
  for (int i = 0; i < kContacts; ++i) {
    db.Exec("INSERT INTO CONTACTS (CONTACT_ID, CONTACT_NAME, REGION, SEATS) VALUES ('" +
            om::Utf16ToUtf8(om::GuidToText(om::NewGuid())) + "', 'c" + std::to_string(i) +
            "', 'north', " + std::to_string(i) + ")");
  }
  // Nothing about contacts is built before the threads start.
  TomDBContact::ResetTemplate();

  std::vector<std::string> failures;
  std::mutex failuresLock;
  std::latch start(kThreads + 1);
  std::atomic<bool> loading{true};
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        try {
          for (int round = 0; round < kRounds; ++round) {
            om::TomObjectSet contacts(TomDBContact::Class());
            om::DBEngine->Query(contacts, nullptr, om::TomPropArray{}, -1);
            ASSERT_EQ(contacts.Count(), kContacts);
            for (const om::TOmObject* object : contacts) {
              const auto& contact = dynamic_cast<const TomDBContact&>(*object);
              ASSERT_EQ(contact.GetCustomFieldCount(), 2);
              EXPECT_EQ(dynamic_cast<const om::TomStringProperty&>(*contact.GetCustomField(0))
                            .Value(),
                        u"north");
            }
            EXPECT_EQ(TomDBContact::GetTypedTemplate()->GetCustomFieldCount(), 2);
          }
        } catch (const om::Exception& e) {
          std::lock_guard<std::mutex> guard(failuresLock);
          failures.push_back(std::string(e.ClassName()) + ": " + e.Message());
        }
      });
    }
    std::thread resetter([&] {
      start.arrive_and_wait();
      while (loading.load()) {
        TomDBContact::ResetTemplate();
        std::this_thread::yield();
      }
    });
    for (std::thread& thread : threads) thread.join();
    loading = false;
    resetter.join();
  }
  TomDBContact::ResetTemplate();
  EXPECT_TRUE(failures.empty()) << failures.front();
}

}  // namespace
