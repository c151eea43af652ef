#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillary::devserver {

/// What is wrong with one file of the assignment data.
struct DataProblem {
    std::filesystem::path file;
    std::string problem;

    /// "file: problem". Never fails.
    std::string describe() const { return file.string() + ": " + problem; }
};

/// The assignment data of the development server: one folder per address under `root`, each
/// holding assignment.xml (see examples/README.md).
class Assignments {
  public:
    explicit Assignments(std::filesystem::path root) : root_(std::move(root)) {}

    /// Every problem of the data as they are now: a root folder that cannot be listed, an
    /// address folder whose assignment.xml is missing, unreadable, malformed or not an
    /// Assignment, an HTMLFile that is not a plain file name or cannot be read. Empty when
    /// every address can be answered.
    std::vector<DataProblem> check() const;

    /// The GetSignatures answer document for `address`: the address's assignment with its HTML
    /// files inlined, or, when it has no folder, an answer that assigns nothing (no
    /// Identifier). Fails with the first problem of its data.
    std::expected<std::string, DataProblem> answerFor(std::string_view address) const;

    /// The answer that assigns nothing.
    static std::string nothingAssigned();

  private:
    std::expected<std::string, DataProblem> answerFromFolder(
        const std::filesystem::path& folder) const;

    std::filesystem::path root_;
};

}  // namespace quillary::devserver
