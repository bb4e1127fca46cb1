#!/usr/bin/python3
"""A small HTTP CONNECT proxy on loopback that demands NTLM and verifies it.

It answers a request without NTLM with 407 offering NTLM, a NEGOTIATE with a
real CHALLENGE, and an AUTHENTICATE by checking its NTLMv2 response against
the known password (NTOWFv2 and HMAC-MD5). Only a right answer opens the
tunnel to the requested loopback address; anything else gets 407 and a close.

Usage: ntlm_proxy.py --port P --user U --password W [--domain D] [--log FILE]
Each verified or refused AUTHENTICATE is written to the log as one line.
"""
import argparse
import base64
import hashlib
import hmac
import os
import socket
import struct
import sys
import threading

from impacket import ntlm

FLAGS = (0x00000001 | 0x00000004 | 0x00000200 | 0x00008000 | 0x00010000 |
         0x00080000 | 0x00800000 | 0x02000000 | 0x20000000 | 0x80000000)


def av_pair(av_id, value):
    return struct.pack('<HH', av_id, len(value)) + value


def build_challenge(domain, server_challenge):
    """A CHALLENGE with the Version field and payload offsets set by hand."""
    target_name = domain.encode('utf-16le')
    target_info = (av_pair(2, domain.encode('utf-16le')) +
                   av_pair(1, 'PROXY'.encode('utf-16le')) +
                   av_pair(0, b''))
    header_len = 56
    name_off = header_len
    info_off = name_off + len(target_name)
    msg = b'NTLMSSP\0' + struct.pack('<I', 2)
    msg += struct.pack('<HHI', len(target_name), len(target_name), name_off)
    msg += struct.pack('<I', FLAGS)
    msg += server_challenge
    msg += b'\0' * 8
    msg += struct.pack('<HHI', len(target_info), len(target_info), info_off)
    msg += bytes([10, 0]) + struct.pack('<H', 19041) + b'\0\0\0' + bytes([15])
    assert len(msg) == header_len
    return msg + target_name + target_info


def field(msg, offset):
    length, _, off = struct.unpack_from('<HHI', msg, offset)
    if off + length > len(msg):
        raise ValueError('field outside the message')
    return msg[off:off + length]


def verify(auth, server_challenge, user, password, domain):
    """Returns (ok, text) for an AUTHENTICATE message."""
    if len(auth) < 64 or auth[:8] != b'NTLMSSP\0' or struct.unpack_from('<I', auth, 8)[0] != 3:
        return False, 'not an AUTHENTICATE message'
    nt_response = field(auth, 20)
    got_domain = field(auth, 28).decode('utf-16le', 'replace')
    got_user = field(auth, 36).decode('utf-16le', 'replace')
    if len(nt_response) <= 24:
        return False, 'not an NTLMv2 response'
    if got_user.upper() != user.upper() or got_domain.upper() != domain.upper():
        return False, 'refused %s\\%s: unknown user' % (got_domain, got_user)
    nt_hash = ntlm.compute_nthash(password)
    ntowf = hmac.new(nt_hash, (got_user.upper() + got_domain).encode('utf-16le'),
                     hashlib.md5).digest()
    proof = hmac.new(ntowf, server_challenge + nt_response[16:], hashlib.md5).digest()
    if not hmac.compare_digest(proof, nt_response[:16]):
        return False, 'refused %s\\%s: wrong NTLMv2 response' % (got_domain, got_user)
    return True, 'verified %s\\%s' % (got_domain, got_user)


class Peer:
    def __init__(self, args):
        self.args = args
        self.log_lock = threading.Lock()

    def log(self, text):
        if not self.args.log:
            return
        with self.log_lock:
            with open(self.args.log, 'a') as f:
                f.write(text + '\n')

    def read_request(self, conn, pending):
        while b'\r\n\r\n' not in pending:
            chunk = conn.recv(4096)
            if not chunk:
                return None, b''
            pending += chunk
            if len(pending) > 16384:
                return None, b''
        head, rest = pending.split(b'\r\n\r\n', 1)
        return head.decode('latin-1'), rest

    def send_407(self, conn, offer, close):
        conn.sendall(('HTTP/1.1 407 Proxy Authentication Required\r\n'
                      'Proxy-Authenticate: %s\r\n'
                      'Content-Length: 0\r\n'
                      'Proxy-Connection: %s\r\n\r\n' %
                      (offer, 'close' if close else 'keep-alive')).encode())

    def handle(self, conn):
        pending = b''
        server_challenge = os.urandom(8)
        try:
            while True:
                head, pending = self.read_request(conn, pending)
                if head is None:
                    return
                lines = head.split('\r\n')
                parts = lines[0].split(' ')
                if len(parts) != 3 or parts[0] != 'CONNECT':
                    conn.sendall(b'HTTP/1.1 405 Method Not Allowed\r\n\r\n')
                    return
                token = None
                for line in lines[1:]:
                    name, _, value = line.partition(':')
                    if name.strip().lower() == 'proxy-authorization':
                        scheme, _, data = value.strip().partition(' ')
                        if scheme == 'NTLM':
                            token = base64.b64decode(data)
                if token is None:
                    self.send_407(conn, 'NTLM', True)
                    return
                kind = struct.unpack_from('<I', token, 8)[0] if len(token) >= 12 else 0
                if kind == 1:
                    challenge = build_challenge(self.args.domain, server_challenge)
                    self.send_407(conn, 'NTLM ' + base64.b64encode(challenge).decode(), False)
                    continue
                ok, text = verify(token, server_challenge, self.args.user,
                                  self.args.password, self.args.domain)
                self.log('%s %s' % (text, parts[1]))
                if not ok:
                    self.send_407(conn, 'NTLM', True)
                    return
                host, _, port = parts[1].rpartition(':')
                if not host.startswith('127.'):
                    conn.sendall(b'HTTP/1.1 403 Forbidden\r\n\r\n')
                    return
                try:
                    upstream = socket.create_connection((host, int(port)), timeout=5)
                except OSError:
                    conn.sendall(b'HTTP/1.1 502 Bad Gateway\r\n\r\n')
                    return
                upstream.settimeout(None)
                conn.sendall(b'HTTP/1.1 200 Connection established\r\n\r\n')
                if pending:
                    upstream.sendall(pending)
                self.relay(conn, upstream)
                return
        except (OSError, ValueError, struct.error):
            return
        finally:
            conn.close()

    @staticmethod
    def relay(a, b):
        def pump(src, dst):
            try:
                while True:
                    data = src.recv(65536)
                    if not data:
                        break
                    dst.sendall(data)
            except OSError:
                pass
            try:
                dst.shutdown(socket.SHUT_WR)
            except OSError:
                pass
        t = threading.Thread(target=pump, args=(b, a), daemon=True)
        t.start()
        pump(a, b)
        t.join()
        b.close()

    def serve(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(('127.0.0.1', self.args.port))
        listener.listen(16)
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=self.handle, args=(conn,), daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description='NTLM-verifying CONNECT proxy on loopback')
    parser.add_argument('--port', type=int, required=True)
    parser.add_argument('--user', required=True)
    parser.add_argument('--password', required=True)
    parser.add_argument('--domain', default='')
    parser.add_argument('--log', default='')
    Peer(parser.parse_args()).serve()


if __name__ == '__main__':
    sys.exit(main())
