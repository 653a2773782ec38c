// The firmware-update detection's reading of a device's answer to the device-information
// probe: which part the device is, and its version text.
//
// An answer with the letters "BL" anywhere comes from a device in bootloader mode; its
// version text is the first line (up to the first carriage return or line feed) and it names
// no part: the detection gives it a free slot. Otherwise the answer is split at commas;
// after three fields that start with 'B', 'T' or 'v', the next field whose second character
// is '1' names part 1 (upper body) and '2' part 2 (lower body); its version text is the
// answer itself.
#ifndef QUVO_QVFWUPDATE_QVFWUANSWER_H
#define QUVO_QVFWUPDATE_QVFWUANSWER_H

static const int kQVFWUNoDevice = -1;         // the answer names no device
static const int kQVFWUBootloaderDevice = 0;  // a device in bootloader mode

// Examines length bytes of answer (no terminator needed; at most 256 are used). Returns 1 or
// 2 for a part, kQVFWUBootloaderDevice or kQVFWUNoDevice, and writes the version text into
// version (versionSize bytes, always terminated) when a device was named.
int QVExamineFWUAnswer(const unsigned char* answer, int length, char* version, int versionSize);

#endif
