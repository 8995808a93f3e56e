// Test helpers: compile a schema source, write it to a temporary file and map it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "directory/backend/schemamap/schema_map.h"
#include "directory/backend/schemamap/schema_map_compiler.h"

namespace qx::test {

inline const char* kSmallSchema = R"(# a small map: one class per storage kind, a superior, two naming keys
table 1 QXMBoxUser
table 2 QXCOS
table 150 "SOFTWARE\Dravik\KTRZ\QXDIRSRV"
table 160 QXConfRoom
class 0 TOP kind=0
class 1 BASEOBJ kind=2 rights=1111
attr cn table=1 column=CN constraint="C:64:" rights=7777
attr sn table=1 column=Surname
class 2 QUORVANEUSER kind=2 deletable rights=7531 super=BASEOBJ
attr usermailboxnum table=1 column=MailboxNum constraint="C:16:" rule="N:16+1" rights=7770
attr cosid table=2 column=CosID constraint="I::"
attr cn table=1 column=CommonName
attr aardvark table=1 column=Aard
class 3 LDAPSETTINGS kind=4
attr idletimeout table=150 column="Idle Timeout" constraint="I:10:600+10"
class 4 CONFROOM kind=8
attr roomid table=160 column=RoomID constraint="I:4:"
naming QUORVANEUSER usermailboxnum locationid
naming CONFROOM roomid
)";

// A temporary file that the schema map reads; removed at the end.
class MapFile {
  public:
    // A folder of its own, made by mkdtemp: a file that an earlier run with the
    // same pid left in the shared temporary folder can never stand in for "missing".
    MapFile() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "schemamap.XXXXXX").string();
        const char* dir = ::mkdtemp(tmpl.data());
        dir_ = dir ? dir : tmpl;
        path_ = (std::filesystem::path(dir_) / "schemamap").string();
        SetSchemaMapPath(path_);
    }
    ~MapFile() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        SetSchemaMapPath("");
    }
    void Write(const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string& path() const { return path_; }

  private:
    std::string dir_;
    std::string path_;
};

inline std::vector<std::uint8_t> Compile(std::string_view source) {
    std::vector<std::uint8_t> bin;
    Status st = CompileSchemaMap(source, &bin);
    EXPECT_TRUE(st.ok()) << st.message();
    return bin;
}

// The schema map of a whole test program: the first call compiles "source"
// into a map file that stays for the rest of the program and loads it; later
// calls return the same map whatever source they name (one map per program).
inline CQXldapSchemaMap* ProgramSchemaMap(const std::string& source) {
    static MapFile* file = [&] {
        auto* f = new MapFile();
        f->Write(Compile(source));
        return f;
    }();
    static CQXldapSchemaMap* map = new CQXldapSchemaMap();
    (void)file;
    EXPECT_TRUE(CQXldapSchemaMap::IsLoaded()) << CQXldapSchemaMap::LoadStatus().message();
    return map;
}

}  // namespace qx::test
