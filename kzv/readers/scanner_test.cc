/*
 * Checks CScanner against test_identify_api: rejection of unknown or missing types, forwarding
 * with converted strings, the copying of finger records and Identify's handling of a failed match.
 * It also checks how identify_port_number parses port text. A counting lambda shows whether a
 * maker ran at all.
 */
#include "kzv/readers/scanner.h"

#include <gtest/gtest.h>

#include "kzv/testsupport/fake_identify_api.h"

namespace {

TEST(ScannerTest, UnknownOrMissingTypeThrowsCriticalWithoutBackEnd) {
  int made = 0;
  ScannerBackends backends;
  backends.vesk = [&made] {
    ++made;
    return std::make_unique<test_identify_api>();
  };
  // Types 0, 3 and -1 have no maker, and 2 is known but left unset, so all four must throw before
  // any maker is called and made stays 0.
  for (int type : {0, 3, -1, 2}) {  // 2: no module back end given
    try {
      CScanner scanner(type, backends);
      ADD_FAILURE() << type;
    } catch (const identify_critical& e) {
      EXPECT_STREQ(e.what(), "unknown scanner type");
      EXPECT_EQ(e.code(), -1);
    }
  }
  EXPECT_EQ(made, 0);
  // A valid type calls its maker exactly once.
  CScanner vesk(kScannerVesk, backends);
  EXPECT_EQ(made, 1);
}

TEST(ScannerTest, ForwardsWithConvertedStringsAndCopiesRecords) {
  auto owned = std::make_unique<test_identify_api>();
  test_identify_api& api = *owned;
  CScanner scanner(std::move(owned));

  scanner.Enroll(QString::fromUtf8("Müller"), 2, 3, nullptr, nullptr, 30);
  // The recorded call text must hold the name as sent, so this also checks the UTF-8 conversion of
  // the umlaut.
  EXPECT_TRUE(api.Called("enroll(Müller,2,3,30)"));

  CFingerRecordArray fingers;
  scanner.GetFingers(QString::fromUtf8("Müller"), fingers);
  ASSERT_EQ(fingers.size(), 1);
  EXPECT_EQ(fingers[0].m_Person, QString::fromUtf8("Müller"));
  EXPECT_TRUE(fingers[0].m_Second.isEmpty());
  EXPECT_EQ(fingers[0].m_Hand, 2);
  EXPECT_EQ(fingers[0].m_Finger, 3);
  // CScanner only copies, so these values are exactly those of the record the fake hands back.
  EXPECT_EQ(fingers[0].m_RangeHigh, 1000u);
  EXPECT_EQ(fingers[0].m_Template, QByteArray("\x01\x02\x03", 3));

  scanner.DeleteFinger("Müller", 2, 3);
  EXPECT_TRUE(api.Called("delete_finger(Müller,2,3)"));
  // Exceptions of the back end pass through CScanner unchanged; here Open with LPT1 must raise
  // identify_file_io.
  EXPECT_THROW(scanner.Open("LPT1"), identify_file_io);
}

TEST(ScannerTest, IdentifyWithoutMatchLeavesPersonEmpty) {
  auto owned = std::make_unique<test_identify_api>();
  test_identify_api& api = *owned;
  CScanner scanner(std::move(owned));
  QString person = "stale";
  int hand = -1, finger = -1, level = -1;
  bool in_range = true;
  // With no match set in the fake, the stale name must be cleared.
  scanner.Identify(person, hand, finger, level, in_range, nullptr, nullptr, 10);
  EXPECT_TRUE(person.isEmpty());

  api.match_person = "Meier";
  api.match_hand = 1;
  api.match_finger = 4;
  scanner.Identify(person, hand, finger, level, in_range, nullptr, nullptr, 10);
  EXPECT_EQ(person, "Meier");
  EXPECT_EQ(hand, 1);
  EXPECT_EQ(finger, 4);

  // The short form drops hand and finger.
  std::string who;
  // Calls the back end directly through its shorter identify overload.
  api.identify(who, level, in_range, nullptr, nullptr, 10);
  EXPECT_EQ(who, "Meier");
}

TEST(ScannerTest, PortTextMustNameAComPort) {
  // The prefix is matched without regard to case and may be followed by several digits. Empty
  // text, a missing or non-digit number, another prefix or a trailing space all give 0.
  EXPECT_EQ(identify_port_number("COM1"), 1);
  EXPECT_EQ(identify_port_number("com12"), 12);
  for (const char* bad : {"", "COM", "COMx", "LPT1", "COM1 ", "/dev/ttyS0"})
    EXPECT_EQ(identify_port_number(bad), 0) << bad;
}

}  // namespace
