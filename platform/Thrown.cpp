/*
 * Turns a captured exception into log text by rethrowing it and letting the matching handler
 * describe it. The outer handler catches what building that text may throw, which keeps the
 * noexcept promise.
 */
#include "platform/Thrown.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace quillary::platform {

namespace {
std::string typeName(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so free must release it.
    const std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}
}  // namespace

std::string describeThrown(std::exception_ptr thrown) noexcept {
    // Rethrowing a null pointer is undefined, so it is answered first.
    if (!thrown) return "no exception";
    try {
        try {
            std::rethrow_exception(thrown);
        } catch (const std::exception& error) {
            return typeName(typeid(error)) + ": " + error.what();
        } catch (...) {
            return "an exception of an unknown type";
        }
    } catch (...) {
        // No memory for the text: a short one, which needs none.
        return "out of memory";
    }
}

}  // namespace quillary::platform
