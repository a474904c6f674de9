"""NTLM server side (MS-NLMP): CHALLENGE out, AUTHENTICATE checked.

DES comes from Debian's python3-cryptography (TripleDES with one 8-byte key is
single DES); MD4 is our own, since OpenSSL 3 hides it.
"""
import hashlib
import hmac
import os
import struct
import time
import warnings

from .md4 import md4

NEGOTIATE_UNICODE = 0x00000001
REQUEST_TARGET = 0x00000004
NEGOTIATE_NTLM = 0x00000200
ALWAYS_SIGN = 0x00008000
TARGET_TYPE_DOMAIN = 0x00010000
EXTENDED_SESSION_SECURITY = 0x00080000
TARGET_INFO = 0x00800000
NEGOTIATE_VERSION = 0x02000000
NEGOTIATE_128 = 0x20000000
NEGOTIATE_56 = 0x80000000

BASE_FLAGS = (NEGOTIATE_UNICODE | REQUEST_TARGET | NEGOTIATE_NTLM | ALWAYS_SIGN
              | TARGET_TYPE_DOMAIN | NEGOTIATE_VERSION | NEGOTIATE_128 | NEGOTIATE_56)
MODES = {"v2": EXTENDED_SESSION_SECURITY | TARGET_INFO,
         "ntlm2": EXTENDED_SESSION_SECURITY,
         "v1": 0}


def _des(key7, data):
    bits = int.from_bytes(key7, "big")
    key = bytes((((bits >> (49 - 7 * i)) & 0x7F) << 1) for i in range(8))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
        enc = Cipher(algorithms.TripleDES(key), modes.ECB()).encryptor()
    return enc.update(data) + enc.finalize()


def desl(key16, data):
    k = key16 + bytes(5)
    return _des(k[0:7], data) + _des(k[7:14], data) + _des(k[14:21], data)


def nt_hash(password):
    return md4(password.encode("utf-16-le"))


def _av_pairs(domain, computer):
    def pair(av_id, value):
        return struct.pack("<HH", av_id, len(value)) + value
    filetime = int((time.time() + 11644473600) * 10**7)
    return (pair(2, domain.encode("utf-16-le")) + pair(1, computer.encode("utf-16-le"))
            + pair(4, (domain.lower() + ".test").encode("utf-16-le"))
            + pair(3, (computer.lower() + "." + domain.lower() + ".test").encode("utf-16-le"))
            + pair(7, struct.pack("<Q", filetime)) + pair(0, b""))


def parse_negotiate(data):
    if len(data) < 16 or data[:8] != b"NTLMSSP\x00" or struct.unpack_from("<I", data, 8)[0] != 1:
        raise ValueError("not an NTLM NEGOTIATE message")
    flags = struct.unpack_from("<I", data, 12)[0]
    rec = {"flags": "0x%08X" % flags}
    if len(data) >= 32:
        for name, pos in (("domain", 16), ("workstation", 24)):
            length, _, offset = struct.unpack_from("<HHI", data, pos)
            if offset + length <= len(data):
                rec[name] = data[offset:offset + length].decode("latin-1")
    return rec


def build_challenge(mode, domain, client_flags=0xFFFFFFFF, computer="TDSTEST", challenge=None):
    """Returns (message bytes, server challenge, flags). The mode picks the
    response form; extended session security is only offered to a client that
    asked for it (MS-NLMP 3.2.5.1.1)."""
    challenge = challenge or os.urandom(8)
    flags = BASE_FLAGS | MODES[mode]
    if not client_flags & EXTENDED_SESSION_SECURITY:
        flags &= ~EXTENDED_SESSION_SECURITY
    target = domain.encode("utf-16-le")
    info = _av_pairs(domain, computer) if flags & TARGET_INFO else b""
    header_len = 56
    msg = (b"NTLMSSP\x00" + struct.pack("<I", 2)
           + struct.pack("<HHI", len(target), len(target), header_len)
           + struct.pack("<I", flags) + challenge + bytes(8)
           + struct.pack("<HHI", len(info), len(info), header_len + len(target))
           + bytes([10, 0]) + struct.pack("<H", 19041) + bytes([0, 0, 0, 15]))
    return msg + target + info, challenge, flags


def _field(data, pos):
    length, _, offset = struct.unpack_from("<HHI", data, pos)
    if offset + length > len(data):
        raise ValueError("AUTHENTICATE field at %d+%d runs past the message" % (offset, length))
    return data[offset:offset + length]


def parse_authenticate(data):
    if len(data) < 64 or data[:8] != b"NTLMSSP\x00" or struct.unpack_from("<I", data, 8)[0] != 3:
        raise ValueError("not an NTLM AUTHENTICATE message")
    flags = struct.unpack_from("<I", data, 60)[0]
    unicode_ = bool(flags & NEGOTIATE_UNICODE)

    def text(raw):
        return raw.decode("utf-16-le", "replace") if unicode_ else raw.decode("latin-1")
    return {"lm": _field(data, 12), "nt": _field(data, 20), "domain": text(_field(data, 28)),
            "user": text(_field(data, 36)), "workstation": text(_field(data, 44)),
            "flags": flags}


def verify(auth, server_challenge, negotiated_flags, domain, user, password):
    """Returns (response kind, ok, reason).

    The response form follows the flags the server negotiated in its
    CHALLENGE (MS-NLMP 3.2.5.1.2), not the AUTHENTICATE's own flags: FreeTDS,
    for one, sends an NTLM2 session response without echoing the extended
    session security flag."""
    if auth["user"].upper() != user.upper():
        return "unknown", False, "user %r is not %r" % (auth["user"], user)
    if auth["domain"].upper() != domain.upper():
        return "unknown", False, "domain %r is not %r" % (auth["domain"], domain)
    nt, lm = auth["nt"], auth["lm"]
    key = nt_hash(password)
    if len(nt) > 24 or (len(nt) != 24 and negotiated_flags & TARGET_INFO):
        return _verify_v2(auth, server_challenge, key)
    if len(nt) != 24:
        return "unknown", False, "NT response of %d bytes" % len(nt)
    if negotiated_flags & EXTENDED_SESSION_SECURITY and len(lm) == 24:
        client_challenge = lm[:8]
        digest = hashlib.md5(server_challenge + client_challenge).digest()[:8]
        ok = hmac.compare_digest(desl(key, digest), nt)
        return "NTLM2 session", ok, "" if ok else "NTLM2 session response mismatch"
    ok = hmac.compare_digest(desl(key, server_challenge), nt)
    return "NTLMv1", ok, "" if ok else "NTLMv1 response mismatch"


def _verify_v2(auth, server_challenge, key):
    """MS-NLMP 3.3.2: the login stands when either the NTv2 or the LMv2
    response verifies. tedious, for one, states an NT response of 16 bytes
    (the proof alone) while its LMv2 response is sound."""
    nt, lm = auth["nt"], auth["lm"]
    v2_key = hmac.new(key, (auth["user"].upper() + auth["domain"]).encode("utf-16-le"), hashlib.md5).digest()
    nt_ok = len(nt) > 16 and hmac.compare_digest(
        hmac.new(v2_key, server_challenge + nt[16:], hashlib.md5).digest(), nt[:16])
    if nt_ok:
        return "NTLMv2", True, ""
    lm_ok = len(lm) == 24 and hmac.compare_digest(
        hmac.new(v2_key, server_challenge + lm[16:], hashlib.md5).digest(), lm[:16])
    if lm_ok:
        return "NTLMv2", True, "LMv2 verified; NT response of %d bytes did not" % len(nt)
    return "NTLMv2", False, "neither NTProofStr nor LMv2 response verifies"
