// The library context: library start and stop, owned at the top of the layer stack.
//
// There is no initialisation call: the first QVStartMocap starts every process-wide
// subsystem in order (memory, connection table, network, serial port checker, registry,
// bone-name hash), and the QVFinishMocap that removes the last instance stops them in reverse. The
// layers below know nothing of one another's start; only this file does. The
// application-data path, the log (its sink and its lock) and the thread-pool registry are
// not part of this cycle: they are usable for the whole process.
#ifndef QUVO_API_QVLIBRARYCONTEXT_H
#define QUVO_API_QVLIBRARYCONTEXT_H

extern int qvBeInit;  // 1 while the library is started

// Id of a new capture instance on the channel (values below -1 leave it unassigned), or 0.
unsigned QVStartMocap(int channel);
// Destroys the instance and stops the library when the registry became empty.
void QVFinishMocap(unsigned id);

#endif
