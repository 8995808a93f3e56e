// The codec's functions are exported by name from whatever links it whole with
// exports enabled (the server program, the in-process directory library).
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

// Looks up fifty C function names in the running process's dynamic symbols and reports a failure
// for each one it cannot find. The test holds the names as strings and includes no codec header,
// so a function that is dropped or gets a C++ mangled name shows up as a failed lookup here.
TEST(BerExports, EveryFunctionIsInTheDynamicSymbolTable) {
    static const char* const kExports[] = {
        "ber_alloc_t",      "ber_alloc",       "der_alloc",         "ber_init",           "ber_init_v3",
        "ber_dup",          "ber_free",        "ber_reset",         "ber_flatten",        "ber_get_tag",
        "ber_skip_tag",     "ber_peek_tag",    "ber_get_int",       "ber_get_boolean",    "ber_get_null",
        "ber_get_stringb",  "ber_get_stringa", "ber_get_stringal",  "ber_get_bitstringa", "ber_first_element",
        "ber_next_element", "ber_scanf",       "ber_scanfV",        "ber_put_int",        "ber_put_enum",
        "ber_put_ostring",  "ber_put_string",  "ber_put_bitstring", "ber_put_null",       "ber_put_boolean",
        "ber_start_seq",    "ber_start_set",   "ber_put_seq",       "ber_put_set",        "ber_printf",
        "ber_printfV",      "ber_read",        "ber_write",         "ber_get_next",       "ber_flush",
        "ber_bvfree",       "ber_bvecfree",    "ber_bvdup",         "ber_bvdup_ex",       "ber_bvcrt",
        "ber_btcrt",        "ber_memfree",     "ber_dump",          "ber_sos_dump",       "lber_bprint",
    };
    // Pins the size of the table, so adding or removing a name means changing this count too; a
    // mismatch does not stop the lookups below.
    EXPECT_EQ(sizeof kExports / sizeof kExports[0], 50u);
    for (const char* name : kExports) {
        SCOPED_TRACE(name);
        EXPECT_NE(::dlsym(RTLD_DEFAULT, name), nullptr) << "not exported by name with C linkage";
    }
}

}  // namespace
