# Service skeleton, start-up, server control callback and the qxdirsrv program.
qx_add_library(qxfe_server
  SOURCES srv_settings.cpp srv_options.cpp srv_exit_status.cpp srv_callbacks.cpp srv_main.cpp
          srv_control.cpp srv_ping.cpp srv_limits.cpp daemon_placeholder.cpp
          ske_platform.cpp ske_status.cpp ske_main.cpp ske_handler.cpp
  LIBS qxfe_config qxldptrace qx_sm qx_osa kwflt qx_win qxldpshareddata qx_text qx_base Threads::Threads
       qxber)

add_executable(qxdirsrv qxdirsrv_main.cpp)
target_link_libraries(qxdirsrv PRIVATE qxfe_server)
qx_target_defaults(qxdirsrv)
# The program exports the BER codec's ber_* functions to the libraries it loads.
set_target_properties(qxdirsrv PROPERTIES ENABLE_EXPORTS ON)
qx_link_whole_archive(qxdirsrv qxber)
# The configuration library is loaded at run time from build/lib.
if(TARGET QXLDAPCONF)
  add_dependencies(qxdirsrv QXLDAPCONF)
endif()

list(APPEND protocol_test_sources srv_options_test.cpp ske_handler_test.cpp ske_main_test.cpp srv_control_test.cpp srv_limits_test.cpp)
list(APPEND protocol_test_libs qxfe_server)
# The reload test loads the real configuration library.
list(APPEND protocol_test_deps QXLDAPCONF)
