// The firmware update's log lines name the area, not the source file: "[src/QVFWUpdate]
// [function][line]: text".
#ifndef QUVO_QVFWUPDATE_QVFWULOG_H
#define QUVO_QVFWUPDATE_QVFWULOG_H

#include "runtime/QvLog.h"

#define QV_FWU_LOG(format, ...) \
  QVWriteLog("[%s][%s][%d]: " format, "src/QVFWUpdate", __func__, __LINE__, ##__VA_ARGS__)

#endif
