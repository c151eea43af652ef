#pragma once

#include <string>

namespace quillary::launchd {

/// A failure of the launch agent library: its kind, where it happened (file, key path or
/// program) and a readable text. Platform errors keep their own text.
struct LaunchError {
    enum class Kind {
        urlNotSet,   // load or unload of a record whose url is absent
        fileSystem,  // a file or folder could not be read, listed or written
        decoding,    // bytes that are not a property list, or not a valid job record
        encoding,    // a record holding text that an XML property list cannot carry
        name,        // a label or file name that is not one path component
        process,     // a tool could not be started, or ran past its time limit
        listing,     // the status query failed or its output is not one status
    };

    Kind kind = Kind::fileSystem;
    std::string where;
    std::string message;
    std::string label;  // the job concerned, for urlNotSet

    /// The error of load and unload for a record without url; its text names the label.
    static LaunchError urlNotSet(std::string label);

    /// The readable text. Never fails.
    const std::string& text() const { return message; }
};

/// The error named by the launch control interface; the library has only the one error type.
using LaunchControlError = LaunchError;

}  // namespace quillary::launchd
