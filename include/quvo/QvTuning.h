/*
 * The library's exported tuning values and process-wide settings, declared for hosts.
 *
 * Compiles as C99 and as C++. Every value is process-wide, shared by all instances and
 * unlocked: set it from the host's thread, before the step that reads it (most are read
 * when used; the sizes and the interface selection when their subsystem starts). The
 * defaults in the comments are the values at load. Lengths are in the host's unit, times
 * in milliseconds unless noted.
 */
#ifndef QUVO_QVTUNING_H
#define QUVO_QVTUNING_H

#include "quvo/QvExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Memory system: the scratch heap made when the library starts. */
QV_API extern float qvDefaultMemSize;      /* MB of the heap (50.0) */
QV_API extern int qvBaseP;                 /* exponent subtracted when a size picks a free list (12) */
QV_API extern int qvUseCustomMemFunction;  /* 1 while the memory system runs (read only) */
QV_API extern int qvLocalHeapLength;       /* bytes of the running heap (read only) */
QV_API extern int qvHeadBlockSize;         /* block header bytes (16 once started) */
QV_API extern int qvFootBlockSize;         /* block footer bytes (4 once started) */
QV_API extern int qvHeadFootBlockSize;     /* header + footer bytes (20 once started) */
QV_API extern int qvSmallFregment;         /* extra bytes a block must exceed to be split (0) */

/* Thread pools. */
QV_API extern int qvMP;                        /* default worker count of a pool (4) */
QV_API extern int qvThreadPoolShutdownWaitMs;  /* ms a pool deletion waits for its workers (2001) */

/* Skeleton, controllers and floor contact. Every completed skeleton scales its character's
 * own contact sigmoid to the character's height from qvZOffsetDef and qvZScaleDef; the library
 * never writes qvZOffset and qvZScale: they are the sigmoid of a character whose skeleton
 * gives no height. */
QV_API extern int qvDefaultNumberBuffer;      /* ring length of every controller, samples (16) */
QV_API extern float qvZOffsetDef;             /* contact sigmoid offset at height 40 (1.5) */
QV_API extern float qvZScaleDef;              /* its slope factor (1.0) */
QV_API extern float qvZOffset;                /* unscaled contact sigmoid offset, skeleton units (4.5) */
QV_API extern float qvZScale;                 /* unscaled contact sigmoid slope, 1 / skeleton unit (1.0) */
QV_API extern float qvZM;                     /* contact sigmoid amplitude (1.0) */
QV_API extern float qvRuntimeMaxContactRate;  /* starting contact rate of a new instance (0) */
QV_API extern float qvMinContactPointRate0;   /* probability of a firm contact (0.985) */
QV_API extern float qvMinContactPointRate1;   /* best joint still planted without a firm one (0.925) */
/* Planted feet under sensor noise: the planted joint keeps the contact until a candidate
 * stands lower by the margin in that many solves in a row. With foot constraints, a foot on
 * the floor keeps its whole orientation (it lands flat, as in the natural pose, turned to its
 * sensor's heading) and follows its sensor only by the part of a turn past the band (less
 * for a sensor that jitters less while the foot stands, none for a perfect one; a turn
 * of qvPlantedFootJump at once is taken whole; it lets go while it lifts: carrying the
 * contact, while a candidate beats it by the margin, else above qvPlantedFootLand), and a
 * foot on the floor without the contact keeps its ankle where it landed (its leg turned to
 * reach it) from landing below qvPlantedFootLand until rising above qvPlantedFootRelease or
 * until its ankle is sensed farther than qvPlantedFootSlip from that place that many solves
 * in a row. Lengths are shares of the character's own contact sigmoid offset. */
QV_API extern float qvContactSwitchMargin;  /* share of the offset (0.1) */
QV_API extern int qvContactSwitchFrames;    /* solves in a row, for the margin and the slip (2) */
QV_API extern float qvPlantedFootBand;      /* radians (0.05, 2.9 degrees; 0 turns the hold off) */
QV_API extern float qvPlantedFootJump;      /* radians (0.175, 10 degrees) */
QV_API extern float qvPlantedFootLand;      /* share of the offset (0.15) */
QV_API extern float qvPlantedFootRelease;   /* share of the offset (0.25) */
QV_API extern float qvPlantedFootSlip;      /* share of the offset (1.0) */

/* Pose solve: the order in which sensor ids (1-51) drive their joints, parents first; 0 and
 * ids outside 1-51 are skipped (6, 1, 51, 3, 5, 2, 4, 8, 10, 7, 9, 11, 12, 13, 16-50, 0, 0). */
QV_API extern int qvTransformDependency[51];

/* Inverse kinematics: radians; tolerances in skeleton units. */
QV_API extern float qvMaxIKAngle;  /* largest turn of a corrected toe (0.61087, 35 degrees) */
QV_API extern float qvIKErrorDef;  /* base IK tolerance (0.01) */
QV_API extern float qvIKError;     /* IK tolerance for the host's own IK calls, rescaled by every
                                    * completed skeleton (0.01); the library never reads it */

