// iQSerialPortCommand: the byte strings the host sends to the Hub, sent as they are.
#ifndef QUVO_QVSERIALPORT_IQSERIALPORTCOMMAND_H
#define QUVO_QVSERIALPORT_IQSERIALPORTCOMMAND_H

struct iQSerialPortCommand {
  static const unsigned char Cmd_StartMotionCapture[5];  // FE 02 01 02 EF
  static const unsigned char Cmd_StopMotionCapture[5];   // FE 02 02 02 EF
  static const unsigned char Cmd_CheckSensor[4];         // FE 01 A0 EF
  static const unsigned char Cmd_DeviceInfomation[4];    // FE 01 A1 EF
  static const unsigned char Cmd_Start_Mag_Check[5];     // FE 02 01 05 EF
  static const unsigned char Cmd_Stop_Mag_Check[5];      // FE 02 02 05 EF
  static const unsigned char Cmd_Start_Raw_Motion[5];    // FE 02 01 06 EF
  static const unsigned char Cmd_LinkState[3];           // FE 03 EF
  static const unsigned char Cmd_UpdateDevice[4];        // FE 01 BA EF
};

// 1 when bytes[0 .. length) is exactly the command.
template <int N>
inline int QVIsSerialCommand(const unsigned char* bytes, int length, const unsigned char (&command)[N]) {
  if (bytes == nullptr || length != N) return 0;
  for (int i = 0; i < N; ++i) {
    if (bytes[i] != command[i]) return 0;
  }
  return 1;
}

#endif
