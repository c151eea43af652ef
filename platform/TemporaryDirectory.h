#pragma once

#include <filesystem>
#include <string_view>

namespace quillary::platform {

/// A fresh folder under the system's temporary folder, removed with everything in it when the
/// object goes. When it cannot be made, path() is empty; never throws.
class TemporaryDirectory {
  public:
    /// Makes <temporary folder>/<prefix>XXXXXX, the X's replaced to make the name unique.
    explicit TemporaryDirectory(std::string_view prefix);
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory();

    /// The folder; empty when it could not be made.
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace quillary::platform