/* Raw sensor readings: physical units per least significant bit. */
QV_API extern float qvLSBToACC;  /* accelerometer (0.00391) */
QV_API extern float qvLSBToGYR;  /* gyroscope (0.061) */
QV_API extern float qvLSBToMAG;  /* magnetometer (0.0625) */

/* BVH export: Euler order of the rotation channels, 0 ZYX, 1 YXZ, other ZXY (2). */
QV_API extern int qvUseZUP4BVH;

/* glTF export (motion recordings to .glb or .gltf): metres per length unit of the skeleton,
 * 1.0 (default) when the skeleton's lengths are metres, 0.01 for centimetres. Read when a
 * take starts (the bind pose) and at every frame. */
QV_API extern float qvGLTFUnitScale;

/* Session control: spacing of the three version requests that a device check sends to a
 * Transponder after its link-state request, one per host update once due (100 ms). */
QV_API extern int qvVersionRequestIntervalMs;

/* Network transport. */
QV_API extern int qvMaximumConnections;  /* TCP server capacity in Transponders (64) */
/* Interfaces that carry the channel announcement: "all", "none" or a comma-separated list
 * of interface names; NULL (default) takes the environment variable QUVO_ANNOUNCE, and
 * "all" when that is unset. Read when the network system starts. */
QV_API extern const char* qvAnnounceInterfaces;
QV_API extern int qvNetworkPollTimeoutMs;     /* receive and listen loops' poll (50) */
QV_API extern int qvNetworkThreadReadyPolls;  /* wait (ms) for the network threads at start (3000) */
QV_API extern int qvNetworkReleaseWaitMs;     /* wait for the listen loop at release (1000) */
QV_API extern int qvUDPThreadFinishWaitMs;    /* ms to wait for a frame receiver to end (2000) */
QV_API extern int qvTCPHelloTimeoutMs;        /* time for a Transponder's hello, 0 no limit (10000) */
/* A Transponder that vanished without closing (power lost, out of radio range) counts as
 * lost, as if it had hung up: TCP keepalive on its connection (first probe after the idle
 * time, then one per interval; Linux rounds both up to whole seconds) and, while capturing,
 * a time without any frame. */
QV_API extern int qvTCPKeepAliveIdleMs;       /* quiet time before the first probe, 0 off (2000) */
QV_API extern int qvTCPKeepAliveIntervalMs;   /* time between probes (1000) */
QV_API extern int qvTCPKeepAliveProbes;       /* unanswered probes that end the link (3) */
QV_API extern int qvNetworkSilenceTimeoutMs;  /* capturing without a frame this long ends the link, 0 off (3000) */

/* Serial ports and the Hub session. */
/* Colon-separated device paths of the candidate ports; NULL (default) takes the
 * environment variable QUVO_SERIAL_PORTS, else the USB serial devices. */
QV_API extern const char* qvSerialPortPaths;
QV_API extern int qvMaxUsedPort;               /* Hub ports used, 1 or 2 (2) */
QV_API extern int qvSerialProbeSleepMs;        /* pause before the device-information request (1000) */
QV_API extern int qvSerialReplyTimeoutMs;      /* wait for the device-information reply (5000) */
QV_API extern int qvSerialSensorCheckLimitMs;  /* time the Hub has to report its sensors (20000) */
QV_API extern int qvSerialFinishWaitMs;        /* wait (ms) for the serial threads to stop (1001) */
QV_API extern int qvSerialCloseSleepMs;        /* pause after closing each port (10) */
QV_API extern int qvSerialSilenceTimeoutMs;    /* capturing: no data frame on a port this long ends the
                                                  connection as a hang-up does; 0 no limit (3000) */

/* Firmware update (YMODEM). Every wait ends as soon as its answer has arrived; the
 * detection uses the serial probe's values above. */
QV_API extern int qvFWUReceiverWaitMs;        /* wait for the receiver's 'C', per read of 10 (1000) */
QV_API extern int qvFWUHeaderAckWaitMs;       /* wait for the header's ACK, per attempt of 10 (1000) */
QV_API extern int qvFWUDataRequestWaitMs;     /* wait for the 'C' after the header (1000) */
QV_API extern int qvFWUBlockAckWaitMs;        /* wait for each data block's ACK (1000) */
QV_API extern int qvFWUEotAckWaitMs;          /* wait for the ACK of EOT (3000) */
QV_API extern int qvFWUClosingRequestWaitMs;  /* wait for the 'C' after the EOT's ACK (3000) */
QV_API extern int qvFWUClosingAckWaitMs;      /* wait for the closing block's ACK (500) */
QV_API extern int qvFWUStatusPollMs;          /* waiting update's longest pause between looks (1000) */
QV_API extern int qvFWUUpdateWaitLimitMs;     /* waiting update's limit, 0 none (3600000) */
QV_API extern int qvFWUFinishWaitMs;          /* wait (ms) for the update's threads at release (2001) */

#ifdef __cplusplus
}
#endif

#endif
