#!/usr/bin/python3
"""Writes the seeds of backend_request_fuzz (fuzz_corpus/backend_requests): for each
family of object classes an add, a modify, a delete and a search as LDAP v2 protocolOps,
each after the octet that picks the caller (see backend_request_fuzz.cpp), plus binds
and the transfer utilities' remote-user add. Run it again after changing the table.

Usage: backend_fuzz_seeds.py [OUT_DIR]
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "tests", "support"))
from ldap_pdu import integer, octets, tlv  # noqa: E402

NOBODY, ADMIN, SEED, CLIENT = 0, 1, 2, 3
SUPER_ADMIN_ID = "20E2B463F919CF11ABFD0020AF3DFD34"


def caller(who):
    return bytes([who << 1])  # bit 0 clear: LDAP v2 framing


def attributes(pairs):
    body = b""
    for name, values in pairs:
        values = values if isinstance(values, list) else [values]
        body += tlv(0x30, octets(name) + tlv(0x31, b"".join(octets(v) for v in values)))
    return tlv(0x30, body)


def add(dn, pairs):
    return tlv(0x68, octets(dn) + attributes(pairs))


def modify(dn, name, values):
    values = values if isinstance(values, list) else [values]
    change = tlv(0x30, integer(2, 0x0A) + tlv(0x30, octets(name) + tlv(0x31, b"".join(octets(v) for v in values))))
    return tlv(0x66, octets(dn) + tlv(0x30, change))


def delete(dn):
    return tlv(0x4A, dn.encode())


def equal(name, value):
    return tlv(0xA3, octets(name) + octets(value))


def search(cls, extra=None, base="o=quorvane", attrs=()):
    flt = equal("objectclass", cls)
    if extra:
        flt = tlv(0xA0, flt + equal(*extra))
    return tlv(0x63, octets(base) + integer(2, 0x0A) + integer(0, 0x0A) + integer(50) + integer(10) +
               tlv(0x01, b"\x00") + flt + tlv(0x30, b"".join(octets(a) for a in attrs)))


def bind(dn, password):
    return tlv(0x60, integer(2) + octets(dn) + octets(password, 0x80))


# family: (class, DN, add attributes, modified attribute and value, a search condition)
FAMILIES = {
    "holiday": ("holiday", "holidayid=905,o=quorvane",
                [("holidayid", "905"), ("customerid", "1"), ("holidayname", "Midsummer"),
                 ("holidaydate", "20260624")], ("holidayname", "Solstice"), ("holidayid", "905")),
    "location": ("netwlocation", "locationid=7,o=quorvane",
                 [("locationid", "7"), ("locationname", "Far"), ("netwsrvid", "2"), ("dialplan", "0"),
                  ("mbxpfx", "71")], ("mbxpfx", ["71", "72"]), ("locationid", "7")),
    "cos": ("classofservice", "cosid=41,o=quorvane",
            [("cosid", "41"), ("coscustid", "1"), ("cosname", "Fuzz"), ("cosstoragelimit", "0"),
             ("cosmaxinmsglen", "60")], ("cosname", "Fuzz two"), ("cosid", "41")),
    "user": ("quorvaneuser", "usermailboxnum=4100+locationid=1,o=quorvane",
             [("usermailboxnum", "4100"), ("locationid", "1"), ("entrytype", "8"), ("surname", "Fuzz"),
              ("givenname", "Seed"), ("templateid", "1"), ("customerid", "1")], ("givenname", "Other"),
             ("usermailboxnum", "4100")),
    "pdl": ("personaldistrlist", "userid=%s+pdlid=9,o=quorvane" % SUPER_ADMIN_ID,
            [("userid", SUPER_ADMIN_ID), ("pdlid", "9"), ("pdlname", "Mine"), ("intmembertype", "1"),
             ("membermboxid", "1000"), ("myqvpdlmemberdata", "1000")], ("pdlname", "Ours"), ("pdlid", "9")),
    "custprof": ("syscustprof", "custprofid=2,o=quorvane",
                 [("custprofid", "2"), ("bdcstmbxnum", "9990")], ("bdcstmbxnum", "9991"), ("custprofid", "1")),
    "conference": ("audioconference", "conferenceid=0,o=quorvane",
                   [("confname", "standup"), ("confowneruserid", SUPER_ADMIN_ID), ("confstarttime", "100"),
                    ("confstoptime", "200"), ("audioconfaccessnum", "4711")], ("confname", "renamed"),
                   ("confname", "standup")),
    "netwsrv": ("netwsrv", "netwsrvid=5,o=quorvane",
                [("netwsrvid", "5"), ("customerid", "1"), ("netwsrvname", "peer"), ("netwsrvfqdn", "peer.example"),
                 ("netwprotocol", "2"), ("connectdn1", "5551000"), ("smtppsswd", "smtpsecret")],
                ("netwsrvfqdn", "peer2.example"), ("netwsrvid", "5")),
    "emailaccount": ("emailaccount", "emailid=-1,o=quorvane",
                     [("mailboxid", "9999"), ("emailaccname", "acc"), ("emailaccpsswd", "700077006400"),
                      ("emailaccsmtppsswd", "smtp")], ("emailaccname", "acc2"), ("mailboxid", "9999")),
    "msgrule": ("msgrule", "msgrulemailboxid=9999+msgruleid=10,o=quorvane",
                [("msgrulemailboxid", "9999"), ("msgruleid", "10"), ("msgruleenabled", "1"),
                 ("msgrulefilter", "x")], ("msgruleenabled", "0"), ("msgrulemailboxid", "9999")),
    "dirsync": ("dirsyncserver", "dirsyncserverid=3,o=quorvane",
                [("dirsyncserverid", "3"), ("dirsyncservername", "ad"), ("dirsyncbasedn", "dc=ad"),
                 ("dirsyncfqdn", "ad.example"), ("dirsyncuserpsswd", "secret")], ("dirsyncfqdn", "ad2.example"),
                ("dirsyncserverid", "3")),
    "registry": ("ldapserversettings", "ldapserversettingsid=1,o=quorvane",
                 [("ldapserversettingsid", "1"), ("ldapsslon", "1")], ("ldapsslon", "0"),
                 ("ldapserversettingsid", "1")),
    "voiceform": ("vfprofile", "vfprofid=3,o=quorvane",
                  [("vfprofid", "3"), ("vfname", "survey"), ("customerid", "1")], ("vfname", "poll"),
                  ("vfprofid", "3")),
    "customprompt": ("customprompt", "prompttype=1+promptmpwid=700,o=quorvane",
                     [("prompttype", "1"), ("promptmpwid", "700"), ("draviklangid", "1"), ("customerid", "1"),
                      ("promptmedia", "0"), ("prompttext", "t700")], ("prompttext", "t701"),
                     ("promptmpwid", "700")),
    "gab": ("abgabentry", "cn=Fuzz,o=quorvane", [("cn", "Fuzz")], ("cn", "Other"), ("cn", "Test*")),
}


def seeds():
    for family, (cls, dn, pairs, (name, value), cond) in FAMILIES.items():
        yield family + "_add", caller(ADMIN) + add(dn, [("objectclass", cls)] + pairs)
        yield family + "_modify", caller(ADMIN) + modify(dn, name, value)
        yield family + "_delete", caller(ADMIN) + delete(dn)
        yield family + "_search", caller(SEED) + search(cls, cond)
    # The same requests from a caller with fewer rights and from one without a bind.
    yield "user_add_by_seed", caller(SEED) + add("usermailboxnum=4101+locationid=1,o=quorvane", [
        ("objectclass", "quorvaneuser"), ("usermailboxnum", "4101"), ("locationid", "1"), ("entrytype", "8"),
        ("surname", "Plain")])
    yield "user_search_anonymous", caller(NOBODY) + search("quorvaneuser", attrs=("usermailboxnum",))
    yield "root_dse", caller(NOBODY) + tlv(0x63, octets("") + integer(0, 0x0A) + integer(0, 0x0A) + integer(0) +
                                           integer(0) + tlv(0x01, b"\x00") + tlv(0x87, b"objectclass") +
                                           tlv(0x30, b""))
    yield "bind_wrong_password", caller(NOBODY) + bind("MLId=1000+1,o=quorvane", "wrong")
    yield "bind_by_user_id", caller(NOBODY) + bind("UserId=%s,o=quorvane" % SUPER_ADMIN_ID, "wrong")
    yield "bind_logical", caller(NOBODY) + bind("LogicalId=ldap,o=quorvane", "x")
    yield "unbind", caller(NOBODY) + tlv(0x42, b"")
    # The transfer utilities' remote-user add, as their account sends it.
    yield "remote_user_add", caller(CLIENT) + add("userid=" + "F" * 32 + ",o=quorvane", [
        ("objectclass", "quorvaneuser"), ("userextensiondn", "3301"), ("usercallbackdn", "3301"),
        ("locationid", "1"), ("usermailboxnum", "4711"), ("spokennamerecorded", "0"),
        ("userrulasttimeaccessed", "0"), ("entrytype", "16"), ("userdnautologon", "0"), ("mailboxid", "-1"),
        ("surname", "Lee"), ("givenname", "Ann"), ("customerid", "1"), ("existingentry", "1")])
    yield "remote_user_search", caller(CLIENT) + search("quorvaneuser", ("usermailboxnum", "4711"))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "fuzz_corpus", "backend_requests")
    os.makedirs(out, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
