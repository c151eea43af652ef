/*
 * Turns a tree of address folders into answer documents. An address is matched to a folder, the
 * assignment.xml there is parsed, its content is copied below a new Response root, and the HTML
 * files it names are put in as text before the result is written out as a string. The check of all
 * data and the answer to a single address go through the same folder routine, so both meet the
 * same problems. Nothing is cached: files are read anew on each call, and edits show in the next
 * answer.
 */
#include "tools/devserver/Assignments.h"

#include <cctype>
#include <pugixml.hpp>
#include <sstream>
#include <system_error>

#include "platform/Files.h"
#include "platform/Text.h"
#include "server/NetworkService.h"

namespace quillary::devserver {

namespace {

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="utf-16"?>)";

// The folder of `address`, found by listing `root` rather than by joining the address to a
// path, so that no address can reach outside the data folder.
std::filesystem::path folderFor(const std::filesystem::path& root, std::string_view address) {
    std::error_code error;
    const std::string wanted = platform::asciiLowerCase(address);
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
        if (entry.is_directory(error) &&
            platform::asciiLowerCase(entry.path().filename().string()) == wanted) {
            return entry.path();
        }
    }
    // An empty path means that no folder matched; answerFor() tests for it.
    return {};
}

std::string serialise(const pugi::xml_document& document) {
    std::ostringstream out;
    out << kDeclaration;
    // The declaration is already in the stream, so pugixml is told not to write its own. Raw
    // format adds no indentation or line breaks between the elements.
    document.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

}  // namespace

std::string Assignments::nothingAssigned() {
    return std::string(kDeclaration) +
           "<Response><DeploymentData><DefaultSignature>-1</DefaultSignature>"
           "<ReplyForwardSignature>-1</ReplyForwardSignature><Templates/></DeploymentData>"
           "</Response>";
}

std::vector<DataProblem> Assignments::check() const {
    std::vector<DataProblem> problems;
    std::error_code error;
    std::filesystem::directory_iterator entries(root_, error);
    // Without a listing there is nothing else to examine, so this is then the only problem
    // returned.
    if (error) return {{root_, "cannot list the assignment data: " + error.message()}};
    for (const auto& entry : entries) {
        if (!entry.is_directory(error)) continue;
        // Only an address's folder holds an assignment; examples/settings holds settings files.
        if (entry.path().filename().string().find('@') == std::string::npos) continue;
        // Builds the whole answer and throws it away. A folder adds at most one problem, because
        // answerFromFolder() stops at its first; a second fault in the same folder shows up only
        // once the first is mended.
        if (auto answer = answerFromFolder(entry.path()); !answer)
            problems.push_back(std::move(answer.error()));
    }
    return problems;
}

// Having no folder is a valid case with an answer of its own, while a folder with faulty data is
// an error. Callers must keep the two apart.
std::expected<std::string, DataProblem> Assignments::answerFor(std::string_view address) const {
    const std::filesystem::path folder = folderFor(root_, address);
    if (folder.empty()) return nothingAssigned();
    return answerFromFolder(folder);
}

std::expected<std::string, DataProblem> Assignments::answerFromFolder(
    const std::filesystem::path& folder) const {
    const std::filesystem::path file = folder / "assignment.xml";
    // Files as large as the agent may be asked to read, so its limit can be tried from above.
    auto content = platform::readWholeFile(file, NetworkService::kResponseSizeLimit);
    if (!content) return std::unexpected(DataProblem{file, content.error().message});
    pugi::xml_document assignment;
    // Text of white space alone is text, as the agent reads it.
    const auto parsed = assignment.load_buffer(content->data(), content->size(),
                                               pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!parsed) {
        return std::unexpected(DataProblem{file, std::string("not well-formed XML: ") +
                                                     parsed.description() + " at offset " +
                                                     std::to_string(parsed.offset)});
    }
    const pugi::xml_node source = assignment.document_element();
    if (std::string_view(source.name()) != "Assignment")
        return std::unexpected(DataProblem{file, "the root element is not Assignment"});
    pugi::xml_document answer;
    pugi::xml_node response = answer.append_child("Response");
    // Copies whole subtrees into the new document, so the edits below leave the parsed source
    // alone. Attributes on the Assignment element itself are not carried over.
    for (pugi::xml_node child : source.children()) response.append_copy(child);
    // Inline every <HTMLFile> as the template's <HTML>; only plain file names in the folder.
    for (pugi::xml_node tmpl :
         response.child("DeploymentData").child("Templates").children("Template")) {
        // Each pass removes the element it handled and looks up the first one left, since the
        // removed node cannot be used to step on. A template without an HTMLFile is left as it is.
        for (pugi::xml_node html = tmpl.child("HTMLFile"); html; html = tmpl.child("HTMLFile")) {
            const std::string name = html.text().get();
            if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
                return std::unexpected(DataProblem{
                    file,
                    "HTMLFile '" + name + "' is not the name of a file in " + folder.string()});
            auto text = platform::readWholeFile(folder / name, NetworkService::kResponseSizeLimit);
            if (!text) return std::unexpected(DataProblem{folder / name, text.error().message});
            // The old element marks the position of the new one, so the insertion has to come
            // before the removal. The file goes in as text, not as parsed nodes: a "<" in it is
            // saved as an escaped character.
            tmpl.insert_child_after("HTML", html).text().set(text->c_str());
            tmpl.remove_child(html);
        }
    }
    return serialise(answer);
}

}  // namespace quillary::devserver
