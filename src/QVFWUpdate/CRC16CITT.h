// CRC16CITT: the CRC-16 with polynomial 0x1021, table driven, most significant bit first,
// no reflection and no final XOR. With the initial value 0 it is the CRC-16/XMODEM that
// YMODEM blocks carry; with 0xFFFF it is CRC-16/CCITT-FALSE.
#ifndef QUVO_QVFWUPDATE_CRC16CITT_H
#define QUVO_QVFWUPDATE_CRC16CITT_H

class CRC16CITT {
 public:
  enum InitialCrcValue : unsigned short {
    Zeros = 0x0000,     // CRC-16/XMODEM (YMODEM)
    NonZero1 = 0xFFFF,  // CRC-16/CCITT-FALSE
    NonZero2 = 0x1D0F,  // CRC-16/AUG-CCITT
  };

  explicit CRC16CITT(InitialCrcValue initial);

  // The CRC of length bytes (length <= 0 or null data: the initial value).
  unsigned short ComputeChecksum(const unsigned char* data, int length) const;
  // The same CRC into out[0] (high byte) and out[1] (low byte), the order a block sends.
  void ComputeChecksumBytes(const unsigned char* data, int length, unsigned char* out) const;

 private:
  unsigned short table[256];
  unsigned short initialValue;
};

#endif
