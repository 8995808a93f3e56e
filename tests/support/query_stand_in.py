"""A stand-in for a query socket of the runtime root's run/ folder (the notification
server's run/ns.query, the transfer agent's run/mta.query): a Unix stream socket that
reads one request line per connection, records it with the asking process's pid,
answers ANSWER(line, pid) and closes the connection, as those servers do."""
import os
import socket
import struct
import threading

REQUEST_LIMIT = 4096  # bytes of one request line; a longer one is answered as it stands
READ_TIMEOUT = 5      # seconds for a client to send its line


class QueryStandIn:
    """Serves PATH on a thread of its own until close(). ANSWER(line, pid) gives the
    answer's text (with its newline); LINES holds (line without its newline, pid) of
    every request in the order they came."""

    def __init__(self, path, answer, backlog=16):
        self.path, self.answer, self.lines = path, answer, []
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(backlog)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return  # closed
            with conn:
                pid = struct.unpack("3i", conn.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                                          struct.calcsize("3i")))[0]
                data = b""
                conn.settimeout(READ_TIMEOUT)
                try:
                    while not data.endswith(b"\n") and len(data) < REQUEST_LIMIT:
                        chunk = conn.recv(256)
                        if not chunk:
                            break
                        data += chunk
                except OSError:
                    continue
                line = data.decode(errors="replace").rstrip("\n")
                self.lines.append((line, pid))
                try:
                    conn.sendall(self.answer(line, pid).encode())
                except OSError:
                    pass  # the asking process is gone

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)  # wakes the accept
        except OSError:
            pass
        self.sock.close()
        self.thread.join(10)
        os.unlink(self.path)
