// The order in which the pose solve applies the sensors to their joints.
//
// Parents come before children for the standard sensor layout (pelvis, chest, upper arms,
// forearms, thighs, shins, head, hands, then the extra sensors), so each joint's parent has
// its final rotation when the joint's local rotation is derived from its sensor. Exported so
// that hosts with another layout can reorder it; process-wide and unlocked like the other
// tuning values. Entries are sensor ids 1-51; 0 (and anything outside 1-51) is skipped, and
// ids 14 and 15 are not listed, so those sensors never drive a joint.
#ifndef QUVO_ENGINE_QVTRANSFORMDEPENDENCY_H
#define QUVO_ENGINE_QVTRANSFORMDEPENDENCY_H

#include "quvo/QvExport.h"

static const int kQVTransformDependencyLength = 51;  // one entry per controller

extern "C" QV_API int qvTransformDependency[51];

#endif
