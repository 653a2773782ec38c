// quvo render FILE.bvh --png OUT.png: the picture of a BVH motion.
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "Commands.h"
#include "OutputFile.h"
#include "SkeletonPicture.h"
#include "ToolCommon.h"

namespace quvo::tool {

namespace {

// Turns a BVH motion into a PNG of evenly spaced frames. AddRenderCommand binds the arguments to a
// shared RenderOptions, and its callback passes a copy to RunRender, which settles the output
// name, checks the paths, has RenderBvhFile draw the picture and prints a summary from the BvhFile
// it filled in.
struct RenderOptions {
  std::string bvh;
  std::string png;
  std::string up;  // "", "y" or "z"
  bool force = false;
  PictureOptions picture;
};

int RunRender(RenderOptions o) {
  const std::string png = o.png.empty() ? BaseName(o.bvh) + ".png" : o.png;
  if (Extension(png) != "png") return UsageError("the picture is written as PNG and must end in .png: %s", png.c_str());
  std::string why;
  // The input is passed along with the output, so the check knows both paths before anything is
  // drawn.
  if (!CheckOutputs({o.bvh}, {png}, o.force, &why)) return Fail("%s", why.c_str());
  // Zero means that no axis was given, and it is then found from the skeleton's bind pose;
  // otherwise the character y or z is passed on.
  o.picture.up = o.up.empty() ? 0 : o.up[0];
  BvhFile bvh;
  if (!RenderBvhFile(o.bvh, png, o.picture, &why, &bvh)) return Fail("%s", why.c_str());
  printf("%s: %d joints, %d frames; %zu frames drawn into %s\n", o.bvh.c_str(), bvh.JointCount(), bvh.FrameCount(),
         PictureFrames(bvh.FrameCount(), o.picture.panels).size(), AbsolutePath(png).c_str());
  return 0;
}

}  // namespace

void AddRenderCommand(CLI::App& parent, std::vector<Command>* commands) {
  auto o = std::make_shared<RenderOptions>();
  CLI::App* app = parent.add_subcommand(
      "render", "Draw a BVH motion at evenly spaced frames (front and side views) into a PNG picture");
  app->add_option("file", o->bvh, "The BVH file")->required();
  app->add_option("--png", o->png, "The picture to write, .png (default: the BVH file's name with .png)");
  app->add_option("--up", o->up, "The file's up axis, y or z (default: found from the skeleton's bind pose)")
      ->check(CLI::IsMember({"y", "z"}));
  app->add_flag("--force", o->force, "Overwrite an existing picture");
  app->add_option("--frames", o->picture.panels, "Frames to draw (default 8)")->check(CLI::Range(1, 24));
  // The options are copied when the callback runs, after parsing has filled them in.
  commands->push_back({app, [o] { return RunRender(*o); }});
}

}  // namespace quvo::tool
