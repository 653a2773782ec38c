// The announcement setting and the interfaces it selects.
#include "QvNetwork/QvAnnounceSelection.h"

#include <stdlib.h>
#include <string.h>

#include "QvNetwork/QvNetworkTuning.h"

// Turns the announcement setting into a list of local interface addresses. The setting text is
// resolved first, then each address the platform lists is tested against it and the matches are
// copied out in order. Words are compared as pointer ranges inside the setting, so the text is
// neither copied nor changed, and no state is kept between calls.
static const int kMaxInterfaceAddresses = 64;

const char* QVAnnounceSetting() {
  if (qvAnnounceInterfaces != nullptr) return qvAnnounceInterfaces;
  const char* environment = getenv("QUVO_ANNOUNCE");
  return environment != nullptr ? environment : "all";
}

// 1 when [begin, end) with surrounding blanks removed equals word.
static int QVWordEquals(const char* begin, const char* end, const char* word) {
  while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) --end;
  const size_t length = static_cast<size_t>(end - begin);
  return length == strlen(word) && strncmp(begin, word, length) == 0 ? 1 : 0;
}

int QVAnnounceSelects(const char* setting, const iQInterfaceAddress& address) {
  if (setting == nullptr || setting[0] == 0) setting = "all";
  const char* settingEnd = setting + strlen(setting);
  // "all" and "none" are special only as the whole setting; inside a list such as "lo,all" they
  // are compared as interface names.
  if (QVWordEquals(setting, settingEnd, "all")) return address.loopback == 0 ? 1 : 0;
  if (QVWordEquals(setting, settingEnd, "none")) return 0;
  const char* begin = setting;
  // For "lo,eth0" begin moves from 0 to 3 and then to 8, past settingEnd at 7, which ends the
  // loop.
  while (begin <= settingEnd) {
    const char* comma = strchr(begin, ',');
    const char* end = comma != nullptr ? comma : settingEnd;
    if (address.name[0] != 0 && QVWordEquals(begin, end, address.name)) return 1;
    begin = end + 1;
  }
  return 0;
}

int QVSelectAnnounceInterfaces(const char* setting, iQInterfaceAddress* out, int max) {
  iQInterfaceAddress list[kMaxInterfaceAddresses];
  int total = QVPlatformListIPv4Interfaces(list, kMaxInterfaceAddresses);
  // Keeps the loop inside list even if the returned total exceeds the capacity passed in.
  if (total > kMaxInterfaceAddresses) total = kMaxInterfaceAddresses;
  int count = 0;
  for (int i = 0; i < total && count < max; ++i) {
    if (QVAnnounceSelects(setting, list[i]) == 1) out[count++] = list[i];
  }
  return count;
}
