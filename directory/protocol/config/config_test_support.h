// Test support for the configuration reader: a fresh temporary folder, the
// reader's process-wide state reset, and the trace captured from stderr.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "directory/protocol/backends/backend_table.h"
#include "directory/protocol/backends/recording_backend.h"
#include "directory/protocol/config/config_reader.h"
#include "directory/protocol/config/config_settings.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

class ConfigFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qxconf_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        QXldpTrace_Init(1);
        config_settings_reset();
        backends_close();
        // The back end records the lines of its section for the tests to read.
        SetBackEndFactory(RecordingBackEndFactory);
    }
    void TearDown() override {
        backends_close();
        SetBackEndFactory(nullptr);
        config_settings_reset();
        conf_free_line();
        QXldpTrace_SetDebugLevel(0);
        std::filesystem::remove_all(dir_);
    }

    std::string Write(const std::string& name, const std::string& content) {
        std::filesystem::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }

    // Reads "path" from a clean reader state. OUT: trace_ (what went to stderr).
    int Read(const std::string& path, SdBackend** be) {
        *be = nullptr;
        testing::internal::CaptureStderr();
        int rc = config_read(path.c_str(), be, nullptr);
        trace_ = testing::internal::GetCapturedStderr();
        return rc;
    }
    int ReadText(const std::string& content, SdBackend** be) {
        return Read(Write("slapd.conf", content), be);
    }

    void SetFolder(const std::string& folder) {
        ASSERT_TRUE(qx::text::CopyBounded(srv_config()->config_folder, kSrvPathBytes, folder));
    }

    // The lines of the section that reached the back end of "be", in order.
    static std::vector<RecordedCall> ConfigLines(SdBackend* be) {
        std::vector<RecordedCall> lines;
        if (RecordingBackEnd* rec = RecordingBackEnd::Of(be))
            for (const RecordedCall& c : rec->Calls())
                if (c.op == "config") lines.push_back(c);
        return lines;
    }

    std::filesystem::path dir_;
    std::string trace_;
};
