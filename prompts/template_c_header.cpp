/*
 * Turns a template file into the text of a C header with one define per template, and writes it to
 * a file named after the file header's name plus ".H".
 */
#include "prompts/template_c_header.h"

#include <span>

#include "prompts/binary_stream.h"

namespace qx::plan {

std::string MakeTemplateCHeader(const TemplateFile& file) {
    const std::string& name = file.file_header().name;
    std::string out = "#ifndef HEADER_" + name + "\n";
    out += "#define HEADER_" + name + "\n\n";
    for (const auto& tmpl : file.templates()) {
        const TemplateHeader& th = tmpl->template_header();
        out += "//" + th.comment() + "\n";
        // File name "app" and template "greet" with id 1 give TEMPLATE_app_greet defined as 1.
        out +=
            "  #define \t TEMPLATE_" + name + "_" + th.name() + " \t\t" + std::to_string(tmpl->id()) + "\n\n";
    }
    out += "#endif\n";
    return out;
}

bool WriteTemplateCHeader(const TemplateFile& file) {
    std::string text = MakeTemplateCHeader(file);
    return WriteWholeFile(file.file_header().name + ".H",
                          std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace qx::plan
