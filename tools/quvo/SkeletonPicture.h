// The picture of a motion: the skeleton of a BVH file at evenly spaced frames, one panel
// per frame, front view (looking at the character's front along +y) in the top row and
// side view (from +x, the character's left) in the bottom row. Each panel follows the root
// joint horizontally, draws the floor line (z = 0) and marks the contact joint, the lowest
// joint of that frame, with a green disc. Left limbs are blue, right limbs orange; each
// panel carries its frame number.
#ifndef QUVO_TOOLS_QUVO_SKELETONPICTURE_H
#define QUVO_TOOLS_QUVO_SKELETONPICTURE_H

#include <string>
#include <vector>

#include "BvhFile.h"
#include "Canvas.h"

namespace quvo::tool {

struct PictureOptions {
  int panels = 8;        // frames shown
  int panelWidth = 200;  // pixels
  int panelHeight = 300;
  char up = 0;  // 'y' or 'z', the file's up axis; 0: BvhFile::UpAxis()
};

// The frames a picture of `panels` panels shows: evenly spaced, first and last included.
std::vector<int> PictureFrames(int frameCount, int panels);

Canvas DrawSkeletonPicture(const BvhFile& bvh, const PictureOptions& options);

// Loads a BVH file and writes its picture as PNG; false with *why set. *bvh (when not
// null) receives the loaded file.
bool RenderBvhFile(const std::string& bvhPath, const std::string& pngPath, const PictureOptions& options,
                   std::string* why, BvhFile* bvh = nullptr);

inline const Color kContactColor = {40, 170, 60};

}  // namespace quvo::tool

#endif
