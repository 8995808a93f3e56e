// Test fixture of the back-end layer: one connection slot of a real connection
// table on one end of a socket pair, an operation in progress on it, and a
// reader that decodes what the result senders wrote on the other end.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "directory/protocol/ber/ber.h"
#include "directory/protocol/connection/sd_connection.h"
#include "directory/protocol/connection/sd_operation.h"

// One PDU as the client sees it.
struct PeerPdu {
    bool ok = false;  // a whole LDAPMessage was read and decoded
    ber_int_t msgid = 0;
    ber_tag_t tag = 0;  // the protocolOp's tag
    int code = -1;      // results
    std::string matched, text;
    bool has_controls = false;        // results: a controls field follows
    std::string dn;                   // entries
    std::vector<std::string> values;  // entries: "type=value" per value
};

class ConnFixture : public ::testing::Test {
  protected:
    static constexpr int kConnId = 41;

    void SetUp() override {
        ASSERT_EQ(sd_init_mutexes(), 0);
        sd_front_end_reset();
        ASSERT_EQ(sd_conn_table_create(2), 0);
        conn = sd_conn_at(0);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peer_ = fds[1];
        timeval limit{5, 0};  // a missing PDU fails the test instead of hanging it
        ::setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        {
            std::lock_guard<std::mutex> lock(conn->c_slot_mutex);
            conn->c_head.sb_sd = fds[0];
            conn->c_open = 1;
            conn->c_conn_id = kConnId;
        }
        conn->c_client_addr = strdup("10.1.2.3");
        qx::ber::InitConnHead(&peer_head_, peer_);
        op = NewOperation(0x63, 5);
    }

    void TearDown() override {
        {
            std::lock_guard<std::mutex> lock(conn->c_slot_mutex);
            if (conn->c_head.sb_sd != -1) ::close(conn->c_head.sb_sd);
            conn->c_head.sb_sd = -1;
        }
        sd_conn_table_destroy();
        qx::ber::FreeConnHead(&peer_head_);
        ::close(peer_);
    }

    SdOperation* NewOperation(ber_tag_t tag, ber_int_t msgid) {
        sd_mutex_lock(conn->c_ops_mutex);
        SdOperation* o = operation_add(&conn->c_ops, nullptr, msgid, tag, nullptr, 0, kConnId);
        sd_mutex_unlock(conn->c_ops_mutex);
        return o;
    }

    void SetBoundContext(const char* text) {
        sd_mutex_lock(conn->c_ctx_mutex);
        sd_conn_set_bound(conn, text ? strdup(text) : nullptr);
        sd_mutex_unlock(conn->c_ctx_mutex);
    }
    std::string BoundContext(bool* present = nullptr) {
        sd_mutex_lock(conn->c_ctx_mutex);
        std::string text = conn->c_bound_ctx ? conn->c_bound_ctx : "";
        if (present) *present = conn->c_bound_ctx != nullptr;
        sd_mutex_unlock(conn->c_ctx_mutex);
        return text;
    }

    // Reads and decodes the next PDU (waits at most 5 s).
    PeerPdu NextPdu() {
        PeerPdu pdu;
        BerElement* ber = ber_alloc_t(0);
        ber_len_t len = 0;
        if (ber_get_next(&peer_head_, &len, ber) != 0x30 || ber_scanf(ber, "i", &pdu.msgid) == LBER_ERROR) {
            ber_free(ber, 1);
            return pdu;
        }
        pdu.tag = ber_peek_tag(ber, &len);
        if (pdu.tag == 0x64) {
            char* dn = nullptr;
            if (ber_scanf(ber, "{a", &dn) != LBER_ERROR) {
                pdu.dn = dn ? dn : "";
                pdu.ok = true;
                char* last = nullptr;
                for (ber_tag_t t = ber_first_element(ber, &len, &last); t != LBER_DEFAULT && t != LBER_ERROR;
                     t = ber_next_element(ber, &len, last)) {
                    char* type = nullptr;
                    berval** vals = nullptr;
                    if (ber_scanf(ber, "{a[V]}", &type, &vals) == LBER_ERROR) {
                        pdu.ok = false;
                        break;
                    }
                    for (berval** v = vals; v && *v; ++v)
                        pdu.values.push_back(std::string(type) + "=" +
                                             std::string((*v)->bv_val, (*v)->bv_len));
                    std::free(type);
                    ber_bvecfree(vals);
                }
            }
            std::free(dn);
        } else {
            ber_int_t code = 0;
            char *matched = nullptr, *text = nullptr;
            if (ber_scanf(ber, "{eaa}", &code, &matched, &text) != LBER_ERROR) {
                pdu.ok = true;
                pdu.code = code;
                pdu.matched = matched ? matched : "";
                pdu.text = text ? text : "";
                pdu.has_controls = ber_peek_tag(ber, &len) == 0xA0;
            }
            std::free(matched);
            std::free(text);
        }
        ber_free(ber, 1);
        return pdu;
    }

    // True when nothing more arrives within "ms" milliseconds.
    bool Quiet(int ms = 100) {
        pollfd p{peer_, POLLIN, 0};
        return ::poll(&p, 1, ms) == 0;
    }

    SdConnection* conn = nullptr;
    SdOperation* op = nullptr;

  private:
    int peer_ = -1;
    SdConnHead peer_head_{};
};
