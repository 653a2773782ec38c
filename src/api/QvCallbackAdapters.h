// The C API's callback adapters and the three process-wide C callbacks behind them.
//
// The C API binds an adapter (with a null user pointer) as the instance-level callback and
// keeps the host's C function in one pointer per kind for the whole process: the callback
// stored last hears the events of every instance, told apart by the channel. The pointers
// start null, outlive every instance and the library's start/stop cycle, and are only ever
// replaced. They are written and read on the host's thread, where every connection event is
// delivered, so they take no lock.
#ifndef QUVO_API_QVCALLBACKADAPTERS_H
#define QUVO_API_QVCALLBACKADAPTERS_H

#include "quvo/QvCApi.h"

extern QvCConnectionCallback wrapperConnectionCallback;
extern QvCCalibrationCallback wrapperCalibrationCallback;
extern QvCSetupPoseCallback wrapperSetupPoseCallback;

// Each calls its stored C callback, when there is one, with the flags turned into C bools
// that are true exactly for the value 1.
void QuvoConnectionResponseWrapper(int channel, unsigned status, void* user);
void QuvoCalibrationResponseWrapper(int channel, unsigned char portMask, int sensorCount,
                                    unsigned allCalibrated, void* user);
void QuvSetupPoseResponseWrapper(int channel, unsigned status, int quality, void* user);

#endif
