/*
 * The quvo motion stream: every frame a capture instance solves, sent live to a VMC
 * receiver (Virtual Motion Capture protocol: OSC over UDP; VSeeFace, Warudo, EVMC4U and
 * others listen on port 39539 by default).
 *
 * A library of its own (libquvo_stream), built on the public C API (quvo/QvCApi.h): the
 * core library keeps no dependency on it. Compiles as C99 and as C++.
 *
 * Call sequence, on the host's thread:
 *   1. Define the skeleton (QvCBeginSkeleton ... QvCEndSkeleton), in the T pose.
 *   2. Optionally name the humanoid bone of a joint: QvSSetBoneName(id, joint, "LeftUpperArm");
 *      joints without a name of their own take the default map (QvSDefaultBoneName).
 *   3. QvSStartStream(id, "127.0.0.1", 39539). From then on every frame that
 *      QvCGenerateMotionFromMocapData solves is sent before that call returns (the stream
 *      takes the instance's frame-solved callback, QvCBindFrameSolvedCallback).
 *   4. QvSStopStream(id) before QvCFinishMocap(id) (a later instance may get the same id).
 *
 * Each frame: /VMC/Ext/Root/Pos ("root", position, rotation: the character's base), one
 * /VMC/Ext/Bone/Pos per mapped joint (bone name, local position, local rotation), then
 * /VMC/Ext/OK (int 1) and /VMC/Ext/T (float seconds since the stream started). Positions
 * are p.x, p.y, p.z and rotations q.x, q.y, q.z, q.w (VMC's order), in Unity's axes:
 * left-handed, y up, the character facing +z; lengths in the skeleton's unit, which must
 * be metres. A bone's local values are relative to its nearest mapped ancestor (the root
 * for the topmost). A receiver that applies them to a T-pose humanoid whose bones all have
 * unit rest rotations gets, for every bone, our global joint rotation relative to the bind
 * pose; so the bind pose must be the T pose. A frame goes out as one or more OSC bundles
 * with the same time tag, each datagram at most QVS_MAX_DATAGRAM_BYTES.
 *
 * Cost and errors: the socket is non-blocking and nothing is allocated per frame (only when
 * the bone map changes). A datagram the system does not take (no receiver, a full buffer)
 * is dropped and counted; the first such failure of a stream is logged once through the
 * library's log. Streaming is off until the host starts it and goes only to the
 * destination the host names: no broadcast, no discovery.
 *
 * Results: 1 done, 0 refused, -1 for an id that names no instance or an invalid joint.
 */
#ifndef QUVO_QVSTREAM_H
#define QUVO_QVSTREAM_H

#if defined(_WIN32)
#  if defined(QUVO_BUILDING_STREAM)
#    define QVS_API __declspec(dllexport)
#  else
#    define QVS_API __declspec(dllimport)
#  endif
#else
#  define QVS_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The largest datagram sent (bytes): an Ethernet MTU of 1,500 less the IP and UDP headers,
 * so that no frame fragments on a real network. */
#define QVS_MAX_DATAGRAM_BYTES 1472
/* The VMC receivers' default port. */
#define QVS_DEFAULT_PORT 39539

/* Starts streaming the instance's solved frames to host (an IPv4 or IPv6 address or a host
 * name, resolved here, once) and port (1-65535). 1 started (a running stream is restarted
 * towards the new destination); 0 refused: a null or unresolvable host, a broadcast
 * address, a port outside 1-65535, no socket, or no completed skeleton; -1 no instance. */
QVS_API int QvSStartStream(int id, const char* host, int port);
/* Stops the stream and forgets it: its counts and the bone names set for the instance.
 * 1 stopped, 0 when no stream ran. */
QVS_API int QvSStopStream(int id);
/* Names the humanoid bone that a joint drives (at most 63 characters); NULL or "" leaves
 * the joint out of the stream. Takes effect with the next frame. 1 done; -1 no instance or
 * an invalid joint. */
QVS_API int QvSSetBoneName(int id, int jointIndex, const char* bone);
/* The bone a joint drives (set, or from the default map), copied into buffer (at least 64
 * bytes): 1, 0 for a joint left out ("" copied), -1 no instance or an invalid joint. */
QVS_API int QvSGetBoneName(int id, int jointIndex, char* buffer);
/* The default map: the humanoid bone of a common joint name (Hips, Spine, Chest, Neck,
 * Head, LeftShoulder, LeftArm or LeftUpperArm, LeftForeArm or LeftLowerArm, LeftHand,
 * LeftUpLeg or LeftUpperLeg, LeftLeg or LeftLowerLeg, LeftFoot, LeftToe or LeftToes, and
 * the right side; case ignored), NULL for any other name. */
QVS_API const char* QvSDefaultBoneName(const char* jointName);

/* What the running stream did since it started. */
typedef struct QvSStreamCounts {
  long long frames;      /* frames sent (every datagram of the frame was taken) */
  long long datagrams;   /* datagrams taken by the system */
  long long dropped;     /* datagrams the system refused (counted, not retried) */
  long long bytes;       /* bytes of the datagrams taken */
} QvSStreamCounts;
/* 1 filled, 0 when no stream runs for the instance, -1 no instance. */
QVS_API int QvSGetStreamCounts(int id, QvSStreamCounts* counts);

#ifdef __cplusplus
}
#endif

#endif
