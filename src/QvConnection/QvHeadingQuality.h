// Quality of the set-up pose, from the headings the two Hub ports report when a capture
// starts: the farther apart the two halves of the suit point, the worse the pose.
#ifndef QUVO_QVCONNECTION_QVHEADINGQUALITY_H
#define QUVO_QVCONNECTION_QVHEADINGQUALITY_H

// 0 when the headings (degrees) are less than 15 degrees apart, 1 below 45, else 2 (also
// for a heading that is not a number). The difference is taken the short way round.
int QVHeadingQuality(float heading0, float heading1);

#endif
