# qx_add_file_version(target VERSION text [TRANSLATION hex]): gives the built
# file of "target" its version resource, an ELF section ".qxver" of
# NUL-terminated texts in pairs (format: docs/formats/file_version.md):
#   "Translation"  "040904B0"  "040904B0\FileVersion"  "<version>"
# TRANSLATION is language and code page as eight hexadecimal digits (default
# 040904B0, US English, Unicode). The entry name always follows the first
# eight digits, so a test can give more than one translation. `readelf -p
# .qxver FILE` shows the texts.
find_program(QX_OBJCOPY NAMES objcopy REQUIRED)
function(qx_add_file_version target)
  cmake_parse_arguments(A "" "VERSION;TRANSLATION" "" ${ARGN})
  if(NOT DEFINED A_TRANSLATION)
    set(A_TRANSLATION 040904B0)
  endif()
  string(SUBSTRING "${A_TRANSLATION}" 0 8 first)
  string(TOUPPER "${first}" first)
  set(section ${CMAKE_CURRENT_BINARY_DIR}/${target}.qxver)
  # printf writes the NUL bytes that CMake's own file commands cannot; "%s"
  # keeps the texts from being read as formats.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND printf "Translation\\000%s\\000%s\\\\FileVersion\\000%s\\000"
            "${A_TRANSLATION}" "${first}" "${A_VERSION}" > ${section}
    COMMAND ${QX_OBJCOPY} --remove-section .qxver --add-section .qxver=${section}
            --set-section-flags .qxver=noload,readonly $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
