/*
 * Maps each SignatureAction to a string literal the caller need not free; a value outside the
 * enumeration falls through to "undefined".
 */
#include "server/SignatureDescriptor.h"

namespace quillary {

const char* toString(SignatureAction action) {
    switch (action) {
        case SignatureAction::undefined:
            return "undefined";
        case SignatureAction::change:
            return "change";
        case SignatureAction::clear:
            return "clear";
        case SignatureAction::dontchange:
            return "dontchange";
    }
    return "undefined";
}

}  // namespace quillary
