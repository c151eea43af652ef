/*
 * Turns the result of a finished update into a small JSON document on disk, reads that document
 * back and renders it as one line of text. recordUpdateStatus() drives the writing path: it reads
 * the file about to be replaced, builds the new status from the result and that earlier status,
 * and then replaces the file. The file is the only state carried from one update to the next,
 * which is how the time of the last success survives failures. Reading is strict: a document that
 * does not fit is refused as a whole, not returned half filled.
 */
#include "admin/UpdateStatus.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/TimeFormat.h"
#include "settings/Log.h"

namespace quillary::admin {

namespace {

using Json = nlohmann::ordered_json;

// The version of the document's layout; a reader refuses a later one rather than misread it.
constexpr int kFormat = 1;

// One decimal, so 0.84 becomes "0.8". The longest duration parseUpdateStatus() lets through, 1e9,
// takes 12 characters; snprintf would cut a longer text short rather than overrun the buffer.
std::string seconds(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

// These words are stored in the status file, so changing one changes what its readers see. The
// switch has no default, which lets the compiler warn when an enumerator is added without a name.
std::string triggerName(UpdateTrigger trigger) {
    switch (trigger) {
        case UpdateTrigger::start:
            return "start";
        case UpdateTrigger::timer:
            return "timer";
        case UpdateTrigger::menu:
            return "menu";
        case UpdateTrigger::retry:
            return "retry";
        case UpdateTrigger::network:
            return "network";
        case UpdateTrigger::trigger:
            break;
    }
    return "trigger";
}

// An integer field within [low, high]; a real number, or an integer beyond int, would reach
// get<int>() out of range. Throws std::out_of_range naming the field.
int integerIn(const Json& value, const char* field, long long low, long long high) {
    // Only builds the exception; the throw stays at the two places that find the value out of
    // range.
    const auto refuse = [&] {
        return std::out_of_range(std::string(field) + " is not an integer from " +
                                 std::to_string(low) + " to " + std::to_string(high) + ": " +
                                 value.dump());
    };
    // The parser stores a non-negative integer as unsigned and a negative one as signed. The
    // unsigned case is compared as unsigned, because 18446744073709551615 read as long long would
    // turn into -1. This branch tests only the upper limit, so `low` must not be above 0 and
    // `high` must not be negative; both calls below keep to that.
    if (value.is_number_unsigned()) {
        if (value.get<unsigned long long>() > static_cast<unsigned long long>(high)) throw refuse();
    } else if (!value.is_number_integer() || value.get<long long>() < low ||
               value.get<long long>() > high) {
        throw refuse();
    }
    return static_cast<int>(value.get<long long>());
}

}  // namespace

// updateStatusOf() and updateStatusLine() compare the stored text with "success", also in files
// written earlier. Renaming that word would therefore lose the last success kept in existing
// files.
std::string outcomeName(UpdateOutcome outcome) {
    switch (outcome) {
        case UpdateOutcome::success:
            return "success";
        case UpdateOutcome::nothingAssigned:
            return "nothingAssigned";
        case UpdateOutcome::unusableConfiguration:
            return "unusableConfiguration";
        case UpdateOutcome::refused:
            return "refused";
        case UpdateOutcome::failure:
            break;
    }
    return "failure";
}

std::string agentVersion() { return QUILLARY_VERSION; }

// Takes the end time and the earlier status as arguments instead of reading the clock or the file,
// so the same arguments describe the same update wherever this is called from.
UpdateStatus updateStatusOf(const UpdateResult& result, std::chrono::system_clock::time_point end,
                            const std::optional<UpdateStatus>& previous) {
    UpdateStatus status;
    status.time = statusTime(end);
    status.trigger = triggerName(result.trigger);
    status.result = outcomeName(result.outcome);
    status.exitStatus = result.exitStatus();
    status.server = result.server;
    // A port without a server would hint at a request that was not made, so the port is zeroed
    // whenever the server is empty.
    status.port = result.server.empty() ? 0 : result.port;
    status.address = result.address;
    status.created = result.created;
    status.unchanged = result.unchanged;
    status.removed = result.removed;
    status.removedAll = result.removedAll;
    status.durationSeconds = std::chrono::duration<double>(result.duration).count();
    // The alert's message wins, and the first error entry stands in when there was no alert. After
    // a success `error` stays empty, while `errorEntry` is filled whatever the outcome.
    if (result.outcome != UpdateOutcome::success)
        status.error = result.alert.empty() ? result.firstError : result.alert;
    status.errorEntry = result.firstError;
    status.agentVersion = agentVersion();
    // Hands the last success on from document to document. With a success at 09:00 and failures at
    // 10:00 and 11:00, the 10:00 status finds "success" before it and takes that time; the 11:00
    // status finds a failure and copies its lastSuccess, again 09:00. Taking `time` from a
    // successful predecessor also works for a file that has no lastSuccess field.
    if (result.outcome == UpdateOutcome::success)
        status.lastSuccess = status.time;
    else if (previous)
        status.lastSuccess = previous->result == "success" ? previous->time : previous->lastSuccess;
    return status;
}

void recordUpdateStatus(const UpdateResult& result) {
    // Writing a refused update would overwrite the outcome of the last one that ran.
    if (result.outcome == UpdateOutcome::refused) return;
    const auto file = updateStatusPath();
    std::optional<UpdateStatus> previous;
    // Has to come before the write, which replaces this file. When it cannot be read or parsed,
    // `previous` stays empty: the update is still recorded, but a failure then has no last success
    // to keep.
    if (auto text = platform::readWholeFile(file))
        if (auto parsed = parseUpdateStatus(*text)) previous = std::move(*parsed);
    // The end time is the clock's reading at this point, so a late call would record a late end.
    auto written =
        writeUpdateStatus(file, updateStatusOf(result, std::chrono::system_clock::now(), previous));
    if (!written) log("Warning: cannot write the update status: " + written.error().describe());
}

std::filesystem::path updateStatusPath() {
    return platform::userLibraryDirectory() / "Logs" / "Corvane Quillary Agent.status.json";
}

// Keeps whole seconds only. Since the offset is part of the text, parseStatusTime() finds the same
// moment again whatever time zone its reader is in.
std::string statusTime(std::chrono::system_clock::time_point time) {
    std::string text = platform::formatTime(time, "%Y-%m-%dT%H:%M:%S%z");
    // ISO 8601's extended form puts a colon in the offset: +0200 becomes +02:00.
    if (text.size() >= 5) text.insert(text.size() - 2, ":");
    return text;
}

std::optional<std::chrono::system_clock::time_point> parseStatusTime(std::string_view text) {
    // yyyy-mm-ddThh:mm:ss, then Z or ±hh:mm.
    const auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
        // The length is tested before any character is read, so a short text gives nothing instead
        // of a read past its end. No call asks for more than four digits, so `value` cannot
        // overflow.
        if (at + count > text.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto at = [&](std::size_t index, char c) {
        return index < text.size() && text[index] == c;
    };
    // The positions follow from the fixed layout: in "2024-06-03T14:05:09" the year starts at 0,
    // the month at 5, the day at 8, the hour at 11, the minute at 14 and the second at 17, with
    // separators at 4, 7, 10, 13 and 16.
    const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    const auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    // Second 60 is let through for a leap second; the sum at the end carries it over, so 23:59:60
    // becomes 00:00:00 of the next day.
    if (!year || !month || !day || !hour || !minute || !second || !at(4, '-') || !at(7, '-') ||
        !at(10, 'T') || !at(13, ':') || !at(16, ':') || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    int offsetMinutes = 0;
    // "Z" means UTC and leaves the offset at 0, hence the empty branch. The exact lengths 20 and
    // 25 refuse trailing text, fractions of a second and an offset without its colon, such as
    // +0200.
    if (text.size() == 20 && at(19, 'Z')) {
    } else if (text.size() == 25 && (at(19, '+') || at(19, '-')) && at(22, ':')) {
        const auto offsetHour = digits(20, 2), offsetMinute = digits(23, 2);
        if (!offsetHour || !offsetMinute || *offsetMinute > 59) return std::nullopt;
        // The sign applies to hours and minutes together: -03:30 gives -(3 * 60 + 30) = -210.
        offsetMinutes = (*offsetHour * 60 + *offsetMinute) * (at(19, '-') ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(*year),
                                           std::chrono::month(unsigned(*month)),
                                           std::chrono::day(unsigned(*day))};
    // Catches what the digit tests let by, such as month 13, day 0 or 30 February; 29 February
    // passes in leap years only.
    if (!date.ok()) return std::nullopt;
    namespace chrono = std::chrono;
    // Local time minus its offset is UTC: 14:05:09+02:00 becomes 12:05:09, and a negative offset
    // moves the time forward.
    return chrono::time_point_cast<chrono::system_clock::duration>(
        chrono::sys_days(date) + chrono::hours(*hour) + chrono::minutes(*minute) +
        chrono::seconds(*second) - chrono::minutes(offsetMinutes));
}

std::string updateStatusJson(const UpdateStatus& status) {
    // The ordered JSON type keeps fields in the order they are assigned, so the sequence below is
    // the layout of the file.
    Json json;
    json["format"] = kFormat;
    json["time"] = status.time;
    json["trigger"] = status.trigger;
    json["result"] = status.result;
    json["exitStatus"] = status.exitStatus;
    json["server"] = status.server;
    json["port"] = status.port;
    json["address"] = status.address;
    json["created"] = status.created;
    json["unchanged"] = status.unchanged;
    json["removed"] = status.removed;
    json["removedAll"] = status.removedAll;
    // Milliseconds are enough, and a fixed precision keeps the document stable.
    json["durationSeconds"] = std::round(status.durationSeconds * 1000) / 1000;
    json["error"] = status.error;
    json["errorEntry"] = status.errorEntry;
    json["agentVersion"] = status.agentVersion;
    json["lastSuccess"] = status.lastSuccess;
    // Strings may hold bytes that are not valid UTF-8, on which dump() throws by default; the
    // `replace` handler writes U+FFFD for them instead.
    return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

platform::Result<UpdateStatus> parseUpdateStatus(std::string_view text) {
    // With exceptions switched off, malformed text yields a discarded value, which is tested next.
    const Json json = Json::parse(text, nullptr, false);
    auto fail = [](const std::string& why) { return std::unexpected(platform::Error{0, "", why}); };
    if (json.is_discarded() || !json.is_object()) return fail("not a JSON object");
    // The document is const, and operator[] on a const object requires the key to exist, so
    // contains() must come first. The same holds for the optional fields further down.
    if (!json.contains("format") || !json["format"].is_number_integer() ||
        json["format"].get<int>() != kFormat)
        return fail("not a status document of format " + std::to_string(kFormat));
    UpdateStatus status;
    // at() throws when a field is missing and get() when its type is wrong, so the required fields
    // need no tests of their own.
    try {
        status.time = json.at("time").get<std::string>();
        status.trigger = json.at("trigger").get<std::string>();
        status.result = json.at("result").get<std::string>();
        status.exitStatus = integerIn(json.at("exitStatus"), "exitStatus", 0, 255);
        status.server = json.at("server").get<std::string>();
        status.port = integerIn(json.at("port"), "port", 0, 65535);
        status.address = json.at("address").get<std::string>();
        status.created = json.at("created").get<std::vector<std::string>>();
        status.unchanged = json.at("unchanged").get<std::vector<std::string>>();
        status.removed = json.at("removed").get<std::vector<std::string>>();
        status.removedAll = json.at("removedAll").get<bool>();
        // An integer is accepted too, 2 being read as 2.0.
        status.durationSeconds = json.at("durationSeconds").get<double>();
        // A duration beyond a billion seconds is no update's (and 1e308 s would not write back).
        if (!(status.durationSeconds >= 0 && status.durationSeconds <= 1e9))
            throw std::out_of_range("durationSeconds is out of range");
        // Added later: an earlier agent's file has none of them.
        for (auto [field, value] :
             {std::pair{"error", &status.error}, std::pair{"errorEntry", &status.errorEntry},
              std::pair{"agentVersion", &status.agentVersion},
              std::pair{"lastSuccess", &status.lastSuccess}})
            if (json.contains(field)) *value = json[field].get<std::string>();
    } catch (const Json::exception& error) {
        // A missing key raises the JSON library's own out_of_range, which derives from
        // Json::exception and not from std::out_of_range, so it ends up here. The next handler
        // gets the range errors thrown by integerIn() and the duration test.
        return fail(std::string("a field is missing or of the wrong type: ") + error.what());
    } catch (const std::out_of_range& error) {
        return fail(error.what());
    }
    return status;
}

platform::Result<void> writeUpdateStatus(const std::filesystem::path& file,
                                         const UpdateStatus& status) {
    // The addresses and servers are the user's own business.
    if (auto folder = platform::createPrivateDirectories(file.parent_path()); !folder)
        return std::unexpected(folder.error());
    platform::removeStaleTemporaries(file);  // the single-instance lock keeps other writers out
    auto written = platform::writeFileAtomically(file, updateStatusJson(status),
                                                 platform::Durability::replacedOnly, 0600);
    // An old success must not outlive the update that failed to replace it: unlinking needs no
    // space on a full disk.
    if (!written && ::unlink(file.c_str()) != 0 && errno != ENOENT)
        written.error().message += "; the old status file could not be removed either";
    return written;
}

std::string updateStatusLine(const UpdateStatus& status) {
    std::string line = status.result + " " + status.time + " " + status.trigger + ": " +
                       std::to_string(status.created.size()) + " created, " +
                       std::to_string(status.unchanged.size()) + " unchanged, " +
                       std::to_string(status.removed.size()) + " removed";
    if (status.removedAll) line += ", all others removed first";
    // The pieces in brackets depend on what is known: with a server but no address "(via
    // host:5757, 0.8 s)", with neither "(0.8 s)".
    line += " (";
    if (!status.address.empty()) line += status.address;
    if (!status.server.empty())
        line += (status.address.empty() ? "" : " ") + std::string("via ") + status.server + ":" +
                std::to_string(status.port);
    if (!status.address.empty() || !status.server.empty()) line += ", ";
    line += seconds(status.durationSeconds) + " s)";
    if (status.result == "success") return line;
    // Anything else says why, and since when nothing has succeeded.
    if (!status.error.empty()) line += ": " + status.error;
    // Without an alert, updateStatusOf() puts the first error entry into both fields; the
    // comparison keeps it from being printed twice.
    if (!status.errorEntry.empty() && status.errorEntry != status.error)
        line += (status.error.empty() ? ": " : "; ") + status.errorEntry;
    if (!status.lastSuccess.empty()) line += "; last success " + status.lastSuccess;
    return line;
}

}  // namespace quillary::admin
