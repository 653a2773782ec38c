// The Hub's device-information reply: which hub port answered, and its firmware text.
//
// The reply (answer to Cmd_DeviceInfomation) is comma-separated ASCII text, possibly
// ending in CR LF, at most 256 bytes. Fields whose first character is 'B', 'T' or 'v' are
// counted; after three of them the first field whose second character is '1' names hub
// port 0 and '2' hub port 1. A reply whose first field contains "BL" comes from a device
// in bootloader mode and names no port. The firmware text joins fields 4, 6 and 1.
#ifndef QUVO_QVSERIALPORT_QVHUBREPLY_H
#define QUVO_QVSERIALPORT_QVHUBREPLY_H

static const int kQVHubReplyMax = 256;           // bytes a probe collects at most
static const int kQVHubFirmwareTextBytes = 64;   // firmware text, terminator included
#define QV_HUB_DEFAULT_FIELD6 "KP-70412"         // stands in for a missing sixth field

// Splits text in place at every comma (empty fields count) and stores up to maxFields
// field pointers; returns the number of fields stored (an empty text is one empty field).
int QVSplitReplyFields(char* text, char** fields, int maxFields);
// The part digit ('1' or '2' as the field's second character) of the first non-empty field
// after the three fields that start with 'B', 'T' or 'v'; 0 when no field names one.
char QVFindReplyPartDigit(char* const* fields, int count);

// Port type named by a reply text (NUL-terminated): 0, 1, or -1 when it names none.
int QVExamineHubReply(const char* reply);

// Builds the firmware text of a reply of length bytes into out (size bytes, always
// terminated). Nothing is written for a null reply or length <= 0. At most 256 bytes of the
// reply are used; the reply needs no terminator.
void QVBuildHubFirmwareText(const unsigned char* reply, int length, char* out, int size);

#endif
