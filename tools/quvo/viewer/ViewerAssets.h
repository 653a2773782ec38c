// The files of the viewer page, read into memory once when the server starts. The server
// answers only the fixed names below, from memory: a request never reaches the file system,
// so no path, `..`, encoded form or link can lead outside the page's own files. A name that
// is a symbolic link is refused when the files are read.
#ifndef QUVO_TOOLS_QUVO_VIEWER_VIEWERASSETS_H
#define QUVO_TOOLS_QUVO_VIEWER_VIEWERASSETS_H

#include <map>
#include <string>

namespace quvo::tool {

struct ViewerAsset {
  std::string type;  // Content-Type
  std::string body;
};

class ViewerAssets {
 public:
  // The folder the page's files are read from: QUVO_VIEWER_DIR when set, else viewer/
  // beside the tool (the build tree), else ../share/quvo/viewer from the tool (an install).
  static std::string DefaultDir();

  // Reads every file of the page from dir; false with *why set when one is missing, is a
  // link or cannot be read.
  bool Load(const std::string& dir, std::string* why);

  // The file a request path names ("/" is the page), null for every other path.
  const ViewerAsset* Find(const std::string& requestPath) const;

 private:
  std::map<std::string, ViewerAsset> files_;  // by request path
};

}  // namespace quvo::tool

#endif
