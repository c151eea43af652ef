#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "outlook/ScriptProcess.h"

namespace quillary {

/// What the store of one bridge session held when the session first asked (kSignatureDigests):
/// each signature's name and content digest, less every name the session has written or
/// deleted since. A write of exactly what is held may be skipped: it equals the write done at
/// the moment of that answer. Asked at most once per session; a store that cannot tell, or a
/// script object that fails to answer, makes it know nothing, and every content is sent.
class HeldSignatures {
  public:
    /// Asks the store what it holds, unless this session has asked already; bounded by
    /// ScriptProcess::kQuestionTimeout, with a "Warning: " entry when it is not answered in
    /// that time. Never fails.
    void ask(ScriptProcess& process, const std::filesystem::path& program);

    /// Whether the store held exactly `content` as `name` when asked (through `process` and
    /// `program`, on the first call), and the session has not touched `name` since. Logs
    /// nothing and never fails.
    bool holds(ScriptProcess& process, const std::filesystem::path& program, std::string_view name,
               std::string_view content);

    /// Forgets `name`, which the session is about to write or delete. Never fails.
    void forget(std::string_view name);

    /// Forgets every name, as the session is about to delete every signature. Never fails.
    void forgetAll();

  private:
    bool asked_ = false;
    std::map<std::string, std::string, std::less<>> digests_;
};

}  // namespace quillary
