#!/usr/bin/env python3
"""A TLS peer for the Windows system-TLS test (tests/net/tls/system_tls_win_test.cpp), started
by scripts/windows.sh before the tests.

    tls_sink_peer.py CERT KEY

Prints its port, then for each connection: completes the handshake, reads nothing for three
seconds (so the client's sends fill the sockets and block), then reads a 10-digit length and
that many bytes, answers with the SHA-1 of the bytes (40 upper-case hex digits) and ends the
session with close_notify. When the client answers with its own close_notify within 5 s, the
peer then sends "A" in clear on the bare connection, else "N", and closes.
"""
import hashlib
import socket
import ssl
import sys
import threading
import time


def read_exactly(tls, n):
    data = bytearray()
    while len(data) < n:
        chunk = tls.recv(min(65536, n - len(data)))
        if not chunk:
            raise OSError("closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return bytes(data)


def serve(client, context):
    try:
        tls = context.wrap_socket(client, server_side=True)
        tls.settimeout(20)
        time.sleep(3)
        length = int(read_exactly(tls, 10))
        digest = hashlib.sha1(read_exactly(tls, length)).hexdigest().upper()
        tls.sendall(digest.encode())
        tls.settimeout(5)
        try:
            bare = tls.unwrap()  # close_notify, then waits for the client's
            bare.sendall(b"A")
        except (OSError, ssl.SSLError):
            client.sendall(b"N")
    except (OSError, ssl.SSLError, ValueError) as e:
        print("sink: %s" % e, file=sys.stderr, flush=True)
    finally:
        client.close()


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)  # small: sends block
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, context), daemon=True).start()


if __name__ == "__main__":
    main()
