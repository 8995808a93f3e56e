#!/usr/bin/python3
"""Seeds a demo telephony configuration into a root's directory database: one
switch provider, its TSP, one T1 link with four channels, and the SMDI
transport that link names with its hardware resource. The transport and
hardware data are built here from readable values in the byte layout the SMDI
link reads (little-endian; texts UTF-16 with a terminator):

  transport data (160 bytes): 0 audit period in ms (32 bits), 4 failed-audit
  limit (8 bits), 6 port name, 22 padding text, 90 audit number
  hardware data (16 bytes): 4 baud rate (32 bits), 8 parity code, 9 data bits,
  10 stop-bit code (8 bits each)

Usage: telephony_seed.py DB   (run by scripts/init-root after the schema)
"""
import sqlite3
import struct
import sys

PROVIDER_ID = 1
TSP_ID = 1
LINK_ID = 1
TRANSPORT_ID = 1
RESOURCE_ID = 1
SMDI = {"audit_ms": 60000, "audit_limit": 3, "port": "COM2", "padding": "0000000", "audit_number": "5551212"}
SERIAL = {"baud": 1200, "parity": 2, "data_bits": 7, "stop_bits": 0}
CHANNELS = [  # channel id, device id, group number, agent number, desk, terminal
    (1, 101, "5550100", "5550101", 1, 1),
    (2, 102, "5550100", "5550102", 1, 2),
    (3, 103, "5550100", "5550103", 1, 3),
    (4, 104, "5550100", "5550104", 1, 4),
]


def put_text(buf, offset, text, limit):
    data = (text + "\0").encode("utf-16-le")
    if offset + len(data) > limit:
        sys.exit(f"telephony_seed: {text!r} does not fit at offset {offset}")
    buf[offset:offset + len(data)] = data


def transport_data():
    buf = bytearray(160)
    struct.pack_into("<IB", buf, 0, SMDI["audit_ms"], SMDI["audit_limit"])
    put_text(buf, 6, SMDI["port"], 22)
    put_text(buf, 22, SMDI["padding"], 90)
    put_text(buf, 90, SMDI["audit_number"], 160)
    return bytes(buf)


def hardware_data():
    buf = bytearray(16)
    struct.pack_into("<IBBB", buf, 4, SERIAL["baud"], SERIAL["parity"], SERIAL["data_bits"], SERIAL["stop_bits"])
    return bytes(buf)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: telephony_seed.py DB")
    con = sqlite3.connect(sys.argv[1])
    with con:
        con.execute("INSERT INTO KWSwitchProvider (providerid, connecttype) VALUES (?, 3)", (PROVIDER_ID,))
        con.execute("INSERT INTO KWTspConfig (tspid, providerid) VALUES (?, ?)", (TSP_ID, PROVIDER_ID))
        con.execute("INSERT INTO KWHwResource (resourceid, hwdata) VALUES (?, ?)", (RESOURCE_ID, hardware_data()))
        con.execute("INSERT INTO KWHalTransport (transportid, tspid, transporttype, resourceid, devid, transportdata)"
                    " VALUES (?, ?, 2, ?, 2, ?)", (TRANSPORT_ID, TSP_ID, RESOURCE_ID, transport_data()))
        con.execute("INSERT INTO KWHalT1Link (t1llinkid, tspid, customerid, devid, nodeid, transportid,"
                    " lineinterfacetype, frameformat, codingformat, cablelen, debouncevalue, hookflashtime)"
                    " VALUES (?, ?, 1, 1, 1, ?, 1, 1, 1, 0, 30, 500)", (LINK_ID, TSP_ID, TRANSPORT_ID))
        for channel, dev, group, agent, desk, term in CHANNELS:
            con.execute("INSERT INTO KWHalT1Channel (t1chlinkid, channelid, devid, groupdn, agentdn, msgdesk,"
                        " termnum, logincode, logoutcode, intdnlen) VALUES (?, ?, ?, ?, ?, ?, ?, '*11', '*12', 4)",
                        (LINK_ID, channel, dev, group, agent, desk, term))
    con.close()


if __name__ == "__main__":
    main()
