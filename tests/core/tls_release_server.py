#!/usr/bin/env python3
"""Serves one HTTPS request on loopback with the given certificate, then exits.

Usage: tls_release_server.py CERT KEY BODY
Prints the port it listens on, then "served" or "handshake failed: ..." for the one connection.
"""
import socket
import ssl
import sys


def main():
    cert, key, body = sys.argv[1], sys.argv[2], sys.argv[3].encode()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    with socket.create_server(("127.0.0.1", 0)) as server:
        server.settimeout(30)
        print(server.getsockname()[1], flush=True)
        try:
            connection, _ = server.accept()
        except socket.timeout:
            print("no connection", flush=True)
            return
        connection.settimeout(15)
        try:
            with context.wrap_socket(connection, server_side=True) as tls:
                tls.recv(65536)
                head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                head += "Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body)
                tls.sendall(head.encode() + body)
                print("served", flush=True)
        except (ssl.SSLError, OSError) as error:
            print("handshake failed:", error, flush=True)


if __name__ == "__main__":
    main()
