#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "outlook/AppleScriptProtocol.h"
#include "outlook/HeldSignatures.h"
#include "outlook/ScriptProcess.h"

namespace quillary {

/// A script object that is a program: every selector goes to the program through a
/// ScriptProcess, which may be shared with the other script objects of the same bridge. With the
/// session's HeldSignatures, a creation of exactly what the store holds already is answered
/// without sending the content.
class ProcessScriptObject final : public AppleScriptProtocol {
  public:
    /// `process` carries the calls to `program`; `held` (null outside a session) is shared by
    /// the script objects of that session.
    ProcessScriptObject(std::shared_ptr<ScriptProcess> process, std::filesystem::path program,
                        std::shared_ptr<HeldSignatures> held = nullptr);

    Answer getVersion() override;
    Answer getDefaultAccount() override;
    Answer getSignature(std::string_view name) override;
    Answer createSignature(std::string_view name, std::string_view content) override;
    Answer deleteSignature(std::string_view name) override;
    Answer deleteSignatures() override;
    Answer applySignaturesFor(std::string_view account) override;
    Answer applyNoneSignaturesFor(std::string_view account) override;
    Answer applyDefaultNewSignatureFor(std::string_view account) override;
    Answer applyNoneDefaultNewSignatureFor(std::string_view account) override;
    Answer applyDefaultReplySignatureFor(std::string_view account) override;
    Answer applyNoneDefaultReplySignatureFor(std::string_view account) override;
    bool holds(std::string_view name, std::string_view content) override;
    void askAhead() override;
    /// What the store holds already is answered without being sent; the rest goes in one
    /// request, bounded by ScriptProcess::kQuestionTimeout. Once the script object refuses or
    /// does not answer one, this and every later batch of the session is left for
    /// createSignature.
    std::vector<Created> createSignatures(std::span<const Creation> batch) override;

  private:
    Answer send(std::string_view selector, std::initializer_list<std::string_view> arguments);

    std::shared_ptr<ScriptProcess> process_;
    std::filesystem::path program_;
    std::shared_ptr<HeldSignatures> held_;
};

}  // namespace quillary
