/*
 * Isolates a test from the machine and helps it look at what happened. A sandbox joins a temporary
 * folder with two environment overrides and points the log into that folder; the log is then read
 * back from the file and split into messages. Environment and log settings belong to the whole
 * process, so sandboxes alive at the same time would disturb each other. The remaining functions
 * build property lists of a chosen depth, make UTC times and measure memory through /proc.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "settings/Log.h"

namespace quillary::testing {

TempDir::TempDir() {
    // mkdtemp overwrites the six X in place, so it needs a writable buffer, which afterwards holds
    // the real name.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillary-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code error;
    // A test may have taken its own rights on the folder away; without them the contents could not
    // be removed. The error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(path_, error);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old text is copied before setenv or unsetenv can invalidate the pointer. A variable that
    // was set but empty is kept apart from one that was not set, and each comes back as it was.
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (previous_)
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

// Members are built in the order of their declaration, so root_ exists before the paths made from
// it. In reverse order, the environment is restored before the folder is removed.
Sandbox::Sandbox()
    : home_(root_ / "home"),
      homeEnv_("HOME", (root_ / "home").string()),
      machineEnv_("QUILLARY_MACHINE_LIBRARY", (root_ / "MachineLibrary").string()) {
    std::filesystem::create_directories(home_);
    setLogFilePath(logFile());
    // Set afresh so that a limit from an earlier test in the same process does not carry over.
    setLogSizeLimit(kDefaultLogSizeLimit);
    endLogCapture();
}

Sandbox::~Sandbox() { endLogCapture(); }

std::filesystem::path Sandbox::logFile() const {
    return home_ / "Library" / "Logs" / "Corvane Quillary Agent.log";
}

std::vector<std::string> Sandbox::logMessages() const {
    return parseLogMessages(readFile(logFile()));
}

void writeFile(const std::filesystem::path& file, std::string_view content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    // With nothing to copy this sets the stream's fail state, but str() still gives an empty
    // string.
    content << in.rdbuf();
    return content.str();
}

namespace {
// Writes the lowest `size` bytes, highest first: 0x0102 with size 4 becomes 00 00 01 02.
void appendBigEndian(std::string& out, std::uint64_t value, int size) {
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// Object 0 the root dictionary, 1 to 3 its keys and text, then one array per further level.
std::string nestedBinaryPropertyList(std::size_t levels) {
    // The root dictionary is the first level, so 3 levels need 2 arrays. `levels` has to be at
    // least 1, as 0 would wrap around.
    const std::size_t arrays = levels - 1;
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    // An object's number is its place in `offsets`, so the order of these calls has to match the
    // references written by hand.
    const auto object = [&](std::string bytes) {
        offsets.push_back(out.size());
        out += bytes;
    };
    // The low half of the marker is the number of pairs; all key references come before the value
    // references. With arrays the root is D2 with keys 1, 3 and values 2, 4; without them it is D1
    // with key 1 and value 2, and object 3 is unused.
    std::string root(1, static_cast<char>(0xD0 | (arrays > 0 ? 2 : 1)));
    appendBigEndian(root, 1, 4);
    if (arrays > 0) appendBigEndian(root, 3, 4);
    appendBigEndian(root, 2, 4);
    if (arrays > 0) appendBigEndian(root, 4, 4);
    object(root);
    // A length above 14 does not fit into the marker, so it follows as a one-byte integer: 0x16 is
    // 22, the length of the key.
    object(std::string("\x5F\x10\x16", 3) + "SignatureServerAddress");
    object("\x51s");
    // The literal is split because D and e are hex digits and would be taken into the escape.
    object(
        "\x54"
        "Deep");
    for (std::size_t i = 0; i < arrays; ++i) {
        // Array i is object 4 + i and refers to the next one; the last is empty. Two arrays give
        // A1 with reference 5, then A0.
        std::string array(1, static_cast<char>(i + 1 < arrays ? 0xA1 : 0xA0));
        if (i + 1 < arrays) appendBigEndian(array, 4 + i + 1, 4);
        object(array);
    }
    const std::uint64_t table = out.size();
    for (auto offset : offsets) appendBigEndian(out, offset, 4);
    // The trailer has 32 bytes: six unused, the two sizes, then object count, root object and
    // table position in eight bytes each.
    out += std::string(6, '\0');
    out += '\x04';  // offset size
    out += '\x04';  // reference size
    appendBigEndian(out, offsets.size(), 8);
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, table, 8);
    return out;
}
}  // namespace

std::string nestedPropertyList(std::size_t levels, bool binary) {
    if (binary) return nestedBinaryPropertyList(levels);
    const std::size_t arrays = levels - 1;
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>SignatureServerAddress</key><string>s</string>";
    if (arrays > 0) {
        xml += "<key>Deep</key>";
        // An opening and a closing tag take 7 + 8 = 15 characters.
        xml.reserve(xml.size() + arrays * 15 + 32);
        for (std::size_t i = 0; i < arrays; ++i) xml += "<array>";
        for (std::size_t i = 0; i < arrays; ++i) xml += "</array>";
    }
    return xml + "</dict></plist>\n";
}

bool hasLogTimestamp(std::string_view line) {
    // yyyy-MM-dd HH:mm:ss followed by two blanks
    if (line.size() < 21) return false;
    // Only the shape is checked, not the ranges: "9999-99-99 99:99:99  " passes too.
    static constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd  ";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = line[i];
        if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i]) return false;
    }
    return true;
}

std::vector<std::string> parseLogMessages(std::string_view text) {
    std::vector<std::string> messages;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Lines before the first stamp are dropped. "x", a stamped "a" and then "b" give the one
        // message "a\nb".
        if (hasLogTimestamp(line)) {
            messages.emplace_back(line.substr(21));
        } else if (!messages.empty()) {
            messages.back() += '\n';
            messages.back() += line;
        }
        start = end + 1;
    }
    return messages;
}

std::chrono::system_clock::time_point utcTime(int year, int month, int day, int hour, int minute,
                                              int second) {
    // tm counts years from 1900 and months from 0, so March 2024 is 124 and 2.
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    // timegm reads the fields as UTC, whereas mktime would apply the local time zone.
    return std::chrono::system_clock::from_time_t(timegm(&utc));
}

namespace {
// A field of /proc/self/status in bytes (it is given in kB); 0 when missing.
std::size_t statusBytes(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon keeps longer field names with the same start from matching. strtoull skips the
        // blanks and stops before the unit.
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10) * 1024;
    }
    return 0;
}
}  // namespace

std::optional<std::size_t> peakMemoryGrowth(const std::function<void()>& body) {
#if defined(__SANITIZE_ADDRESS__)
    body();
    return std::nullopt;
#endif
    // "5" resets the peak to the current resident size.
    std::ofstream("/proc/self/clear_refs") << "5";
    // The temporary stream above is closed at the end of its statement, so the reset has been
    // written before this reading.
    const std::size_t before = statusBytes("VmRSS");
    EXPECT_GT(before, 0u) << "no VmRSS in /proc/self/status";
    body();
    const std::size_t peak = statusBytes("VmHWM");
    // The comparison keeps the unsigned difference from wrapping when the peak is not above the
    // start.
    return peak > before ? peak - before : 0;
}

}  // namespace quillary::testing
