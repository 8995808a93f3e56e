// The companion C header of a template file: one macro per template that names
// its id, written beside the file as "<name>.H" when a save asks for it.
//
// Thread-safety: pure apart from the file written.
// Ownership: none kept.
#pragma once

#include <string>

#include "prompts/template_model.h"

namespace qx::plan {

// The environment variable that makes a save write the C header too.
inline constexpr char kMakeTemplateHeaderVar[] = "MAKE_TEMPLATE_HEADER";

// Returns the text of the C header of "file": include guards on HEADER_<name>,
// then per template in id order "//<comment>" and a define of
// TEMPLATE_<name>_<template name> to its id, where <name> is the file's header
// name exactly as held.
std::string MakeTemplateCHeader(const TemplateFile& file);

// Writes MakeTemplateCHeader(file) to the file's name + ".H". Returns false on
// failure, which callers do not report (the template file is what matters).
bool WriteTemplateCHeader(const TemplateFile& file);

}  // namespace qx::plan
