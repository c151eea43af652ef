#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "outlook/AppleScriptProtocol.h"
#include "platform/Processes.h"

namespace quillary {

/// A script object that is a program: every selector runs it once (selector as its argument,
/// the arguments framed on its standard input, see ScriptObjectWire.h) and waits for it. Its
/// standard output is the result, whatever its exit status. A program that cannot be started,
/// runs over its time (it is killed) or floods its output gives empty text and a "Warning: "
/// log entry naming the selector.
class ProcessScriptObject final : public AppleScriptProtocol {
  public:
    /// `launcher` must outlive the object; `timeout` bounds each call.
    ProcessScriptObject(platform::ProcessLauncher& launcher, std::filesystem::path program,
                        platform::ProcessLauncher::Seconds timeout);

    std::string getVersion() override;
    std::string getDefaultAccount() override;
    std::string getSignature(std::string_view name) override;
    std::string createSignature(std::string_view name, std::string_view content) override;
    std::string deleteSignature(std::string_view name) override;
    std::string deleteSignatures() override;
    std::string applySignaturesFor(std::string_view account) override;
    std::string applyNoneSignaturesFor(std::string_view account) override;
    std::string applyDefaultNewSignatureFor(std::string_view account) override;
    std::string applyNoneDefaultNewSignatureFor(std::string_view account) override;
    std::string applyDefaultReplySignatureFor(std::string_view account) override;
    std::string applyNoneDefaultReplySignatureFor(std::string_view account) override;

  private:
    std::string send(std::string_view selector, const std::vector<std::string_view>& arguments);

    platform::ProcessLauncher& launcher_;
    std::filesystem::path program_;
    platform::ProcessLauncher::Seconds timeout_;
};

}  // namespace quillary
