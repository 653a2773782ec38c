// The viewer page's files, held in memory.
#include "ViewerAssets.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace quvo::tool {

namespace {

struct Entry {
  const char* name;
  const char* type;
  bool required;  // three.core.js exists only in three.js versions that split the module
};

// These names are all that can be served: Find() looks only among files loaded from this list, so
// a request path never reaches the file system.
const Entry kEntries[] = {
    {"index.html", "text/html; charset=utf-8", true},
    {"viewer.js", "text/javascript; charset=utf-8", true},
    {"viewer.css", "text/css; charset=utf-8", true},
    {"three.module.js", "text/javascript; charset=utf-8", true},
    {"three.core.js", "text/javascript; charset=utf-8", false},
    {"OrbitControls.js", "text/javascript; charset=utf-8", true},
};

// 16 << 20 is 16,777,216 bytes. A larger file is refused with EINVAL, which Load() reports as "not
// a plain file".
constexpr off_t kMaxAssetBytes = 16 << 20;

// The whole file, refusing a link (O_NOFOLLOW) and anything but a regular file.
bool ReadRegularFile(const std::string& path, std::string* body, int* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  struct stat st;
  // Examines the open descriptor, not the path, so the file that is checked is the one that is
  // read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxAssetBytes) {
    *error = EINVAL;
    close(fd);
    return false;
  }
  body->resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < body->size()) {
    // read() may return fewer bytes than asked, hence the loop. A result of 0 before the expected
    // size means the file shrank, and is reported as EIO.
    const ssize_t n = read(fd, &(*body)[done], body->size() - done);
    if (n <= 0) {
      *error = n < 0 ? errno : EIO;
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  return true;
}

}  // namespace

std::string ViewerAssets::DefaultDir() {
  namespace fs = std::filesystem;
  const char* env = getenv("QUVO_VIEWER_DIR");
  // Taken as it stands, without looking for the files; a wrong directory shows up as an error in
  // Load().
  if (env != nullptr && env[0] != '\0') return env;
  std::error_code ec;
  // For /opt/quvo/bin/quvo the candidates are /opt/quvo/bin/viewer, then
  // /opt/quvo/share/quvo/viewer. The error code argument makes a failure yield an empty path
  // instead of an exception.
  const fs::path tool = fs::canonical("/proc/self/exe", ec).parent_path();
  for (const fs::path& dir : {tool / "viewer", tool.parent_path() / "share" / "quvo" / "viewer"}) {
    if (fs::exists(dir / "index.html", ec)) return dir.string();
  }
  return (tool / "viewer").string();
}

bool ViewerAssets::Load(const std::string& dir, std::string* why) {
  files_.clear();
  for (const Entry& e : kEntries) {
    const std::string path = dir + "/" + e.name;
    ViewerAsset asset;
    asset.type = e.type;
    int error = 0;
    if (!ReadRegularFile(path, &asset.body, &error)) {
      // Only absence excuses an optional file; one that is a link or unreadable still fails the
      // load.
      if (!e.required && error == ENOENT) continue;
      *why = "cannot read the viewer's page file " + path + ": " +
             (error == ELOOP ? std::string("a symbolic link") : error == EINVAL ? std::string("not a plain file")
                                                                                 : std::string(strerror(error)));
      return false;
    }
    files_["/" + std::string(e.name)] = std::move(asset);
  }
  return true;
}

const ViewerAsset* ViewerAssets::Find(const std::string& requestPath) const {
  // Keys carry the leading slash and have to match exactly. The returned pointer is valid until
  // the next Load() clears the map.
  const auto it = files_.find(requestPath == "/" ? std::string("/index.html") : requestPath);
  return it == files_.end() ? nullptr : &it->second;
}

}  // namespace quvo::tool
