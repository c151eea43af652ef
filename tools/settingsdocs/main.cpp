// quillary-settings-docs SOURCE_DIR: rewrites docs/settings.md's key table and
// docs/settings.schema.json in the checkout SOURCE_DIR from the code's key table.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "admin/SettingsReference.h"

namespace {

// An unchanged file is left untouched and nothing is printed, yet the result is still true. A file
// that cannot be opened for reading counts as changed and is created.
bool writeIfChanged(const std::filesystem::path& file, const std::string& content) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream old;
    old << in.rdbuf();
    if (in && old.str() == content) return true;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    // Output is buffered, so the flush makes a failed open or write show up here, before success
    // is reported.
    if (!out.flush()) {
        std::fprintf(stderr, "quillary-settings-docs: cannot write %s\n", file.c_str());
        return false;
    }
    std::printf("wrote %s\n", file.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillary-settings-docs SOURCE_DIR\n");
        return 64;
    }
    const std::filesystem::path docs = std::filesystem::path(argv[1]) / "docs";
    std::ifstream in(docs / "settings.md", std::ios::binary);
    std::ostringstream reference;
    reference << in.rdbuf();
    // This catches a file that could not be opened. An empty one passes, since inserting nothing
    // sets the fail bit on `reference`, not on `in`.
    if (!in) {
        std::fprintf(stderr, "quillary-settings-docs: cannot read %s\n",
                     (docs / "settings.md").c_str());
        return 1;
    }
    using namespace quillary::admin;
    // The schema is written only once the table has succeeded.
    const bool written =
        writeIfChanged(docs / "settings.md", withSettingsReferenceTable(reference.str())) &&
        writeIfChanged(docs / "settings.schema.json", settingsSchema());
    return written ? 0 : 1;
}
