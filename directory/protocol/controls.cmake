# LDAP controls: raw control arrays on the wire, control objects and lists,
# sort keys, and the seam to the back end that consumes them.
set(controls_sources
    ldap_control.cpp
    ldap_control_alloc.cpp
    ldap_control_app_lock.cpp
    ldap_control_backend.cpp
    ldap_control_ber.cpp
    ldap_control_context.cpp
    ldap_control_list.cpp
    ldap_control_password.cpp
    ldap_control_raw.cpp
    ldap_control_sort.cpp
    ldap_control_sort_keys.cpp
    ldap_control_value.cpp
    ldap_control_vlv.cpp)

qx_add_library(qxldpcontrols SOURCES ${controls_sources} LIBS qxber qxfe_base qxldptrace)

list(APPEND protocol_test_sources
    ldap_control_alloc_test.cpp
    ldap_control_ber_test.cpp
    ldap_control_crosscheck_test.cpp
    ldap_control_ldapsearch_test.cpp
    ldap_control_list_test.cpp
    ldap_control_raw_test.cpp
    ldap_control_sort_keys_test.cpp
    ldap_control_types_test.cpp)
list(APPEND protocol_test_libs qxldpcontrols)

# Corpus: tests/fuzz/controls/, made by its make_corpus.py. The fuzzer compiles
# the controls itself rather than link their library, so that libFuzzer's
# coverage instrumentation reaches them.
qx_add_fuzzer(controls_fuzz
  SOURCES ldap_control_fuzz.cpp ${controls_sources}
  LIBS qxber qxfe_base qxldptrace
  CORPUS ${PROJECT_SOURCE_DIR}/tests/fuzz/controls)
