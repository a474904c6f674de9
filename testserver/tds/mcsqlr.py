"""SQL Server Browser (MC-SQLR): answers CLNT_UCAST_EX (0x03) and
CLNT_UCAST_INST (0x04) with SVR_RESP (0x05) on UDP."""
import socket
import struct
import threading


def svr_resp(instances, server_name="TDSTEST"):
    text = ""
    for inst in instances:
        text += "ServerName;%s;InstanceName;%s;IsClustered;No;Version;16.0.1000.6;" % (
            server_name, inst["name"])
        if inst.get("tcp") is not None:
            text += "tcp;%s;" % inst["tcp"]
        text += ";"
    body = text.encode("ascii")
    return b"\x05" + struct.pack("<H", len(body)) + body


class Browser:
    def __init__(self, host, port, config, resolve_port, log):
        self.config = config
        self.resolve_port = resolve_port
        self.log = log
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, port))
        self.sock.settimeout(0.5)
        self.port = self.sock.getsockname()[1]
        self.stopping = False
        threading.Thread(target=self.serve, daemon=True).start()

    def reply(self, request):
        if "reply_hex" in self.config:
            return bytes.fromhex(self.config["reply_hex"])
        wanted = None
        if request[0] == 4:  # CLNT_UCAST_INST names one instance, NUL-terminated
            wanted = request[1:].split(b"\x00")[0].decode("latin-1").upper()
        instances = []
        for inst in self.config.get("instances", []):
            if wanted is not None and inst["name"].upper() != wanted:
                continue
            inst = dict(inst)
            if isinstance(inst.get("tcp"), str) and inst["tcp"].startswith("listener:"):
                inst["tcp"] = self.resolve_port(inst["tcp"][len("listener:"):])
            instances.append(inst)
        return svr_resp(instances)

    def serve(self):
        while not self.stopping:
            try:
                data, peer = self.sock.recvfrom(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            self.log.write(None, "mcsqlr_request", peer="%s:%d" % peer[:2], data=data)
            if self.config.get("silent") or not data or data[0] not in (2, 3, 4):
                continue
            try:
                self.sock.sendto(self.reply(data), peer)
            except OSError:
                pass

    def close(self):
        self.stopping = True
        self.sock.close()
