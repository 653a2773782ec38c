/*
 * Searches the device table slot by slot, under the registry lock, for a matching channel.
 */
#include "engine/QvInstanceLookup.h"

#include "engine/iQuvoManager.h"
#include "runtime/QvRegistry.h"

namespace {
constexpr int kTagChannel = 6;  // registry lock holder tag of this scan
}

iQuvoManager* QVGetQuvoDeviceByChannel(int channel) {
  QVLockGuard lock(&qvQuvoDeviceTableCS, kTagChannel);
  // Null can also mean the lock was not obtained, so it does not prove the channel unused.
  if (lock.Locked() == 0 || qvQuvoD == nullptr) return nullptr;
  for (int i = 0; i < qvNumDevice; ++i) {
    if (qvQuvoD[i] != nullptr && qvQuvoD[i]->ChannelID() == channel) return qvQuvoD[i];
  }
  return nullptr;
}
