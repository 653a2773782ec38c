// The motion file as the user asked for it: the library writes BVH z up in the skeleton's
// units with every frame; this rewrites such a file y up (the character facing +z, as most
// animation tools expect), in centimetres, or with a range of its frames.
//
// Turning z up into y up maps every vector (x, y, z) to (x, z, -y). Offsets and positions are
// mapped; a rotation channel about an axis becomes one about the mapped axis by the same
// angle, so "Yrotation" becomes "Zrotation" with the angle negated and "Zrotation" becomes
// "Yrotation" (likewise for the position channels). The channel order, and with it how a
// reader composes the rotations, is kept.
#ifndef QUVO_TOOLS_QUVO_BVHEXPORT_H
#define QUVO_TOOLS_QUVO_BVHEXPORT_H

#include <string>

namespace quvo::tool {

struct BvhExportOptions {
  char up = 'z';         // 'z' as written, or 'y'
  double scale = 1.0;    // lengths: 1 metres, 100 centimetres
  int firstFrame = 0;    // the frames kept: firstFrame to endFrame - 1
  int endFrame = -1;     // -1: to the last frame
  bool AsWritten() const { return up == 'z' && scale == 1.0 && firstFrame == 0 && endFrame < 0; }
};

// Parses "A:B", "A:" or ":B" (frames counted from 0, B not included); false with *why.
bool ParseFrameRange(const std::string& text, BvhExportOptions* options, std::string* why);

// Reads the BVH file `from` and writes it with the options applied to `to`; false with *why
// (a write error, or a range past the file's frames).
bool RewriteBvh(const std::string& from, const std::string& to, const BvhExportOptions& options, std::string* why);

}  // namespace quvo::tool

#endif
