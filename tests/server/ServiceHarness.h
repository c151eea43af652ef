#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bundle.h"
#include "platform/testing/VirtualClockQueue.h"
#include "server/NetworkService.h"
#include "settings/Config.h"
#include "tests/support/TestSupport.h"

namespace quillary::testing {

/// Settings given as the body of a property-list dictionary (values with "=" need it).
struct PlistSettings {
    std::string dictBody;
};

/// A NetworkService in a sandboxed HOME: settings from a text file (or a property list), a
/// bundle folder with the given Info.plist body (empty: no Info.plist), a virtual-clock queue.
class ServiceHarness {
  public:
    explicit ServiceHarness(std::string_view settings = "", std::string_view infoDict = "") {
        writeFile(sandbox.home() / "Library" / "Application Support" / "Corvane" /
                      "Quillary Agent" / "Corvane Quillary Agent.txt",
                  settings);
        make(infoDict);
    }
    explicit ServiceHarness(const PlistSettings& settings) {
        writeFile(sandbox.machineLibrary() / "Corvane" / "Quillary Agent" /
                      "Corvane Quillary Agent.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" +
                      settings.dictBody + "</dict></plist>");
        make("");
    }

  private:
    void make(std::string_view infoDict) {
        if (!infoDict.empty()) {
            writeFile(sandbox.home() / "bundle" / "Info.plist",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" +
                          std::string(infoDict) + "</dict></plist>");
        }
        config.emplace(ConfigSources{sandbox.machineLibrary(),
                                     sandbox.home() / "Library" / "Application Support",
                                     "Quillary Agent", nullptr});
        bundle.emplace(sandbox.home() / "bundle");
        service = std::make_unique<NetworkService>(queue, *config, *bundle);
        mark = sandbox.logMessages().size();
    }

  public:
    /// The log messages written since the service was made (or since the last markLog()).
    std::vector<std::string> newMessages() const {
        auto all = sandbox.logMessages();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
    }
    void markLog() { mark = sandbox.logMessages().size(); }

    Sandbox sandbox;
    platform::testing::VirtualClockQueue queue;
    std::optional<Config> config;
    std::optional<platform::Bundle> bundle;
    std::unique_ptr<NetworkService> service;
    std::size_t mark = 0;
};

/// Only ASCII text, widened to UTF-16 little-endian by hand (independent of the encoder).
inline std::string widenAscii(std::string_view text) {
    std::string out;
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

}  // namespace quillary::testing

namespace quillary {
/// Readable descriptors in test failures.
inline void PrintTo(const SignatureDescriptor& d, std::ostream* out) {
    const auto text = [](const std::optional<std::string>& s) {
        return s ? "\"" + *s + "\"" : std::string("absent");
    };
    *out << "{default " << text(d.defaultSignature) << " " << toString(d.defaultSignatureAction)
         << ", reply " << text(d.replySignature) << " " << toString(d.replySignatureAction)
         << ", additional {";
    for (const auto& [name, html] : d.additionalSignatures) *out << name << ": " << html << "; ";
    *out << "}, remove " << d.removeOtherSignatures << ", noSetting " << d.noSetting << "}";
}
}  // namespace quillary
