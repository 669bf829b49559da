#!/usr/bin/env python3
"""Faulty TLS peers on loopback for the Windows end-to-end check (scripts/windows.sh).

    tls_fault_peer.py UPSTREAM_PORT

Prints one line, "DRIBBLE GARBAGE HANGUP", the three ports it listens on, then serves until
killed:
  DRIBBLE  relays to 127.0.0.1:UPSTREAM_PORT (a TLS server), handing the server's bytes to the
           client in pieces of 1 to 600 bytes, so records and handshake messages arrive cut
           at every place;
  GARBAGE  answers the client's hello with a plain HTTP error (no TLS at all) and keeps the
           connection open until the client closes it;
  HANGUP   reads the client's hello and closes without a word.
"""
import random
import socket
import sys
import threading
import time


def listener():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    return s


def pump(src, dst, dribble):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            if not dribble:
                dst.sendall(data)
                continue
            at = 0
            while at < len(data):
                n = random.randint(1, 600)
                dst.sendall(data[at:at + n])
                at += n
                time.sleep(0.0005)
    except OSError:
        pass
    for s in (dst, src):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve_dribble(client, upstream_port):
    client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    server = socket.create_connection(("127.0.0.1", upstream_port))
    threading.Thread(target=pump, args=(client, server, False), daemon=True).start()
    pump(server, client, True)
    client.close()
    server.close()


def serve_garbage(client):
    client.recv(4096)
    client.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
    try:
        while client.recv(4096):
            pass
    except OSError:
        pass
    client.close()


def serve_hangup(client):
    client.recv(4096)
    client.close()


def accept_loop(sock, handler):
    while True:
        client, _ = sock.accept()
        threading.Thread(target=handler, args=(client,), daemon=True).start()


def main():
    upstream_port = int(sys.argv[1])
    dribble, garbage, hangup = listener(), listener(), listener()
    for sock, handler in ((dribble, lambda c: serve_dribble(c, upstream_port)),
                          (garbage, serve_garbage), (hangup, serve_hangup)):
        threading.Thread(target=accept_loop, args=(sock, handler), daemon=True).start()
    print(*(s.getsockname()[1] for s in (dribble, garbage, hangup)), flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
