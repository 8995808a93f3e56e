# Service skeleton, start-up, server control callback and the qxdirsrv program.
qx_add_library(qxfe_server
  SOURCES srv_settings.cpp srv_options.cpp srv_exit_status.cpp srv_callbacks.cpp srv_main.cpp
          srv_control.cpp srv_ping.cpp srv_limits.cpp daemon_placeholder.cpp
          ske_platform.cpp ske_status.cpp ske_main.cpp ske_handler.cpp
  LIBS qxfe_config qxldptrace qx_sm qx_osa kwflt qx_win qxldpshareddata qx_text qx_base Threads::Threads
       # Whole archive: the program exports every ber_* function, used or not.
       "$<LINK_LIBRARY:WHOLE_ARCHIVE,qxber>")

add_executable(qxdirsrv qxdirsrv_main.cpp)
target_link_libraries(qxdirsrv PRIVATE qxfe_server)
qx_target_defaults(qxdirsrv)
# The program exports the BER codec's ber_* functions to the libraries it loads.
set_target_properties(qxdirsrv PROPERTIES ENABLE_EXPORTS ON)
# The configuration library is loaded at run time from build/lib.
if(TARGET QXLDAPCONF)
  add_dependencies(qxdirsrv QXLDAPCONF)
endif()

qx_add_test(protocol_server_test
  SOURCES srv_options_test.cpp ske_handler_test.cpp ske_main_test.cpp srv_control_test.cpp srv_limits_test.cpp
  LIBS qxfe_server
  LABELS sanitize
  TIMEOUT 120)
# The reload test loads the real configuration library.
if(TARGET QXLDAPCONF)
  add_dependencies(protocol_server_test QXLDAPCONF)
endif()
