// The detection's reading of a probe answer: part ids, bootloader mode and version texts.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "QVFWUpdate/QvFWUAnswer.h"

namespace {

int Examine(const std::string& answer, std::string* version) {
  char text[300];
  memset(text, 'x', sizeof(text));
  const int part = QVExamineFWUAnswer(reinterpret_cast<const unsigned char*>(answer.data()),
                                      static_cast<int>(answer.size()), text, sizeof(text));
  *version = part == kQVFWUNoDevice ? std::string() : std::string(text);
  return part;
}

TEST(FirmwareAnswer, PartIdsBootloaderModeAndVersions) {
  struct Case {
    const char* answer;
    int part;
    const char* version;
  };
  const Case cases[] = {
      {"B1,T2,v3,H2,x,y", 2, "B1,T2,v3,H2,x,y"},
      {"B1.0,T2.0,v3.1,H1,FW-U1,KP-70412\r\n", 1, "B1.0,T2.0,v3.1,H1,FW-U1,KP-70412\r\n"},
      {"BL-1.4 READY\r\nYMODEM\r\n", kQVFWUBootloaderDevice, "BL-1.4 READY"},
      {"B1,T2,v3,H1,BL", kQVFWUBootloaderDevice, "B1,T2,v3,H1,BL"},  // "BL" anywhere wins
      {"boot\nBLx", kQVFWUBootloaderDevice, "boot"},
      {"B1,T2,v3,,H2", 2, "B1,T2,v3,,H2"},  // an empty field is passed over
      {"B1,T2,v3,H3,A1", 1, "B1,T2,v3,H3,A1"},  // the next field with '1' or '2'
      {"B1,T2,H1,v3", kQVFWUNoDevice, ""},  // H1 comes before the third counted field
      {"B1,T2,v3,H3", kQVFWUNoDevice, ""},
      {"X1,Y2,Z3,H1", kQVFWUNoDevice, ""},
      {"", kQVFWUNoDevice, ""},
  };
  for (const Case& c : cases) {
    std::string version;
    EXPECT_EQ(Examine(c.answer, &version), c.part) << c.answer;
    EXPECT_EQ(version, c.version) << c.answer;
  }
}

TEST(FirmwareAnswer, AFullAnswerNeedsNoTerminatorAndTheVersionIsCut) {
  std::string answer = "B1,T2,v3,H2,";
  answer.resize(256, 'z');
  char version[64];
  EXPECT_EQ(QVExamineFWUAnswer(reinterpret_cast<const unsigned char*>(answer.data()), 256, version, sizeof(version)), 2);
  EXPECT_EQ(std::string(version), answer.substr(0, 63));
}

}  // namespace
