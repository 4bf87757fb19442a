#!/usr/bin/python3
"""A scripted server for the client's tests.

The client starts it as its server (a :fork: root with ZUB_SERVER naming
this file, or a remote shell that runs it), or it listens on 127.0.0.1 for
the password-server methods (--listen PORTFILE). It records every byte the
client sends and answers from a fixture.

Environment:
  FAKE_SERVER_SCRIPT  the fixture; for the Nth connection (from 1) the file
                      FAKE_SERVER_SCRIPT.N is used instead when it exists
  FAKE_SERVER_LOG     every byte of the requests read is appended here
                      (decompressed after a Gzip-stream request);
                      FAKE_SERVER_LOG.count counts the connections

Fixture lines:
  # ...               a comment
  > WORD              read requests until one whose first word is WORD
                      (the bodies of Modified, Directory and Notify are read
                      with their request line)
  !valid-requests [-NAME ...]
                      "Valid-requests" with every request but the NAMEs,
                      then "ok"
  !raw LITERAL        the bytes of a Python bytes literal, as they are
  !gzip LITERAL       "z" and the size of a gzip member of those bytes, a
                      newline, then the member
  !close              end the connection now
  !sleep SECONDS      wait
  anything else       sent as it stands, with a newline
After the fixture, requests are read and recorded until the client closes.
No request for 20 seconds also ends the connection, so a test that waits
for an answer the fixture does not give fails instead of hanging.
"""

import ast
import gzip
import os
import select
import socket
import sys
import time
import zlib

REQUESTS = (
    "Root Valid-responses valid-requests Repository Directory Max-dotdot "
    "Static-directory Sticky Entry Kopt Checkin-time Modified Is-modified "
    "Empty-conflicts UseUnchanged Unchanged Notify Questionable Argument "
    "Argumentx Global_option Gzip-stream wrapper-sendme-rcsOptions Set "
    "Gssapi-authenticate expand-modules ci co update diff log rlog add remove "
    "update-patches gzip-file-contents status rdiff tag rtag import admin "
    "export history release watch-on watch-off watch-add watch-remove "
    "watchers editors init annotate rannotate noop version"
).split()

IDLE_SECONDS = 20


class Closed(Exception):
    pass


class Peer:
    def __init__(self, rfd, wfd, log):
        self.rfd, self.wfd, self.log = rfd, wfd, log
        self.pending = b""
        self.inflate = None
        self.deflate = None

    def _fill(self):
        ready, _, _ = select.select([self.rfd], [], [], IDLE_SECONDS)
        if not ready:
            raise Closed()
        data = os.read(self.rfd, 65536)
        if not data:
            raise Closed()
        if self.inflate is not None:
            data = self.inflate.decompress(data)
        self.pending += data

    def _record(self, data):
        self.log.write(data)
        self.log.flush()

    def line(self):
        while b"\n" not in self.pending:
            self._fill()
        line, self.pending = self.pending.split(b"\n", 1)
        self._record(line + b"\n")
        return line

    def bytes(self, n):
        while len(self.pending) < n:
            self._fill()
        data, self.pending = self.pending[:n], self.pending[n:]
        self._record(data)
        return data

    def send(self, data):
        if self.deflate is not None:
            data = self.deflate.compress(data) + self.deflate.flush(zlib.Z_SYNC_FLUSH)
        while data:
            try:
                n = os.write(self.wfd, data)
            except BrokenPipeError:
                raise Closed()
            data = data[n:]

    def request(self):
        """Reads one request with its body; returns its first word."""
        line = self.line()
        word = line.split(b" ", 1)[0].decode("latin-1")
        if word == "Modified":
            self.line()  # mode
            size = self.line()
            if size.startswith(b"z"):
                size = size[1:]
            self.bytes(int(size))
        elif word in ("Directory", "Notify"):
            self.line()
        elif word == "Gzip-stream":
            # Everything after this request's newline is compressed.
            rest, self.pending = self.pending, b""
            self.inflate = zlib.decompressobj()
            self.deflate = zlib.compressobj()
            self.pending = self.inflate.decompress(rest)
        return word


def literal(text):
    value = ast.literal_eval(text.strip())
    if isinstance(value, str):
        value = value.encode("latin-1")
    return value


def run(peer, script):
    try:
        for raw in script:
            line = raw.rstrip("\n")
            if line.startswith("#"):
                continue
            if line.startswith("> "):
                want = line[2:].strip()
                while peer.request() != want:
                    pass
            elif line.startswith("!valid-requests"):
                drop = {w[1:] for w in line.split()[1:] if w.startswith("-")}
                names = [r for r in REQUESTS if r not in drop]
                peer.send(("Valid-requests " + " ".join(names) + "\nok\n").encode())
            elif line.startswith("!raw "):
                peer.send(literal(line[5:]))
            elif line.startswith("!gzip "):
                member = gzip.compress(literal(line[6:]))
                peer.send(b"z%d\n" % len(member) + member)
            elif line == "!close":
                return
            elif line.startswith("!sleep "):
                time.sleep(float(line[7:]))
            else:
                peer.send(line.encode("latin-1") + b"\n")
        while True:
            peer.request()
    except Closed:
        pass


def connection_number(log_path):
    count_path = log_path + ".count"
    try:
        with open(count_path) as f:
            n = int(f.read() or "0") + 1
    except FileNotFoundError:
        n = 1
    with open(count_path, "w") as f:
        f.write(str(n))
    return n


def script_for(n):
    path = os.environ["FAKE_SERVER_SCRIPT"]
    if os.path.exists("%s.%d" % (path, n)):
        path = "%s.%d" % (path, n)
    with open(path, encoding="latin-1") as f:
        return f.readlines()


def serve(rfd, wfd):
    log_path = os.environ["FAKE_SERVER_LOG"]
    n = connection_number(log_path)
    with open(log_path, "ab") as log:
        run(Peer(rfd, wfd, log), script_for(n))


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "--listen":
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("127.0.0.1", 0))
        sock.listen(4)
        tmp = sys.argv[2] + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(sock.getsockname()[1]))
        os.rename(tmp, sys.argv[2])
        sock.settimeout(IDLE_SECONDS)
        while True:
            try:
                conn, _ = sock.accept()
            except socket.timeout:
                return
            with conn:
                serve(conn.fileno(), conn.fileno())
    serve(0, 1)


if __name__ == "__main__":
    main()
