#include "sash/bundle/install_location.h"

namespace sash::bundle {

namespace fs = std::filesystem;

Result<fs::path> install_location(const Result<fs::path>& executable) {
  if (!executable) return executable.error();
  const fs::path& exe = *executable;
  if (!exe.is_absolute() || !exe.has_filename()) return Error(std::string(kNoInstallLocation));
  fs::path macos = exe.parent_path();
  fs::path contents = macos.parent_path();
  fs::path bundle = contents.parent_path();
  // The directory names themselves, not a substring of the path: a folder
  // such as ".../Contents/MacOSX/bin" must never be taken for a bundle.
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" || bundle == bundle.root_path() ||
      bundle.empty())
    return Error(std::string(kNoInstallLocation));
  return bundle;
}

}  // namespace sash::bundle
