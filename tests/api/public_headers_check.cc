// Compiled with only include/ on the include path (and as C++11): the public headers stand
// on their own and reach nothing under src/.
#include "quvo/FnQuvoManager.h"
#include "quvo/QvCApi.h"
#include "quvo/QvExport.h"
#include "quvo/QvStream.h"
#include "quvo/QvTuning.h"

static_assert(sizeof(bool) == 1, "C bools are one byte at the C boundary");
