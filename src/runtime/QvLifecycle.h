// Library start and stop.
//
// There is no initialisation call: the first QVStartMocap starts every process-wide
// subsystem, and the QVFinishMocap that removes the last instance stops them again. The
// application-data path and the log sink are not part of this cycle.
#ifndef QUVO_RUNTIME_QVLIFECYCLE_H
#define QUVO_RUNTIME_QVLIFECYCLE_H

extern int qvBeInit;  // 1 while the library is started

// Id of a new capture instance on the channel (values below -1 leave it unassigned), or 0.
unsigned QVStartMocap(int channel);
// Destroys the instance and stops the library when the registry became empty.
void QVFinishMocap(unsigned id);

#endif
