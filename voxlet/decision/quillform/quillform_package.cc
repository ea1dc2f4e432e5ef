/*
 * Readies a package folder for compiling by deciding whether it can be used where it lies or needs
 * a link-free copy. prepare() resolves the given path, scans the tree with holdsLink(), and only
 * on a hit copies it under a fresh temporary root. That root travels in the returned value, and
 * cleanup() deletes it.
 */
#include "voxlet/decision/quillform/quillform_package.h"

#include <cstdio>
#include <random>

#include "voxlet/decision/quillform/quillform_types.h"

namespace voxlet {

namespace {

namespace fs = std::filesystem;

// A random UUID in its 36-character text form.
std::string newUUID() {
  std::random_device device;
  std::mt19937_64 rng((static_cast<uint64_t>(device()) << 32) ^ device());
  uint64_t hi = rng(), lo = rng();
  // Sets the version digit to 4 and the top two bits of lo to 10, as a random UUID requires.
  hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
  char text[37];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
  return text;
}

bool holdsLink(const fs::path& root) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return false;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) throw fs::filesystem_error("Cannot read the package", root, ec);
    if (it->is_symlink()) return true;
  }
  // A failed increment() leaves the end iterator, so the loop stops before its own check; without
  // this one a half-read tree would pass as link-free.
  if (ec) throw fs::filesystem_error("Cannot read the package", root, ec);
  return false;
}

}  // namespace

QuillformPackage QuillformPackage::prepare(const fs::path& package) {
  const fs::path source = fs::canonical(package);
  if (!holdsLink(source)) return {source, std::nullopt};
  const fs::path root = fs::temp_directory_path() / newUUID();
  const fs::path target = root / package.filename();
  fs::create_directories(root);
  try {
    copyResolvingLinks(source, target, {});
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(root, ignored);
    throw;
  }
  return {target, root};
}

void QuillformPackage::copyResolvingLinks(const fs::path& source, const fs::path& target,
                                          std::set<std::string> ancestors) {
  const fs::path real = fs::canonical(source);
  if (!fs::is_directory(real)) {
    fs::copy_file(real, target);
    return;
  }
  // The set is passed by value and so holds just the folders above this one: two sibling links to
  // one folder give two copies, while a link back up throws.
  if (!ancestors.insert(real.string()).second)
    throw QuillformError::invalidModel("Package contains a symbolic-link cycle");
  if (!fs::create_directory(target)) throw fs::filesystem_error("Cannot create the copy", target, std::make_error_code(std::errc::file_exists));
  for (const auto& child : fs::directory_iterator(real))
    copyResolvingLinks(child.path(), target / child.path().filename(), ancestors);
}

void QuillformPackage::cleanup() const {
  if (!temporaryDirectory) return;
  std::error_code ignored;
  fs::remove_all(*temporaryDirectory, ignored);
}

}  // namespace voxlet
