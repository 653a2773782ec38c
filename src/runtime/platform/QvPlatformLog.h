// The platform log: where log lines go when the host bound no sink.
// Android: the system log (__android_log_print). Elsewhere: one line on stderr with the tag.
#ifndef QUVO_RUNTIME_PLATFORM_QVPLATFORMLOG_H
#define QUVO_RUNTIME_PLATFORM_QVPLATFORMLOG_H

// priority follows the Android levels (4 = informational); text is printed as it stands.
void QVPlatformLogPrint(int priority, const char* tag, const char* text);

#endif
