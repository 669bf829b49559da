/*
 * Runs SocketErrorText over a table of error codes, with and without a message box host, and
 * checks three outputs together: the returned text, the caller's message, which grows by the error
 * number, and the box that the recording host captures.
 */
#include "net/socket/socket_error_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/recording_boxes.h"
#include "ui/model/message_box.h"

namespace {

class SocketErrorTextTest : public ::testing::Test {
 protected:
  testing_support::RecordingBoxes host_;
};

TEST_F(SocketErrorTextTest, TextsBoxesAndResults) {
  const std::string header = "Connect failed  (Error #";
  struct Case {
    int error;
    bool show;
    std::string result;
    std::string boxText;  // empty: no box
  };
  const std::string refused = header + "10061)\n\nSocket Error:\n  Connection refused";
  const std::string invalid = header + "10022)\n\nSocket Error:\n  ";
  const std::string family = header +
                             "10047)\n\nSocket Error:\n  Address family not supported by "
                             "protocol family\r\n\r\nWould you like help with this problem?";
  // For 10061 the box takes the full text while the result is just the short reason. 10022 has no
  // reason text, so it returns nothing when shown and the whole message when not. 10047 opens no
  // box here even with a host, and returns its text from "Address" on, with the offer of help
  // attached.
  const Case cases[] = {
      {10061, true, "Connection refused", refused},
      {10061, false, "Connection refused", ""},
      {11001, false, "Host not found", ""},
      {12345, true, "Unknown #12345", header + "12345)\n\nSocket Error:\n  Unknown #12345"},
      {10022, true, "", invalid},
      {10022, false, invalid, ""},
      {10047, true, family.substr(family.find("Address")), ""},
      {10047, false, family, ""},
      {0, true, "", header + "0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.error) + (c.show ? " shown" : ""));
    // The host is shared by the whole table, so boxes from the previous row are dropped before
    // counting.
    host_.shown.clear();
    std::string message = "Connect failed";
    EXPECT_EQ(SocketErrorText(c.error, message, c.show ? &host_ : nullptr, false), c.result);
    EXPECT_EQ(message, header + std::to_string(c.error) + ")");
    if (c.boxText.empty()) {
      EXPECT_TRUE(host_.shown.empty());
    } else {
      ASSERT_EQ(host_.shown.size(), 1u);
      EXPECT_EQ(host_.shown[0].text, c.boxText);
      EXPECT_EQ(host_.shown[0].timeoutSeconds, 180);
    }
  }
}

TEST_F(SocketErrorTextTest, QuietDoesNothing) {
  std::string message = "Connect failed";
  EXPECT_EQ(SocketErrorText(10061, message, &host_, true), "");
  EXPECT_EQ(message, "Connect failed");
  EXPECT_TRUE(host_.shown.empty());
}

}  // namespace
