#include "engine/QvTransformDependency.h"

static_assert(kQVTransformDependencyLength == 51, "one entry per controller");

int qvTransformDependency[51] = {
    6,  1,  51, 3,  5,  2,  4,  8,  10, 7,  9,  11, 12, 13,  // body, parents first
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,  // then the extra sensors
    30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 0,  0,  // 14 and 15 are left out: two trailing blanks
};
