/*
 * Reads and changes Evolution's signatures and mail identities through the data server's registry
 * client. connect makes the one registry object that the methods share, together with the main
 * context of the connecting thread, where its signals queue up until refresh handles them. Lookups
 * go through find or sourcesWith, which hand out references that release themselves. Changes are
 * set on a source object first and then sent with a blocking call, whose GError becomes the
 * store's failure. The content of a signature lies in a file beside its source, so writing and
 * removing take two steps that can fail separately.
 */
#include "mailclient/evolution/RegistrySources.h"

#include <libedataserver/libedataserver.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/Files.h"

namespace quillary::mailclient::evolution {

namespace {

// Drops the one reference a Source holds. std::unique_ptr skips its deleter for null, which
// matters because g_object_unref must not be given null.
struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Source = std::unique_ptr<ESource, Unref>;

// A GError as the store's failure, the error freed.
std::unexpected<platform::Error> failure(GError* error, std::string_view what) {
    // A null error is allowed, for failures found here and not reported by the library; the code
    // is then 0 and the message is the given text alone.
    platform::Error out{error != nullptr ? error->code : 0, "evolution-source-registry",
                        std::string(what)};
    if (error != nullptr) {
        out.message += ": " + std::string(error->message);
        g_error_free(error);
    }
    return std::unexpected(std::move(out));
}

// A std::string must not be built from a null pointer, so a missing text of a source becomes an
// empty string.
std::string textOf(const gchar* text) { return text != nullptr ? text : ""; }

// The sources with `extension`, ordered by display name and then identifier.
std::vector<Source> sourcesWith(ESourceRegistry* registry, const char* extension) {
    std::vector<Source> sources;
    // The list comes with a reference to each source. Those references move into the vector, so
    // freeing the list's own nodes is enough and no source is released twice.
    GList* list = e_source_registry_list_sources(registry, extension);
    for (GList* item = list; item != nullptr; item = item->next)
        sources.emplace_back(static_cast<ESource*>(item->data));
    g_list_free(list);  // the references now belong to `sources`
    std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) {
        const std::string first = textOf(e_source_get_display_name(a.get()));
        const std::string second = textOf(e_source_get_display_name(b.get()));
        return first != second
                   ? first < second
                   : textOf(e_source_get_uid(a.get())) < textOf(e_source_get_uid(b.get()));
    });
    return sources;
}

// Gives nothing both for an unknown identifier and for a source of another kind. The extension is
// tested first because e_source_get_extension adds a missing one to the source, which would turn
// an address book, say, into a signature in memory.
Source find(ESourceRegistry* registry, std::string_view uid, const char* extension) {
    Source source(e_source_registry_ref_source(registry, std::string(uid).c_str()));
    if (source && !e_source_has_extension(source.get(), extension)) source.reset();
    return source;
}

// The source must already have the identity extension, as callers make sure by listing or testing
// for it; getting it here would otherwise create an empty one.
MailIdentity identityOf(ESource* source) {
    auto* identity = static_cast<ESourceMailIdentity*>(
        e_source_get_extension(source, E_SOURCE_EXTENSION_MAIL_IDENTITY));
    return MailIdentity{textOf(e_source_get_uid(source)),
                        textOf(e_source_mail_identity_get_address(identity)),
                        textOf(e_source_mail_identity_get_signature_uid(identity))};
}

}  // namespace

platform::Result<std::unique_ptr<RegistrySources>> RegistrySources::connect() {
    GError* error = nullptr;
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
    if (registry == nullptr) return failure(error, "cannot reach Evolution's data server");
    // Both pointers arrive with a reference that the new object takes over, and the destructor
    // gives them back. The context is that of the calling thread, so the same thread should be the
    // one to call refresh.
    return std::unique_ptr<RegistrySources>(
        new RegistrySources(registry, g_main_context_ref_thread_default()));
}

RegistrySources::~RegistrySources() {
    // The order matters: dropping the registry can queue further work on the context, refresh then
    // runs it, and the context is released last because refresh still uses it.
    g_object_unref(registry_);
    refresh();  // what the registry queued for its last reference
    g_main_context_unref(context_);
}

