#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillary::devserver {

/// The assignment data of the development server: one folder per address under `root`, each
/// holding assignment.xml (see examples/README.md).
class Assignments {
  public:
    explicit Assignments(std::filesystem::path root) : root_(std::move(root)) {}

    /// The GetSignatures answer document for `address`: the address's assignment with its HTML
    /// files inlined, or, when it has none (or its data are unreadable), an answer that assigns
    /// nothing (no Identifier). Never fails.
    std::string answerFor(std::string_view address) const;

    /// The answer that assigns nothing.
    static std::string nothingAssigned();

  private:
    std::filesystem::path root_;
};

}  // namespace quillary::devserver
