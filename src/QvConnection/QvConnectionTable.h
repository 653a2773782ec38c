// The device connections that wait for what the library's own threads find: the TCP listen
// thread hands a Transponder that said hello to the connection of its channel, and the port
// checker hands the ports it found to the Hub's connection (channel 0).
//
// A device connection enters itself when it is set up for its channel and leaves in its
// destructor, both under the table's lock; a thread uses a connection only inside
// QVWithConnection, under the same lock, so the host cannot destroy it meanwhile. Of two
// connections of one channel, the one entered first is found.
#ifndef QUVO_QVCONNECTION_QVCONNECTIONTABLE_H
#define QUVO_QVCONNECTION_QVCONNECTIONTABLE_H

class iQDataConnection;

// Enters the connection for the channel (it leaves any channel it was entered for first).
void QVEnterConnection(int channel, iQDataConnection* connection);
// Takes the connection out of the table; nothing when it is not in it.
void QVLeaveConnection(iQDataConnection* connection);
// Calls use(connection, context) with the table locked, connection the one found for the
// channel or null; returns what use returns.
int QVWithConnection(int channel, int (*use)(iQDataConnection* connection, void* context), void* context);

// Starts and stops the table (its lock); the library context does this.
void QVInitializeConnectionTable();
void QVReleaseConnectionTable();

#endif
