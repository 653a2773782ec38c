// Finding a registered capture instance by what it is rather than by its id.
#ifndef QUVO_ENGINE_QVINSTANCELOOKUP_H
#define QUVO_ENGINE_QVINSTANCELOOKUP_H

class iQuvoManager;

// The registered instance of the lowest slot on the channel, or null; takes the registry lock.
iQuvoManager* QVGetQuvoDeviceByChannel(int channel);

#endif
