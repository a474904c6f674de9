"""A throw-away self-signed certificate, made at start-up with the openssl CLI."""
import os
import ssl
import subprocess
import tempfile

from .certs import configure


def make_context(strict=False):
    workdir = tempfile.mkdtemp(prefix="tdsserver-tls-")
    key = os.path.join(workdir, "key.pem")
    cert = os.path.join(workdir, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    configure(ctx, strict)
    for path in (key, cert):
        os.unlink(path)
    os.rmdir(workdir)
    return ctx
