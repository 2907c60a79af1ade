/*
 * Checks the password list, the way a table header keeps its description and password, and the
 * loop that asks for a password when a table is opened. That loop looks in the list, calls the
 * handler if the password is missing, and looks again, so a handler answers by adding to the list.
 */
#include "engine/table_password.h"
#include "engine/scrambler.h"

#include <gtest/gtest.h>

TEST(PasswordList, AddRemoveFindAreExact) {
  TPasswordList list;
  // An empty password is ignored and adds no entry.
  list.Add("");
  EXPECT_EQ(list.Count(), 0);
  list.Add("Secret");
  list.Add("Other");
  EXPECT_TRUE(list.Find("Secret"));
  EXPECT_FALSE(list.Find("secret"));
  list.Remove("absent");
  EXPECT_EQ(list.Count(), 2);
  list.Remove("Secret");
  EXPECT_FALSE(list.Find("Secret"));
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(TablePassword, HeaderTextsAreScrambledOnlyWhenEncrypted) {
  TDataHeader plain;
  StoreDescription(plain, "Contacts");
  StoreTablePassword(plain, "");
  EXPECT_EQ(plain.DescriptionArea()[0], 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain.DescriptionArea() + 1), 8), "Contacts");
  EXPECT_EQ(StoredTablePassword(plain), "");

  TDataHeader h;
  // Set before the texts are stored, because storing scrambles them according to this flag.
  h.SetEncrypted(1);
  StoreTablePassword(h, "Sesame-Password-Too-Long");
  StoreDescription(h, "Private");
  EXPECT_EQ(h.PasswordArea()[0], 15);  // the length stays plain
  std::string raw(reinterpret_cast<char*>(h.PasswordArea() + 1), 15);
  EXPECT_NE(raw, "Sesame-Password");
  // Scrambling a second time with the same seeds restores the text, here cut from 24 characters to
  // 15.
  Scramble(raw.data(), raw.size(), kPasswordSeeds);
  EXPECT_EQ(raw, "Sesame-Password");
  EXPECT_EQ(StoredTablePassword(h), "Sesame-Password");
  EXPECT_EQ(StoredDescription(h), "Private");
}

TEST(TablePassword, OpenAsksUntilKnownOrGivenUp) {
  TPasswordList list;
  // With no handler to ask, an unknown password is refused at once.
  EXPECT_FALSE(ObtainTablePassword("pw", list, nullptr));

  int asked = 0;
  // First a wrong password (asked again), then the right one.
  auto callback = [&] {
    ++asked;
    list.Add(asked == 1 ? "PW" : "pw");
    return true;
  };
  EXPECT_TRUE(ObtainTablePassword("pw", list, callback));
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(ObtainTablePassword("pw", list, [] { return false; }));  // known: not asked

  TPasswordList empty;
  int refusals = 0;
  // The counter never falls below zero, so this handler declines at its first call and the asking
  // ends.
  EXPECT_FALSE(ObtainTablePassword("pw", empty, [&] { return ++refusals < 0; }));
  EXPECT_EQ(refusals, 1);

  // A handler that says "try again" but supplies nothing is asked once, not for ever.
  int idle = 0;
  EXPECT_FALSE(ObtainTablePassword("pw", empty, [&] { ++idle; return true; }));
  EXPECT_EQ(idle, 1);
}