void RegistrySources::refresh() {
    // The registry's own thread keeps its sources current; what it queues here (its signals)
    // would pile up for the whole life of a served script object without a main loop.
    if (!g_main_context_acquire(context_)) return;
    // Runs what is ready and stops at the first pass that finds nothing. FALSE keeps the call from
    // waiting for new events.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_release(context_);
}

// Looks for a source of whatever kind, unlike find, so an identifier taken by something other than
// a signature is noticed too.
platform::Result<bool> RegistrySources::hasSource(std::string_view uid) {
    Source source(e_source_registry_ref_source(registry_, std::string(uid).c_str()));
    return source != nullptr;
}

platform::Result<std::vector<MailIdentity>> RegistrySources::identities() {
    std::vector<MailIdentity> identities;
    for (const Source& source : sourcesWith(registry_, E_SOURCE_EXTENSION_MAIL_IDENTITY))
        identities.push_back(identityOf(source.get()));
    return identities;
}

platform::Result<std::string> RegistrySources::defaultAddress() {
    Source source(e_source_registry_ref_default_mail_identity(registry_));
    // No default identity is an ordinary answer, an empty address, and not a failure.
    if (!source || !e_source_has_extension(source.get(), E_SOURCE_EXTENSION_MAIL_IDENTITY))
        return std::string();
    return identityOf(source.get()).address;
}

platform::Result<std::vector<SignatureSource>> RegistrySources::signatures() {
    std::vector<SignatureSource> found;
    for (const Source& source : sourcesWith(registry_, E_SOURCE_EXTENSION_MAIL_SIGNATURE))
        found.push_back(SignatureSource{textOf(e_source_get_uid(source.get())),
                                        textOf(e_source_get_display_name(source.get()))});
    return found;
}

// The three outcomes differ: nothing means there is no such signature, an empty string means its
// source exists without a content file, and an error means the content could not be read.
platform::Result<std::optional<std::string>> RegistrySources::signature(std::string_view uid) {
    Source source = find(registry_, uid, E_SOURCE_EXTENSION_MAIL_SIGNATURE);
    if (!source) return std::optional<std::string>();
    // The content file read as it is: the data server's loader checks and copies it again,
    // which took most of the time of a look at every signature.
    GFile* file = e_source_mail_signature_get_file(static_cast<ESourceMailSignature*>(
        e_source_get_extension(source.get(), E_SOURCE_EXTENSION_MAIL_SIGNATURE)));
    // g_file_get_path gives null for a file without a local path; the content is then loaded
    // through the data server below. The returned path is a copy that has to be freed with g_free.
    if (gchar* path = file != nullptr ? g_file_get_path(file) : nullptr) {
        const std::filesystem::path local(path);
        g_free(path);
        auto content = platform::readWholeFile(local);
        if (content) return std::optional<std::string>(std::move(*content));
        if (content.error().code == ENOENT) return std::optional<std::string>(std::string());
        return std::unexpected(content.error());
    }
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!e_source_mail_signature_load_sync(source.get(), &contents, &length, nullptr, &error)) {
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) {
            g_error_free(error);
            return std::optional<std::string>(std::string());
        }
        return failure(error, "cannot read the signature " + std::string(uid));
    }
    // The content is taken by its length, so a NUL byte inside it does not cut it short.
    std::string content(contents, length);
    g_free(contents);
    return std::optional<std::string>(std::move(content));
}

