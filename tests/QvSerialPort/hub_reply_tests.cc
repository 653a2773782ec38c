// The device-information reply: which hub port it names, and the firmware text built from
// it, including replies that fill the whole 256-byte reply buffer.
#include <gtest/gtest.h>

#include <string>

#include "QvSerialPort/QvHubReply.h"
#include "QvSerialPort/iQSerialPort.h"

namespace {

TEST(HubReply, PortTypeOfAReply) {
  struct Case {
    const char* reply;
    int portType;
  } cases[] = {
      {"Bx,Tx,vx,H1,x,y", 0},
      {"Bx,Tx,vx,H2", 1},
      {"Bx,Tx,vx,H1,x,y\r\n", 0},
      {"BL01,Tx,vx,H1", -1},        // bootloader
      {"xBLx,Tx,vx,H1", -1},        // "BL" anywhere in the first field
      {"Bx,BLx,vx,H1", 0},          // ... but only in the first field
      {"Bx,Tx,vx", -1},             // no field after the three
      {"Bx,Tx,H1,H2", -1},          // H does not count: never three counted
      {"Bx,Tx,vx,Q3,H2", 1},        // the first field with '1' or '2' decides
      {"Bx,Tx,vx,H2,H1", 1},
      {"Bx,Tx,Bx,vx,A1", 0},        // the field that makes three is not examined
      {"Tx,vx,Bx,x1", 0},
      {"bx,tx,vx,H1", -1},          // lower-case b and t do not count
      {"Bx,Tx,vx,1", -1},           // a field of one character has no second one
      {"Bx,Tx,vx,,H1", 0},          // empty fields are fields too
      {"", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(QVExamineHubReply(c.reply), c.portType);
  }
}

std::string FirmwareText(const std::string& reply) {
  iQSerialPort port;
  port.SetFirmwareVer(reply.data(), static_cast<int>(reply.size()));
  return port.GetFirmwareVer();
}

TEST(HubReply, FirmwareTextJoinsFieldsFourSixAndOne) {
  struct Case {
    std::string reply;
    std::string text;
  } cases[] = {
      {"Bx,Tx,vx,H1,x,y", "H1,y,Bx"},
      {"Bx,Tx,vx,H2", "H2,KP-70412,Bx"},
      {"Bx,Tx,vx,H1,x,y\r\n", "H1,y,Bx"},
      {"Bx,Tx,vx,H1,x,y,z", "H1,y,Bx"},
      {"Bx,Tx,vx,H1,x,y\nsecond,line,a,b,c,d", "H1,y,Bx"},   // the first line only
      {std::string("Bx\0Tx,vx,H1,s,FW", 16), "H1,FW,Bx"},     // NUL bytes separate fields
      {"Bx,Tx,vx", "Bx,Tx,vx"},                                // too few fields: as received
      {"B1.0,T2.0,v3.0,H1,S5,FW-A1\r\n", "H1,FW-A1,B1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(FirmwareText(c.reply), c.text);
  }
}

TEST(HubReply, FirmwareTextIsCutTo63Characters) {
  const std::string longField(100, 'y');
  EXPECT_EQ(FirmwareText("Bx,Tx,vx,H1,x," + longField), ("H1," + longField).substr(0, 63));
  EXPECT_EQ(FirmwareText(longField), longField.substr(0, 63));
}

TEST(HubReply, AFull256ByteReplyNeedsNoTerminator) {
  // Exactly 256 bytes with no NUL anywhere (the sanitizer build reads past a missing
  // terminator).
  const std::string head = "Bx,Tx,vx,H1,x,";
  std::string reply = head + std::string(256 - head.size(), 'y');
  ASSERT_EQ(reply.size(), 256u);
  std::vector<char> exact(reply.begin(), reply.end());
  iQSerialPort port;
  port.SetFirmwareVer(exact.data(), static_cast<int>(exact.size()));
  EXPECT_EQ(std::string(port.GetFirmwareVer()), ("H1," + std::string(242, 'y')).substr(0, 63));

  std::vector<char> noFields(256, 'z');
  port.SetFirmwareVer(noFields.data(), 256);
  EXPECT_EQ(std::string(port.GetFirmwareVer()), std::string(63, 'z'));
  // Lengths beyond the reply buffer are cut to it.
  std::vector<char> longer(300, 'w');
  port.SetFirmwareVer(longer.data(), 300);
  EXPECT_EQ(std::string(port.GetFirmwareVer()), std::string(63, 'w'));
}

TEST(HubReply, AnEmptyReplyLeavesTheTextAlone) {
  iQSerialPort port;
  port.SetFirmwareVer("Bx,Tx,vx,H1,x,y", 15);
  port.SetFirmwareVer(nullptr, 10);
  port.SetFirmwareVer("Bx", 0);
  port.SetFirmwareVer("Bx", -4);
  EXPECT_STREQ(port.GetFirmwareVer(), "H1,y,Bx");
}

}  // namespace
