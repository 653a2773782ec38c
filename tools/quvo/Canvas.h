// An RGB raster to draw on: thick lines, filled discs, digits, and PNG output.
#ifndef QUVO_TOOLS_QUVO_CANVAS_H
#define QUVO_TOOLS_QUVO_CANVAS_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace quvo::tool {

struct Color {
  uint8_t r, g, b;
};

class Canvas {
 public:
  Canvas(int width, int height, Color background);

  int Width() const { return width_; }
  int Height() const { return height_; }
  Color At(int x, int y) const;

  void Set(int x, int y, Color c);  // outside the raster or the clip: nothing
  // Drawing lands only inside this rectangle (inclusive); ClearClip allows the whole raster.
  void Clip(int x0, int y0, int x1, int y1);
  void ClearClip() { Clip(0, 0, width_ - 1, height_ - 1); }
  void FillRect(int x0, int y0, int x1, int y1, Color c);
  void FillDisc(double cx, double cy, double radius, Color c);
  void Line(double x0, double y0, double x1, double y1, double thickness, Color c);
  // Digits and a few marks ("0-9", ' ', '.', '-', ':') in a 3 x 5 font, scale pixels per dot,
  // top left at (x, y). Other characters leave a gap.
  void Text(int x, int y, const std::string& text, int scale, Color c);

  // The PNG encoding into an open stream; false when the encoder failed.
  bool WritePng(FILE* file) const;

 private:
  int width_;
  int height_;
  int clip_[4];  // x0, y0, x1, y1
  std::vector<uint8_t> pixels_;  // row by row, 3 bytes per pixel
};

}  // namespace quvo::tool

#endif
