/*
 * Builds the missing-url error; the message is composed first because the label is then moved
 * from.
 */
#include "launchd/LaunchError.h"

#include <utility>

namespace quillary::launchd {

LaunchError LaunchError::urlNotSet(std::string label) {
    LaunchError error;
    error.kind = Kind::urlNotSet;
    error.message = "The URL is not set for agent " + label;
    error.label = std::move(label);
    return error;
}

}  // namespace quillary::launchd
