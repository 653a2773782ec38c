/*
 * Turns a joint tree into the two halves of a BVH file: the nested hierarchy text and the rows of
 * angles. Both halves and the joint count use the same walk, NextInWalk, so the angles in a row
 * line up with the joints in the text. That holds only if both are written with the same mode and
 * from the same starting joint.
 */
#include "engine/QvBvhWriter.h"

#include <limits.h>

#include "math/QvEuler.h"

int qvUseZUP4BVH = 2;
int qvNeedlePos = 0;

namespace {

const char kTabs[] =
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
// The extra one is the string's terminator: 255 tabs take 256 bytes.
static_assert(sizeof(kTabs) == kQVBVHMaxIndent + 1, "one tab per indentation level");

// Indentation of a level: depth tabs, at most kQVBVHMaxIndent.
int Indent(int depth) {
  // A negative precision in "%.*s" counts as none given, which would print all 255 tabs, so it is
  // raised to 0.
  if (depth < 0) return 0;
  return depth < kQVBVHMaxIndent ? depth : kQVBVHMaxIndent;
}

void WriteEndSite(FILE* file, int depth) {
  const int n = Indent(depth);
  fprintf(file, "%.*sEnd Site\n", n, kTabs);
  fprintf(file, "%.*s{\n", n, kTabs);
  fprintf(file, "%.*s\tOFFSET 0.0 0.0 0.0\n", n, kTabs);
  fprintf(file, "%.*s}\n", n, kTabs);
}

// Leaves the joint's brace open; QVExportJointToBVH closes it when the walk has finished the
// subtree.
void WriteJointHead(FILE* file, int depth, const iQBoneJoint* joint, const char* channels) {
  const int n = Indent(depth);
  fprintf(file, "%.*sJOINT %s\n", n, kTabs, joint->name);
  fprintf(file, "%.*s{\n", n, kTabs);
  fprintf(file, "%.*s\tOFFSET %f %f %f\n", n, kTabs, joint->initialLocal[9], joint->initialLocal[10],
          joint->initialLocal[11]);
  fprintf(file, "%.*s\t%s", n, kTabs, channels);
}

// The joint after `joint` in the pre-order walk that never climbs to or above top; *levels
// receives the change of depth (1 down to a child, 0 to a sibling, -k after climbing k
// levels first). onClose(depthChange) is called for every joint whose subtree is finished.
template <typename OnClose>
iQBoneJoint* NextInWalk(iQBoneJoint* joint, const iQBoneJoint* top, int* levels, OnClose onClose) {
  if (joint->firstChild != nullptr) {
    *levels = 1;
    return joint->firstChild;
  }
  int climbed = 0;
  // Closes the finished joint, then looks for a sibling, then climbs. With A > B > C and a sibling
  // D of A, leaving C closes C at 0, B at -1 and A at -2, then returns D with *levels = -2.
  for (;;) {
    onClose(joint, -climbed);
    if (joint->nextSibling != nullptr) {
      *levels = -climbed;
      return joint->nextSibling;
    }
    joint = joint->parent;
    ++climbed;
    // Reaching top ends the walk before top itself is closed, as its block belongs to the caller.
    // *levels is left unchanged in this case.
    if (joint == top || joint == nullptr) return nullptr;
  }
}

}  // namespace

const char* QVBVHRootChannelLine(int mode) {
  switch (mode) {
    case 0:
      return "\tCHANNELS 6 Xposition Yposition Zposition Zrotation Yrotation Xrotation\n";
    case 1:
      return "\tCHANNELS 6 Xposition Yposition Zposition Yrotation Xrotation Zrotation\n";
    default:
      return "\tCHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation\n";
  }
}

const char* QVBVHJointChannels(int mode) {
  switch (mode) {
    case 0:
      return "CHANNELS 3 Zrotation Yrotation Xrotation\n";
    case 1:
      return "CHANNELS 3 Yrotation Xrotation Zrotation\n";
    default:
      return "CHANNELS 3 Zrotation Xrotation Yrotation\n";
  }
}

// The order of out3 must match QVBVHJointChannels for the same mode: the default mode stores z, x,
// y for "Zrotation Xrotation Yrotation".
void QVBVHAnglesFromM9(int mode, const float* m9, float* out3) {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  switch (mode) {
    case 0:
      QVM9ToEulerAnglesXYZ(m9, &x, &y, &z);
      out3[0] = z;
      out3[1] = y;
      out3[2] = x;
      break;
    case 1:
      QVM9ToEulerAnglesZXY(m9, &x, &y, &z);
      out3[0] = y;
      out3[1] = x;
      out3[2] = z;
      break;
    default:
      QVM9ToEulerAnglesYXZ(m9, &x, &y, &z);
      out3[0] = z;
      out3[1] = x;
      out3[2] = y;
      break;
  }
}

int QVCountJointsInWalk(const iQBoneJoint* joint) {
  if (joint == nullptr) return 0;
  // The parent is the limit, not the joint itself, so later siblings are walked too.
  const iQBoneJoint* const top = joint->parent;
  iQBoneJoint* j = const_cast<iQBoneJoint*>(joint);
  int count = 0;
  int levels = 0;
  while (j != nullptr && count < INT_MAX) {
    ++count;
    j = NextInWalk(j, top, &levels, [](iQBoneJoint*, int) {});
  }
  return count;
}

void QVExportJointToBVH(FILE* file, int depth, iQBoneJoint* joint) {
  if (file == nullptr) return;
  if (joint == nullptr) {
    WriteEndSite(file, depth);
    return;
  }
  const char* channels = QVBVHJointChannels(qvUseZUP4BVH);
  const iQBoneJoint* const top = joint->parent;
  int d = depth;
  iQBoneJoint* j = joint;
  while (j != nullptr) {
    WriteJointHead(file, d, j, channels);
    // A leaf ends in an End Site one level further in, with a zero offset.
    if (j->firstChild == nullptr) WriteEndSite(file, d + 1);
    int levels = 0;
    // Closing braces are placed relative to the joint just written: from depth 3, a leaf closes at
    // 3 and its finished parent at 2.
    const int at = d;
    j = NextInWalk(j, top, &levels, [&](iQBoneJoint*, int change) {
      fprintf(file, "%.*s}\n", Indent(at + change), kTabs);
    });
    d += levels;
  }
}

int QVExportJointMotionToRow(float* row, int rowLength, int* cursor, iQBoneJoint* joint, int mode) {
  if (row == nullptr || cursor == nullptr || joint == nullptr) return 0;
  const iQBoneJoint* const top = joint->parent;
  int written = 0;
  int levels = 0;
  for (iQBoneJoint* j = joint; j != nullptr; j = NextInWalk(j, top, &levels, [](iQBoneJoint*, int) {})) {
    // With rowLength 9, a cursor of 6 is the last one accepted and fills elements 6 to 8.
    // Subtracting from rowLength avoids overflow in *cursor + 3.
    if (*cursor < 0 || *cursor > rowLength - 3) break;
    QVBVHAnglesFromM9(mode, j->localMotion, row + *cursor);
    *cursor += 3;
    ++written;
  }
  return written;
}

void QVExportJointMotionToBVH(float* row, iQBoneJoint* joint) {
  // INT_MAX switches the length check off in practice, and qvNeedlePos is not reset here, so the
  // caller must set it before each row.
  QVExportJointMotionToRow(row, INT_MAX, &qvNeedlePos, joint, qvUseZUP4BVH);
}
