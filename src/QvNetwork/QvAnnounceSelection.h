// Which local interfaces carry the channel announcement.
//
// The setting is "all" (every non-loopback IPv4 interface; also the meaning of an empty or
// missing setting), "none", or a comma-separated list of interface names, which may name
// loopback ("lo") on purpose. The exported qvAnnounceInterfaces wins over the environment
// variable QUVO_ANNOUNCE.
#ifndef QUVO_QVNETWORK_QVANNOUNCESELECTION_H
#define QUVO_QVNETWORK_QVANNOUNCESELECTION_H

#include "QvNetwork/platform/QvSocketPlatform.h"

// qvAnnounceInterfaces when set, else QUVO_ANNOUNCE when set, else "all".
const char* QVAnnounceSetting();

// 1 when the setting selects this interface address, else 0.
int QVAnnounceSelects(const char* setting, const iQInterfaceAddress& address);

// Writes the selected local IPv4 interface addresses, in interface order, into out (at
// most max) and returns how many.
int QVSelectAnnounceInterfaces(const char* setting, iQInterfaceAddress* out, int max);

#endif
