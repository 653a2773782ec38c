// Drawing and PNG output.
#include "Canvas.h"

#include <math.h>

#include "stb_image_write.h"

namespace quvo::tool {

namespace {

// 3 x 5 glyphs, one row per 3-bit value, top row first.
struct Glyph {
  char c;
  uint8_t rows[5];
};
const Glyph kGlyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'.', {0, 0, 0, 0, 2}}, {'-', {0, 0, 7, 0, 0}},
    {':', {0, 2, 0, 2, 0}},
};

}  // namespace

// The clip must be set before the fill, since FillRect draws through Set. Sizes are widened before
// multiplying so that the byte count is not computed in int.
Canvas::Canvas(int width, int height, Color background)
    : width_(width),
      height_(height),
      clip_{0, 0, width - 1, height - 1},
      pixels_(static_cast<size_t>(width) * static_cast<size_t>(height) * 3) {
  FillRect(0, 0, width - 1, height - 1, background);
}

// Replaces the former clip rather than narrowing it. Limiting the corners to the raster is what
// lets Set test the clip alone before indexing pixels_. A rectangle wholly outside leaves an empty
// range, so nothing is drawn.
void Canvas::Clip(int x0, int y0, int x1, int y1) {
  clip_[0] = x0 < 0 ? 0 : x0;
  clip_[1] = y0 < 0 ? 0 : y0;
  clip_[2] = x1 >= width_ ? width_ - 1 : x1;
  clip_[3] = y1 >= height_ ? height_ - 1 : y1;
}

// Reading ignores the clip; outside the raster the result is black.
Color Canvas::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return Color{0, 0, 0};
  const uint8_t* p = &pixels_[(static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3];
  return Color{p[0], p[1], p[2]};
}

void Canvas::Set(int x, int y, Color c) {
  if (x < clip_[0] || y < clip_[1] || x > clip_[2] || y > clip_[3]) return;
  uint8_t* p = &pixels_[(static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3];
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
}

// Both corners are included, and reversed corners draw nothing.
void Canvas::FillRect(int x0, int y0, int x1, int y1, Color c) {
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) Set(x, y, c);
  }
}

void Canvas::FillDisc(double cx, double cy, double radius, Color c) {
  const int x0 = static_cast<int>(floor(cx - radius)), x1 = static_cast<int>(ceil(cx + radius));
  const int y0 = static_cast<int>(floor(cy - radius)), y1 = static_cast<int>(ceil(cy + radius));
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      // A pixel is tested at its centre, half a pixel in. A disc at (2.5, 2.5) with radius 1
      // covers pixel (2, 2) and its four direct neighbours, whose centres lie exactly on the edge.
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      if (dx * dx + dy * dy <= radius * radius) Set(x, y, c);
    }
  }
}

void Canvas::Line(double x0, double y0, double x1, double y1, double thickness, Color c) {
  const double length = hypot(x1 - x0, y1 - y0);
  // Discs are placed less than half a pixel apart so that they merge into a stroke: length 10
  // gives 21 steps. The extra step also avoids dividing by zero when both ends coincide, which
  // draws a single dot.
  const int steps = static_cast<int>(ceil(length * 2.0)) + 1;
  for (int i = 0; i <= steps; ++i) {
    const double t = static_cast<double>(i) / steps;
    FillDisc(x0 + t * (x1 - x0), y0 + t * (y1 - y0), 0.5 * thickness, c);
  }
}

void Canvas::Text(int x, int y, const std::string& text, int scale, Color c) {
  for (char ch : text) {
    for (const Glyph& g : kGlyphs) {
      if (g.c != ch) continue;
      for (int row = 0; row < 5; ++row) {
        for (int col = 0; col < 3; ++col) {
          // The highest of the three bits is the left column, so a row value of 6 (binary 110)
          // draws the left and middle dots.
          if ((g.rows[row] >> (2 - col)) & 1) {
            FillRect(x + col * scale, y + row * scale, x + (col + 1) * scale - 1, y + (row + 1) * scale - 1, c);
          }
        }
      }
    }
    // Three columns and one blank, also for characters without a glyph.
    x += 4 * scale;
  }
}

namespace {

void WriteToFile(void* context, void* data, int size) {
  fwrite(data, 1, static_cast<size_t>(size), static_cast<FILE*>(context));
}

}  // namespace

bool Canvas::WritePng(FILE* file) const {
  // Write errors stay on the stream for its owner to find.
  return stbi_write_png_to_func(WriteToFile, file, width_, height_, 3, pixels_.data(), width_ * 3) != 0;
}

}  // namespace quvo::tool
