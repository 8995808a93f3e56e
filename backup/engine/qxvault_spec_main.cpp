// qxvault-spec: writes the backup service's definition files from readable
// input.
//
//   qxvault-spec spec DESCRIPTION OUT.bsp      a specification with its tree
//                                              (format in bk_spec_text.h)
//   qxvault-spec app ID NAME LIBRARY OUT.app   an application definition
//   qxvault-spec device NAME TYPE PATH OUT.dev a device definition (no share
//                                              account; needs etc/backup.key)
//
// SECURITY: writes only the file it is told to, with mode 0600 (device files
// carry sealed secrets); reads QX_ROOT for the installation's key.
// LIMITS: descriptions up to 1 MiB.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backup/devices/bk_device_def.h"
#include "backup/engine/bk_application.h"
#include "backup/engine/bk_spec_text.h"
#include "platform/text/text.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: qxvault-spec spec DESCRIPTION OUT.bsp\n"
                 "       qxvault-spec app ID NAME LIBRARY OUT.app\n"
                 "       qxvault-spec device NAME TYPE PATH OUT.dev\n");
    return 2;
}

int WriteRecord(BKSerializable& record, const char* out) {
    std::vector<std::uint8_t> bytes;
    if (int rc = BKRecordToBytes(record, &bytes)) {
        std::fprintf(stderr, "qxvault-spec: cannot serialise (%d)\n", rc);
        return 1;
    }
    const std::string tmp = std::string(out) + ".tmp";
    ::umask(077);
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    f.close();
    if (!f || std::rename(tmp.c_str(), out) != 0) {
        std::fprintf(stderr, "qxvault-spec: cannot write %s\n", out);
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}

BKString Wide(const char* s) {
    return BKString(std::u16string_view(qx::text::FromUtf8(s)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        Usage();
        return 0;
    }
    if (argc == 4 && !std::strcmp(argv[1], "spec")) {
        std::ifstream in(argv[2], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "qxvault-spec: cannot read %s\n", argv[2]);
            return 1;
        }
        std::string text;
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::string error;
        auto spec = qx::backup::ParseSpecText(text, &error);
        if (!spec) {
            std::fprintf(stderr, "qxvault-spec: %s: %s\n", argv[2], error.c_str());
            return 1;
        }
        return WriteRecord(*spec, argv[3]);
    }
    if (argc == 6 && !std::strcmp(argv[1], "app")) {
        CKWbkp_Application app(Wide(argv[2]).c_str(), Wide(argv[3]).c_str(), Wide(argv[4]).c_str());
        return WriteRecord(app, argv[5]);
    }
    if (argc == 6 && !std::strcmp(argv[1], "device")) {
        CKWbkp_Device dev;
        dev.SetName(Wide(argv[2]));
        dev.SetType(static_cast<std::uint32_t>(std::atoi(argv[3])));
        dev.SetPath(Wide(argv[4]));
        return WriteRecord(dev, argv[5]);
    }
    return Usage();
}
