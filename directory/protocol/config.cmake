# Configuration file reader, configuration library loader, server state and the
# back-end registration seam.
set(config_sources server_state.cpp config_settings.cpp config_reader.cpp backend_table.cpp)
set(config_test_sources config_reader_test.cpp backend_table_test.cpp)
qx_add_library(qxfe_config SOURCES ${config_sources} LIBS qxfe_base qxfe_dn qxldptrace)

qx_add_test(protocol_config_test
  SOURCES ${config_test_sources}
  LIBS qxfe_config
  LABELS sanitize
  TIMEOUT 60)
