// A fuzz target's scratch directory: one per process, made under $TMPDIR
// (or /tmp) on first use and removed when the process exits normally.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace zot_fuzz {

inline const std::string& ScratchDirectory() {
  // Never destroyed: the exit handler that removes it runs after the
  // destructors of function statics made before it was registered.
  static const std::string* const dir = [] {
    const char* root = std::getenv("TMPDIR");
    auto* made = new std::string(std::string(root && *root ? root : "/tmp") + "/zot-fuzz.XXXXXX");
    if (::mkdtemp(made->data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(ScratchDirectory(), ec);
    });
    return made;
  }();
  return *dir;
}

// Writes `bytes` as the file `path` (its directory made when missing).
inline void WriteScratchFile(const std::string& path, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) std::abort();
}

}  // namespace zot_fuzz
