# BER codec. A static library with default visibility: the programs and shared
# libraries that link it export the ber_* functions (QX_EXPORT) by name.
qx_add_library(qxber
  SOURCES ber_util.cpp ber_element.cpp ber_bytes.cpp ber_decode.cpp ber_scanf.cpp
          ber_encode.cpp ber_printf.cpp ber_io.cpp ber_dump.cpp
  LIBS qxfe_base qxldptrace)

# Programs and shared libraries that deliver the codec link it with
# qx_link_whole_archive(T qxber) (and ENABLE_EXPORTS for programs).
list(APPEND protocol_test_sources
  ber_codec_test.cpp ber_io_test.cpp ber_dump_test.cpp ber_crosscheck_test.cpp ber_client_test.cpp
  ber_export_test.cpp)
list(APPEND protocol_test_libs qxber ${CMAKE_DL_LIBS})

# Fuzz targets over the same seed corpus of valid PDUs.
qx_add_library(qxber_fuzz_decode SOURCES ber_fuzz_decode.cpp LIBS qxber)
qx_add_fuzzer(ber_next_fuzz
  SOURCES ber_next_fuzz.cpp
  LIBS qxber_fuzz_decode
  CORPUS ${PROJECT_SOURCE_DIR}/tests/fuzz/ber)
qx_add_fuzzer(ber_scanf_fuzz
  SOURCES ber_scanf_fuzz.cpp
  LIBS qxber_fuzz_decode
  CORPUS ${PROJECT_SOURCE_DIR}/tests/fuzz/ber)
