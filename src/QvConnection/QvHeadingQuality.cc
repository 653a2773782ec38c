// Set-up pose quality from the two ports' headings.
#include "QvConnection/QvHeadingQuality.h"

#include <math.h>

int QVHeadingQuality(float heading0, float heading1) {
  float d = fabsf(heading0 - heading1);
  if (d > 180.0f) d = 360.0f - d;
  if (d < 15.0f) return 0;
  if (d < 45.0f) return 1;
  return 2;
}
