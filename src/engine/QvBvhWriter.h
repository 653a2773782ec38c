// Motion recording and export: the BVH text of a joint tree.
//
// A BVH file holds the hierarchy (one block per joint with its bind offset and its rotation
// channels) and one row of floats per frame: the root position, then three Euler angles
// (degrees) per joint in depth-first pre-order. qvUseZUP4BVH picks the Euler order of the
// channels; the engine frame (z up, row vectors) is written as it is in every mode, only the
// decomposition of each rotation changes:
//   0: channels Z Y X, angles from QVM9ToEulerAnglesXYZ
//   1: channels Y X Z, angles from QVM9ToEulerAnglesZXY
//   any other value (2 at load): channels Z X Y, angles from QVM9ToEulerAnglesYXZ
// A channel list "A B C" read as column-vector rotations RA * RB * RC is the transpose of
// the row-vector product of the extractor, so a BVH reader rebuilds the same rotation.
//
// Every walk here is iterative (down through firstChild, across through nextSibling, up
// through parent), so a chain of any depth or a joint with any number of children cannot
// exhaust the call stack. The links must be consistent and acyclic, as EndSkeleton builds
// them. The indentation is one tab per level, at most 255 tabs: deeper levels keep 255,
// which changes nothing for a reader since BVH structure is carried by the braces.
#ifndef QUVO_ENGINE_QVBVHWRITER_H
#define QUVO_ENGINE_QVBVHWRITER_H

#include <stdio.h>

#include "engine/QvBoneJoint.h"
#include "quvo/QvExport.h"

extern "C" {
QV_API extern int qvUseZUP4BVH;  // Euler order of the BVH channels (2 at load), table above
}

// Write cursor of QVExportJointMotionToBVH inside the row being filled (floats). Process-wide
// and unlocked: the instance's recorder keeps its own cursor and never touches it.
extern int qvNeedlePos;

static const int kQVBVHMaxIndent = 255;  // tabs

// "\tCHANNELS 6 Xposition Yposition Zposition ...\n" of the mode.
const char* QVBVHRootChannelLine(int mode);
// "CHANNELS 3 ...\n" of the mode, without the indentation.
const char* QVBVHJointChannels(int mode);

// The three angles (degrees) of the rotation m9 in the stored order of the mode.
void QVBVHAnglesFromM9(int mode, const float* m9, float* out3);

// Number of joints in the pre-order walk from joint (its subtree, its later siblings and
// theirs); 0 for null.
int QVCountJointsInWalk(const iQBoneJoint* joint);

// Hierarchy block of the joint, its subtree and its later siblings at the given depth (tabs);
// a null joint writes an End Site block. Null file does nothing.
void QVExportJointToBVH(FILE* file, int depth, iQBoneJoint* joint);

// Angles of the joint's localMotion, its subtree's and its later siblings', written into
// row at qvNeedlePos, which advances by 3 per joint. row must have room for all of them.
void QVExportJointMotionToBVH(float* row, iQBoneJoint* joint);

// The same walk with the caller's cursor: starts at *cursor and stops before writing past
// rowLength floats. Returns the number of joints written.
int QVExportJointMotionToRow(float* row, int rowLength, int* cursor, iQBoneJoint* joint, int mode);

#endif
