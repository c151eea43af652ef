#include "tools/devserver/Assignments.h"

#include <cctype>
#include <iostream>
#include <pugixml.hpp>
#include <sstream>
#include <system_error>

#include "platform/Files.h"

namespace quillary::devserver {

namespace {

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="utf-16"?>)";

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The folder of `address`, found by listing `root` rather than by joining the address to a
// path, so that no address can reach outside the data folder.
std::filesystem::path folderFor(const std::filesystem::path& root, std::string_view address) {
    std::error_code error;
    const std::string wanted = lowerAscii(address);
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
        if (entry.is_directory(error) && lowerAscii(entry.path().filename().string()) == wanted) {
            return entry.path();
        }
    }
    return {};
}

std::string serialise(const pugi::xml_document& document) {
    std::ostringstream out;
    out << kDeclaration;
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

std::string Assignments::answerFor(std::string_view address) const {
    const std::filesystem::path folder = folderFor(root_, address);
    if (folder.empty()) return nothingAssigned();
    pugi::xml_document assignment;
    const auto parsed = assignment.load_file((folder / "assignment.xml").c_str());
    const pugi::xml_node source = assignment.child("Assignment");
    if (!parsed || !source) {
        std::cerr << "devserver: unreadable " << (folder / "assignment.xml") << ": "
                  << parsed.description() << "\n";
        return nothingAssigned();
    }
    pugi::xml_document answer;
    pugi::xml_node response = answer.append_child("Response");
    for (pugi::xml_node child : source.children()) response.append_copy(child);
    // Inline every <HTMLFile> as the template's <HTML>; only plain file names in the folder.
    for (pugi::xml_node tmpl :
         response.child("DeploymentData").child("Templates").children("Template")) {
        for (pugi::xml_node file = tmpl.child("HTMLFile"); file; file = tmpl.child("HTMLFile")) {
            const std::string name = file.text().get();
            std::string html;
            if (name.find('/') == std::string::npos && name != "." && name != "..") {
                auto content = platform::readWholeFile(folder / name);
                if (content) {
                    html = std::move(*content);
                } else {
                    std::cerr << "devserver: " << content.error().describe() << "\n";
                }
            }
            tmpl.insert_child_after("HTML", file).text().set(html.c_str());
            tmpl.remove_child(file);
        }
    }
    return serialise(answer);
}

}  // namespace quillary::devserver