platform::Result<void> RegistrySources::writeSignature(std::string_view uid,
                                                       std::string_view shownAs,
                                                       std::string_view content) {
    // Both views are copied because the C functions need text that ends in a NUL, which a
    // string_view does not promise.
    const std::string id(uid);
    const std::string displayName(shownAs);
    GError* error = nullptr;
    Source source = find(registry_, uid, E_SOURCE_EXTENSION_MAIL_SIGNATURE);
    if (!source) {
        Source fresh(e_source_new_with_uid(id.c_str(), nullptr, &error));
        if (!fresh) return failure(error, "cannot make the signature " + id);
        e_source_set_display_name(fresh.get(), displayName.c_str());
        // Getting the extension is what makes the new source a signature source. It has to be
        // there before the source is sent, or find would not accept the source afterwards.
        e_source_mail_signature_set_mime_type(
            static_cast<ESourceMailSignature*>(
                e_source_get_extension(fresh.get(), E_SOURCE_EXTENSION_MAIL_SIGNATURE)),
            "text/html");
        // A list of one needs no allocation: the node lives on the stack, and the source still
        // belongs to fresh.
        GList sources{fresh.get(), nullptr, nullptr};
        if (!e_source_registry_create_sources_sync(registry_, &sources, nullptr, &error))
            return failure(error, "cannot create the signature " + id);
        // The object in fresh is a local draft. The steps that follow work on the object the
        // registry holds, so it is looked up again under the same identifier.
        source = find(registry_, uid, E_SOURCE_EXTENSION_MAIL_SIGNATURE);
        if (!source) return failure(nullptr, "the created signature " + id + " is not there");
    } else if (textOf(e_source_get_display_name(source.get())) != displayName) {
        // The name is written just when it differs, so a change of content alone sends no source
        // update to the registry.
        e_source_set_display_name(source.get(), displayName.c_str());
        if (!e_source_write_sync(source.get(), nullptr, &error))
            return failure(error, "cannot rename the signature " + id);
    }
    if (!e_source_mail_signature_replace_sync(source.get(), content.data(), content.size(), nullptr,
                                              &error))
        return failure(error, "cannot write the signature " + id);
    return {};
}

platform::Result<void> RegistrySources::removeSignature(std::string_view uid) {
    Source source = find(registry_, uid, E_SOURCE_EXTENSION_MAIL_SIGNATURE);
    if (!source) return {};
    auto* extension = static_cast<ESourceMailSignature*>(
        e_source_get_extension(source.get(), E_SOURCE_EXTENSION_MAIL_SIGNATURE));
    GFile* file = e_source_mail_signature_get_file(extension);
    // The file object belongs to the extension, so it gets a reference of its own here to stay
    // usable after the source is gone. Each way out below has to give that reference back.
    GFile* content = file != nullptr ? G_FILE(g_object_ref(file)) : nullptr;
    GError* error = nullptr;
    if (!e_source_remove_sync(source.get(), nullptr, &error)) {
        if (content != nullptr) g_object_unref(content);
        return failure(error, "cannot remove the signature " + std::string(uid));
    }
    // The registry leaves the content file behind.
    if (content == nullptr) return {};
    // A content file that is already missing counts as removed. The error is set in that case as
    // well, so it still has to be freed before the successful return.
    const bool deleted = g_file_delete(content, nullptr, &error);
    g_object_unref(content);
    if (!deleted && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND))
        return failure(error, "cannot remove the content of the signature " + std::string(uid));
    if (error != nullptr) g_error_free(error);
    return {};
}

platform::Result<void> RegistrySources::pointIdentity(std::string_view identityUid,
                                                      std::string_view signatureUid) {
    Source source = find(registry_, identityUid, E_SOURCE_EXTENSION_MAIL_IDENTITY);
    if (!source) return failure(nullptr, "no mail identity " + std::string(identityUid));
    // This changes the local object; the registry learns of it through the write below. An empty
    // signature identifier leaves the identity without a signature.
    e_source_mail_identity_set_signature_uid(
        static_cast<ESourceMailIdentity*>(
            e_source_get_extension(source.get(), E_SOURCE_EXTENSION_MAIL_IDENTITY)),
        std::string(signatureUid).c_str());
    GError* error = nullptr;
    if (!e_source_write_sync(source.get(), nullptr, &error))
        return failure(error, "cannot change the mail identity " + std::string(identityUid));
    return {};
}

}  // namespace quillary::mailclient::evolution
