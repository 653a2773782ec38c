// The file names of capture files: the name a recording is created under and the file a load
// opens. Both outputs hold kQVPathBytes and are cut to 255 characters.
#ifndef QUVO_QVCAPTURE_QVCAPTUREFILENAME_H
#define QUVO_QVCAPTURE_QVCAPTUREFILENAME_H

// A recording keeps a name longer than four characters that ends in ".qvm" (any case) and
// appends ".qvm" to any other; the result goes into the application-data directory when one
// is set, else it is used as it stands.
void QVCaptureRecordPath(const char* path, char* out);

// 1 with the file to open: the path itself when its last component's extension is qvm (any
// case), the path with ".qvm" appended when that component has no extension. 0 for any other
// extension. Dots in directory names do not count.
int QVCaptureLoadPath(const char* path, char* out);

#endif
