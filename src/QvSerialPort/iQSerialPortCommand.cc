// The Hub command table.
#include "QvSerialPort/iQSerialPortCommand.h"

// In each command but Cmd_LinkState the second byte equals the number of bytes between it and the
// closing EF: 2 here for 01 02, 1 for the A0 of Cmd_CheckSensor.
const unsigned char iQSerialPortCommand::Cmd_StartMotionCapture[5] = {0xFE, 0x02, 0x01, 0x02, 0xEF};
const unsigned char iQSerialPortCommand::Cmd_StopMotionCapture[5] = {0xFE, 0x02, 0x02, 0x02, 0xEF};
const unsigned char iQSerialPortCommand::Cmd_CheckSensor[4] = {0xFE, 0x01, 0xA0, 0xEF};
const unsigned char iQSerialPortCommand::Cmd_DeviceInfomation[4] = {0xFE, 0x01, 0xA1, 0xEF};
const unsigned char iQSerialPortCommand::Cmd_Start_Mag_Check[5] = {0xFE, 0x02, 0x01, 0x05, 0xEF};
const unsigned char iQSerialPortCommand::Cmd_Stop_Mag_Check[5] = {0xFE, 0x02, 0x02, 0x05, 0xEF};
const unsigned char iQSerialPortCommand::Cmd_Start_Raw_Motion[5] = {0xFE, 0x02, 0x01, 0x06, 0xEF};
// The 03 is no such count, since EF follows it directly.
const unsigned char iQSerialPortCommand::Cmd_LinkState[3] = {0xFE, 0x03, 0xEF};
const unsigned char iQSerialPortCommand::Cmd_UpdateDevice[4] = {0xFE, 0x01, 0xBA, 0xEF};
