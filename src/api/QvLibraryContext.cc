#include "api/QvLibraryContext.h"

#include <new>

#include "QvConnection/QvConnectionTable.h"
#include "QvNetwork/QvNetworkSystem.h"
#include "QvSerialPort/QvSerialPortChecker.h"
#include "engine/QvBoneNameHash.h"
#include "engine/iQuvoManager.h"
#include "runtime/QvMemory.h"
#include "runtime/QvRegistry.h"
#include "runtime/QvThreadPoolRegistry.h"

int qvBeInit = 0;

static const int kTagFinishEmptyTest = 5;

static void QVStartLibrary() {
  QvBeginMemorySystem(qvDefaultMemSize);
  QVInitializeConnectionTable();  // before the threads that hand devices to connections
  QVInitializeNetworkSystem(1);
  QVInitializeSerialPortChecker();
  QVInitializeCriticalSection(&qvQuvoDeviceTableCS, 101);
  qvMP = 4;
  QVCreateBoneNameHash();
  qvBeInit = 1;
}

// The subsystems that run threads of their own (they look instances up under the
// registry lock) are released before any lock they use is deleted.
static void QVStopLibrary() {
  QVReleaseNetworkSystem();
  QVReleaseSerialPortChecker();
  QVReleaseConnectionTable();
  QVReleaseBoneNameHash();
  QVReleaseRegistry();
  QVDeleteCriticalSection(&qvQuvoDeviceTableCS);
  QvEndMemorySystem();
}

unsigned QVStartMocap(int channel) {
  if (qvBeInit == 0) QVStartLibrary();
  iQuvoManager* instance = new (std::nothrow) iQuvoManager();
  if (instance == nullptr) return 0;
  instance->AssignChannelID(channel);
  const unsigned id = QVRegisterQuvoDevice(instance);
  if (id == 0) delete instance;  // nobody could ever name it
  return id;
}

void QVFinishMocap(unsigned id) {
  iQuvoManager* instance = QVGetQuvoDevice(id);
  if (instance != nullptr && QVUnregisterQuvoDevice(instance) == 1) delete instance;
  {
    QVLockGuard lock(&qvQuvoDeviceTableCS, kTagFinishEmptyTest);
    if (lock.Locked() == 0 || qvQuvoD != nullptr || qvBeInit == 0) return;
    qvBeInit = 0;
  }
  QVStopLibrary();
}
