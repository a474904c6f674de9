"""A test certificate authority made at start, and the server certificates
the TLS checks need, each picked by name:

    ca_signed       issued by the test CA for localhost, 127.0.0.1 and ::1
    localhost_only  issued by the test CA for the name localhost alone
    wrong_name      issued by the test CA for wrong-name.test
    expired         issued by the test CA for localhost, 127.0.0.1 and ::1,
                    valid until yesterday
    self_signed     for localhost, 127.0.0.1 and ::1, issued by itself

Keys are EC P-256 (made in milliseconds) and live in memory; the ssl module
loads them from a private temporary directory that is emptied at once.
"""
import datetime
import ipaddress
import os
import ssl
import tempfile

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

KINDS = ("ca_signed", "localhost_only", "wrong_name", "expired", "self_signed")
LOOPBACK = ("localhost", "127.0.0.1", "::1")
STRICT_ALPN = "tds/8.0"


def _name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def _alt_names(names):
    out = []
    for n in names:
        try:
            out.append(x509.IPAddress(ipaddress.ip_address(n)))
        except ValueError:
            out.append(x509.DNSName(n))
    return x509.SubjectAlternativeName(out)


def _pem_key(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


class TestCA:
    def __init__(self):
        now = datetime.datetime.now(datetime.timezone.utc)
        self.key = ec.generate_private_key(ec.SECP256R1())
        self.name = _name("tdsjson test CA")
        self.cert = (x509.CertificateBuilder()
                     .subject_name(self.name).issuer_name(self.name)
                     .public_key(self.key.public_key())
                     .serial_number(x509.random_serial_number())
                     .not_valid_before(now - datetime.timedelta(days=1))
                     .not_valid_after(now + datetime.timedelta(days=30))
                     .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
                     .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False),
                                    critical=True)
                     .sign(self.key, hashes.SHA256()))
        self._contexts = {}

    def ca_pem(self):
        return self.cert.public_bytes(serialization.Encoding.PEM)

    def write_ca(self, path):
        with open(path, "wb") as f:
            f.write(self.ca_pem())

    def issue(self, kind):
        """(certificate, key) of the named kind."""
        if kind not in KINDS:
            raise ValueError("certificate must be one of %s, not %r" % (", ".join(KINDS), kind))
        now = datetime.datetime.now(datetime.timezone.utc)
        names = {"localhost_only": ("localhost",), "wrong_name": ("wrong-name.test",)}.get(kind, LOOPBACK)
        start, end = now - datetime.timedelta(days=1), now + datetime.timedelta(days=30)
        if kind == "expired":
            start, end = now - datetime.timedelta(days=30), now - datetime.timedelta(days=1)
        key = ec.generate_private_key(ec.SECP256R1())
        subject = _name(names[0])
        issuer, signer = (subject, key) if kind == "self_signed" else (self.name, self.key)
        cert = (x509.CertificateBuilder()
                .subject_name(subject).issuer_name(issuer)
                .public_key(key.public_key())
                .serial_number(x509.random_serial_number())
                .not_valid_before(start).not_valid_after(end)
                .add_extension(_alt_names(names), critical=False)
                .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
                .sign(signer, hashes.SHA256()))
        return cert, key

    def context(self, kind, strict=False):
        """A server context presenting the named certificate. TDS 7.x
        contexts speak TLS 1.2 alone (the handshake travels in PRELOGIN);
        strict ones TLS 1.2 or 1.3 with ALPN tds/8.0."""
        if (kind, strict) not in self._contexts:
            cert, key = self.issue(kind)
            self._contexts[(kind, strict)] = server_context(
                cert.public_bytes(serialization.Encoding.PEM), _pem_key(key), strict)
        return self._contexts[(kind, strict)]


def server_context(cert_pem, key_pem, strict=False):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    with tempfile.TemporaryDirectory(prefix="tdsserver-tls-") as workdir:
        cert, key = os.path.join(workdir, "cert.pem"), os.path.join(workdir, "key.pem")
        with open(os.open(key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as f:
            f.write(key_pem)
        with open(cert, "wb") as f:
            f.write(cert_pem)
        ctx.load_cert_chain(cert, key)
    configure(ctx, strict)
    return ctx


def configure(ctx, strict):
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    if strict:
        ctx.set_alpn_protocols([STRICT_ALPN])
    else:
        # TDS 7.x servers speak TLS 1.2 at most: with TLS 1.3 the server's
        # last handshake flight would end after the client already left the
        # PRELOGIN wrapping, which is not how SQL Server behaves.
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    ctx.set_ciphers("DEFAULT:@SECLEVEL=1")
    # The session keys, for a capture to be decrypted (Wireshark's
    # tls.keylog_file); only when whoever started the server asks for it.
    if os.environ.get("SSLKEYLOGFILE"):
        ctx.keylog_filename = os.environ["SSLKEYLOGFILE"]
