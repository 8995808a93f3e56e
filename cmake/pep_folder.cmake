# qx_add_pep_folder(NAME LIBRARY target ID id VERSION text README file
#                   [MIF name] [PATCHES version] [DIRECTORY dir]
#                   [FILES table_name=source ...]):
# assembles the PEP folder build/pep/NAME (or DIRECTORY) as a medium holds it
# (cmake/pep_folder.py says what is in it): the catalog naming the action
# library "target", the library, the MIF file (product "PEP: id", version
# "text", patching the server product PATCHES, default 05.00.41), the readme
# and the payload. A payload source is a target (its built file), a file path,
# or "-" for a placeholder. The target pep_NAME builds it with "all".
function(qx_add_pep_folder name)
  cmake_parse_arguments(A "" "LIBRARY;ID;VERSION;README;MIF;PATCHES;DIRECTORY" "FILES" ${ARGN})
  foreach(required LIBRARY ID VERSION README)
    if(NOT A_${required})
      message(FATAL_ERROR "qx_add_pep_folder(${name}): ${required} missing")
    endif()
  endforeach()
  if(NOT A_MIF)
    set(A_MIF qvs.mif)
  endif()
  if(NOT A_PATCHES)
    set(A_PATCHES 05.00.41)
  endif()
  set(out ${PROJECT_BINARY_DIR}/pep/${name})
  if(A_DIRECTORY)
    set(out ${A_DIRECTORY})
  endif()
  set(args --out ${out} --library $<TARGET_FILE:${A_LIBRARY}> --name ${name} --id ${A_ID}
           --version ${A_VERSION} --readme ${A_README} --mif ${A_MIF} --patches ${A_PATCHES})
  set(deps ${A_LIBRARY} ${A_README} ${PROJECT_SOURCE_DIR}/cmake/pep_folder.py
           ${PROJECT_SOURCE_DIR}/tests/support/pep_mif.py)
  foreach(item ${A_FILES})
    string(FIND "${item}" "=" at)
    if(at LESS 1)
      message(FATAL_ERROR "qx_add_pep_folder(${name}): FILES item ${item} is not table_name=source")
    endif()
    string(SUBSTRING "${item}" 0 ${at} table_name)
    math(EXPR from "${at} + 1")
    string(SUBSTRING "${item}" ${from} -1 source)
    if(TARGET ${source})
      list(APPEND args --file ${table_name}=$<TARGET_FILE:${source}>)
      list(APPEND deps ${source})
    else()
      list(APPEND args --file ${table_name}=${source})
      if(NOT source STREQUAL "-")
        list(APPEND deps ${source})
      endif()
    endif()
  endforeach()
  set(stamp ${out}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/cmake/pep_folder.py ${args}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${deps}
    COMMENT "PEP folder ${out}"
    VERBATIM)
  add_custom_target(pep_${name} ALL DEPENDS ${stamp})
endfunction()
