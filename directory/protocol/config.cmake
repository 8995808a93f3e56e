# Configuration file reader, configuration library loader, server state and the
# back-end registration seam.
set(config_sources server_state.cpp config_settings.cpp config_reader.cpp backend_table.cpp)
set(config_test_sources config_reader_test.cpp backend_table_test.cpp)
qx_add_library(qxfe_config SOURCES ${config_sources} LIBS qxfe_base qxfe_dn qxldptrace)

list(APPEND protocol_test_libs qxfe_config)

# The configuration library's loader needs the registry and the shared data.
target_sources(qxfe_config PRIVATE config_library.cpp)
target_link_libraries(qxfe_config PUBLIC qx_win qxldpshareddata ${CMAKE_DL_LIBS})
list(APPEND config_test_sources config_library_test.cpp)
list(APPEND protocol_test_sources ${config_test_sources})

# Broken configuration libraries for the loader's tests, and the real one.
foreach(variant NOREAD FAILS LONGFOLDER)
  qx_add_library(QXLDAPCONF_TEST_${variant} MODULE SOURCES config_library_test_module.cpp)
  target_compile_definitions(QXLDAPCONF_TEST_${variant} PRIVATE QXLDAPCONF_TEST_${variant}=1)
  list(APPEND protocol_test_deps QXLDAPCONF_TEST_${variant})
endforeach()
list(APPEND protocol_test_deps QXLDAPCONF)

qx_add_fuzzer(config_fuzz
  SOURCES config_fuzz.cpp
  LIBS qxfe_config
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/testdata/config/fuzz)
