// Drawing the skeleton panels.
#include "SkeletonPicture.h"

#include <math.h>

#include <algorithm>

#include "OutputFile.h"

namespace quvo::tool {

namespace {

// Draws chosen frames of a motion as columns of stick figures in two views and stores the sheet as
// PNG. RenderBvhFile loads the motion and turns away one without frames; DrawSkeletonPicture takes
// its frame numbers from PictureFrames, gathers all poses, derives one scale from them and only
// then draws. Poses are brought to z up before they are measured, so the later code reads height
// from z alone.
const Color kBackground = {250, 250, 247};
const Color kFloor = {150, 150, 150};
const Color kDivider = {215, 215, 210};
const Color kCenter = {60, 60, 70};
const Color kLeft = {40, 90, 200};
const Color kRight = {225, 120, 30};
const Color kLabel = {110, 110, 110};

// Only the start of the name counts, and case matters: "LeftFoot" turns blue, while "Spine" or
// "foot_left" gets the center color.
Color LimbColor(const std::string& name) {
  if (name.rfind("Left", 0) == 0) return kLeft;
  if (name.rfind("Right", 0) == 0) return kRight;
  return kCenter;
}

}  // namespace

std::vector<int> PictureFrames(int frameCount, int panels) {
  std::vector<int> frames;
  if (frameCount <= 0 || panels <= 0) return frames;
  // Returning here keeps the divisor shown - 1 below from becoming zero.
  if (panels == 1 || frameCount == 1) return {0};
  const int shown = std::min(panels, frameCount);
  for (int i = 0; i < shown; ++i) {
    // Rounds to the nearest frame: 100 frames on 8 panels step by 99/7 and give 0, 14, 28, 42, 57,
    // 71, 85, 99. As shown never exceeds frameCount, the step is at least 1 and no frame repeats.
    frames.push_back(static_cast<int>(lround(static_cast<double>(i) * (frameCount - 1) / (shown - 1))));
  }
  return frames;
}

Canvas DrawSkeletonPicture(const BvhFile& bvh, const PictureOptions& options) {
  const std::vector<int> frames = PictureFrames(bvh.FrameCount(), options.panels);
  // Without frames one blank column remains, so the canvas keeps a width.
  const int columns = std::max(1, static_cast<int>(frames.size()));
  const int w = options.panelWidth, h = options.panelHeight;
  Canvas canvas(columns * w, 2 * h, kBackground);
  const std::vector<BvhJoint>& joints = bvh.Joints();

  // One scale for every panel: the tallest pose fills the panel above the floor.
  std::vector<std::vector<BvhPoint>> poses;
  // Starting above zero keeps the division for scale valid when no joint rises over the floor.
  double top = 0.1;
  const char up = options.up != 0 ? options.up : bvh.UpAxis();
  for (int f : frames) {
    poses.push_back(bvh.Positions(f));
    if (up == 'y') {
      // y up, facing +z: turned into z up, facing -y, as the views expect.
      for (BvhPoint& p : poses.back()) p = {p.x, -p.z, p.y};
    }
    for (const BvhPoint& p : poses.back()) top = std::max(top, p.z);
  }
  const double floorY = h - 30.0;  // pixels from a panel's top
  // With a panel height of 300 and a top of 1.8, floorY is 270 and the scale 240 / 1.8 = 133.3
  // pixels per unit, which puts the highest joint 30 pixels below the panel's top. Width plays no
  // part in it.
  const double scale = (floorY - 30.0) / top;

  for (size_t k = 0; k < frames.size(); ++k) {
    const std::vector<BvhPoint>& pose = poses[k];
    // Found once per frame, so both views mark the same joint; of equally low joints the first
    // wins.
    size_t contact = 0;
    for (size_t i = 0; i < pose.size(); ++i) {
      if (pose[i].z < pose[contact].z) contact = i;
    }
    for (int view = 0; view < 2; ++view) {
      const double left = static_cast<double>(k) * w, originY = view * h;
      // Front: screen right is +x. Side (from +x): screen right is +y.
      auto across = [view](const BvhPoint& p) { return view == 0 ? p.x : p.y; };
      const double center = pose.empty() ? 0.0 : across(pose[0]);
      auto sx = [&](const BvhPoint& p) { return left + 0.5 * w + (across(p) - center) * scale; };
      auto sy = [&](const BvhPoint& p) { return originY + floorY - p.z * scale; };
      canvas.Clip(static_cast<int>(left), static_cast<int>(originY), static_cast<int>(left) + w - 1,
                  static_cast<int>(originY) + h - 1);
      canvas.Line(left + 8, originY + floorY, left + w - 8, originY + floorY, 1.5, kFloor);
      for (size_t i = 0; i < joints.size(); ++i) {
        if (joints[i].parent < 0) continue;
        const size_t p = static_cast<size_t>(joints[i].parent);
        // An unnamed joint borrows its parent's name, so the last segment of a limb keeps the
        // color of its side.
        const std::string& name = joints[i].name.empty() ? joints[p].name : joints[i].name;
        canvas.Line(sx(pose[p]), sy(pose[p]), sx(pose[i]), sy(pose[i]), 3.0, LimbColor(name));
      }
      for (size_t i = 0; i < pose.size(); ++i) {
        if (!joints[i].name.empty()) canvas.FillDisc(sx(pose[i]), sy(pose[i]), 2.5, kCenter);
      }
      if (!pose.empty()) canvas.FillDisc(sx(pose[contact]), sy(pose[contact]), 6.0, kContactColor);
      canvas.Text(static_cast<int>(left) + 8, static_cast<int>(originY) + 8, std::to_string(frames[k]), 2, kLabel);
    }
    // The divider runs through both rows, so the clip to the lower panel has to go first.
    canvas.ClearClip();
    if (k > 0) canvas.FillRect(static_cast<int>(k) * w, 0, static_cast<int>(k) * w, 2 * h - 1, kDivider);
  }
  canvas.FillRect(0, h, columns * w - 1, h, kDivider);
  return canvas;
}

bool RenderBvhFile(const std::string& bvhPath, const std::string& pngPath, const PictureOptions& options,
                   std::string* why, BvhFile* bvh) {
  BvhFile loaded;
  if (!loaded.Load(bvhPath, why)) return false;
  if (loaded.FrameCount() == 0) {
    *why = bvhPath + " holds no frames to draw";
    return false;
  }
  OutputFile png(pngPath);
  if (!png.Create(why)) return false;
  FILE* file = png.Open(why);
  if (file == nullptr) return false;
  const bool encoded = DrawSkeletonPicture(loaded, options).WritePng(file);
  // Closing comes before the look at encoded, so the file is closed after a failed encoding too;
  // Commit is reached only when both succeeded.
  if (!png.Close(file, why)) return false;
  if (!encoded) {
    *why = "the PNG encoder failed for " + pngPath;
    return false;
  }
  if (!png.Commit(why)) return false;
  // Moved out last, after drawing has used it; a failed call leaves the caller's *bvh as it was.
  if (bvh != nullptr) *bvh = std::move(loaded);
  return true;
}

}  // namespace quvo::tool
