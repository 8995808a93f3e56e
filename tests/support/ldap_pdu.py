"""Hand-made LDAP PDUs for the end-to-end tests: BER lengths and elements,
integers, octet strings and the message envelope, encoded by hand so that the
tests never use the server's own codec."""


def ber_len(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def tlv(tag, body):
    return bytes([tag]) + ber_len(len(body)) + body


def integer(n, tag=0x02):
    return tlv(tag, n.to_bytes(max(1, (n.bit_length() + 8) // 8), "big", signed=True))


def octets(s, tag=0x04):
    return tlv(tag, s.encode() if isinstance(s, str) else s)


def message(msgid, op):
    return tlv(0x30, integer(msgid) + op)
