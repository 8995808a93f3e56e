# Entries, attributes, values, DNs and search filters of the front end.
# DN normalisation stands alone; the records and filters decode with the codec.
qx_add_library(qxfe_dn SOURCES dn.cpp)

set(records_test_sources dn_test.cpp)
set(records_test_libs qxfe_dn)

if(TARGET qxber)
  qx_add_library(qxfe_records
    SOURCES attr_syntax.cpp entry.cpp entry_alloc.cpp filter.cpp filter_text.cpp
    LIBS qxfe_dn qxber qxfe_base qxldptrace)
  list(APPEND records_test_sources attr_syntax_test.cpp entry_test.cpp filter_test.cpp filter_ldap3_test.cpp)
  list(APPEND records_test_libs qxfe_records)
endif()

list(APPEND protocol_test_sources ${records_test_sources})
list(APPEND protocol_test_libs ${records_test_libs})

# The fuzzers compile the code under test themselves rather than link its
# library, so that libFuzzer's coverage instrumentation reaches it.
qx_add_fuzzer(dn_fuzz
  SOURCES dn_fuzz.cpp dn.cpp
  CORPUS ${PROJECT_SOURCE_DIR}/tests/fuzz/dn)

if(TARGET qxfe_records)
  qx_add_fuzzer(filter_fuzz
    SOURCES filter_fuzz.cpp filter.cpp filter_text.cpp entry.cpp entry_alloc.cpp attr_syntax.cpp dn.cpp
    LIBS qxber qxfe_base qxldptrace
    CORPUS ${PROJECT_SOURCE_DIR}/tests/fuzz/filter)
endif()
