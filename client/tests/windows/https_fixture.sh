#!/usr/bin/env bash
# An HTTPS server on 127.0.0.1 for the Windows suites' HTTPS client tests,
# run on the build machine (wine has no TLS server to offer): a certificate
# authority of its own, made afresh, and a server certificate for 127.0.0.1
# that it signed.
#   https_fixture.sh start DIR INSTALLER
#                                makes DIR/ca.der and DIR/www/, starts the
#                                server and writes its port to DIR/port
#                                (/trickle announces 100,000 bytes and sends
#                                one every half second until the client
#                                goes); the
#                                server offers version 9.9.9 of
#                                "dpz-attendance" for windows-x86_64, signed
#                                with a minisign key made afresh (Base64 of
#                                its public-key file in DIR/pubkey.b64): in
#                                latest.json a package of text, in
#                                installer.json the program INSTALLER, and in
#                                the other installer-*.json ones that the
#                                client must refuse; and starts two
#                                proxies (their ports in
#                                DIR/asking-proxy-port and
#                                DIR/open-proxy-port): one that asks for
#                                Basic credentials (407) and, given the
#                                right ones, tunnels to the server, and one
#                                that tunnels every request; each request
#                                they get is a line of DIR/proxy.log
#   https_fixture.sh stop DIR    ends the server and the proxy
set -euo pipefail
action=$1
dir=$2
installer=${3:-}

if [ "$action" = stop ]; then
  for pid_file in "$dir/pid" "$dir/proxy-pid"; do
    [ -f "$pid_file" ] && kill "$(cat "$pid_file")" 2>/dev/null || true
  done
  rm -f "$dir/pid" "$dir/port" "$dir/proxy-pid" "$dir"/*-proxy-port
  exit 0
fi

rm -rf "$dir" && mkdir -p "$dir/www"
cd "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem \
  -days 2 -subj "/CN=DPZ Attendance test authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null
openssl x509 -in ca.pem -outform der -out ca.der
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr \
  -subj "/CN=localhost" 2>/dev/null
printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "extendedKeyUsage=serverAuth" \
  "basicConstraints=critical,CA:FALSE" >server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile server.ext -out server.pem 2>/dev/null

printf 'hello over https\n' >www/hello.txt
head -c 200000 /dev/zero | tr '\0' 'x' >www/large.txt

cat >server.py <<'PY'
import base64, http.server, os, ssl, sys, time, urllib.parse
os.chdir(sys.argv[1])
expected = "Basic " + base64.b64encode(b"dpz-proxy:p@ss:word/1").decode()
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
    # /trickle announces 100,000 bytes and sends one every 0.5 s.
    # /behind-the-proxy.txt is answered as the asking proxy answers (407,
    # Basic) until the request carries its credentials; each request for it
    # is a line of proxy.log, "server GET PATH" and its Proxy-Authorization.
    def do_GET(self):
        # (Wine's WinHTTP sends the whole URL through a tunnel too.)
        path = urllib.parse.urlsplit(self.path).path
        if path == "/trickle":
            return self.trickle()
        if path != "/behind-the-proxy.txt":
            return super().do_GET()
        authorization = self.headers.get("Proxy-Authorization", "-")
        with open("proxy.log", "a") as log:
            log.write(f"server GET {self.path} {authorization}\n")
        if authorization != expected:
            self.send_response(407)
            self.send_header("Proxy-Authenticate", 'Basic realm="DPZ test proxy"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = b"behind the proxy\n"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def trickle(self):
        self.send_response(200)
        self.send_header("Content-Length", "100000")
        self.end_headers()
        try:
            while True:
                time.sleep(0.5)
                self.wfile.write(b"x")
                self.wfile.flush()
        except OSError:
            pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), lambda *a: Quiet(*a, directory="www"))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain("server.pem", "server.key")
server.socket = context.wrap_socket(server.socket, server_side=True)
with open("port.tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename("port.tmp", "port")
server.serve_forever()
PY
nohup python3 server.py "$dir" </dev/null >/dev/null 2>&1 &
echo $! >pid

# Two proxies, in one program. The asking one answers a CONNECT without the
# user "dpz-proxy" and the password "p@ss:word/1" as Basic credentials with
# 407, offering Basic, on a connection kept open for the next request, and
# tunnels one with them to the HTTPS server; the open one tunnels every
# CONNECT. Each request is a line of proxy.log: the proxy ("asking",
# "open"), "METHOD TARGET" and its Proxy-Authorization header, or "-" for
# none; what is not a request is logged as "not a request" and ends the
# connection, as a proxy would end it.
cat >proxy.py <<'PY'
import base64, os, re, socket, socketserver, sys, threading
os.chdir(sys.argv[1])
expected = "Basic " + base64.b64encode(b"dpz-proxy:p@ss:word/1").decode()

def note(line):
    with open("proxy.log", "a") as log:
        log.write(line + "\n")

def relay(source, target):
    try:
        while data := source.recv(65536):
            target.sendall(data)
    except OSError:
        pass
    finally:
        for end in (source, target):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

class Proxy(socketserver.StreamRequestHandler):
    def handle(self):
        name = self.server.name
        while True:
            line = self.rfile.readline(1024).decode("latin-1").strip()
            if not re.fullmatch(r"[A-Z]+ \S+ HTTP/1\.[01]", line):
                if line:
                    note(f"{name} not a request")
                return
            headers = {}
            while (header := self.rfile.readline(8192).decode("latin-1").strip()):
                key, _, value = header.partition(":")
                headers[key.strip().lower()] = value.strip()
            method, target = line.split()[:2]
            authorization = headers.get("proxy-authorization", "-")
            note(f"{name} {method} {target} {authorization}")
            host, _, port = target.rpartition(":")
            if method != "CONNECT" or host not in ("localhost", "127.0.0.1"):
                self.wfile.write(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            if name == "asking" and authorization != expected:
                self.wfile.write(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                 b"Proxy-Authenticate: Basic realm=\"DPZ test proxy\"\r\n"
                                 b"Content-Length: 0\r\n\r\n")
                continue
            upstream = socket.create_connection(("127.0.0.1", int(port)))
            self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
            self.wfile.flush()
            back = threading.Thread(target=relay, args=(upstream, self.connection))
            back.start()
            relay(self.connection, upstream)
            back.join()
            return

class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True

for name in ("asking", "open"):
    server = Server(("127.0.0.1", 0), Proxy)
    server.name = name
    with open(f"{name}-proxy-port.tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(f"{name}-proxy-port.tmp", f"{name}-proxy-port")
    threading.Thread(target=server.serve_forever).start()
PY
nohup python3 proxy.py "$dir" </dev/null >/dev/null 2>&1 &
echo $! >proxy-pid
for _ in $(seq 100); do
  [ -f port ] && [ -f open-proxy-port ] && break
  sleep 0.1
done
[ -f port ] || { echo "the HTTPS server did not start" >&2; exit 1; }
[ -f open-proxy-port ] || { echo "the proxies did not start" >&2; exit 1; }

# An update for the client: a package, its signature, and a manifest that
# names them; a package that does not match the signature beside it.
minisign -G -p update.pub -s update.key -W -f >/dev/null
minisign -G -p other.pub -s other.key -W -f >/dev/null
windows_comment="dpz-attendance 9.9.9 windows-x86_64"
sign() { # KEY FILE SIGNATURE COMMENT
  minisign -S -s "$1" -m "$2" -x "$3" -t "$4" >/dev/null
}
url="https://localhost:$(cat port)"
manifest() { # NAME PACKAGE SIGNATURE
  cat >"www/$1.tmp" <<JSON
{"version": "9.9.9", "notes": "Test release", "pub_date": "2026-01-01T00:00:00Z",
 "platforms": {"windows-x86_64": {"url": "$url/$2", "signature": "$(base64 -w0 "$3")"}}}
JSON
  mv "www/$1.tmp" "www/$1"
}
printf 'an installer of version 9.9.9\n' >www/setup.exe
printf 'an installer of version 6.6.6\n' >www/tampered.exe
sign update.key www/setup.exe setup.minisig "$windows_comment"
base64 -w0 update.pub >pubkey.b64
manifest latest.json setup.exe setup.minisig

# The same with a program as the installer: signed as a release must be; a
# copy with one byte more under the same signature; signed with another key;
# signed as the Linux release of that version.
if [ -n "$installer" ]; then
  cp "$installer" www/installer.exe
  { cat "$installer"; printf 'x'; } >www/installer-tampered.exe
  sign update.key www/installer.exe installer.minisig "$windows_comment"
  sign other.key www/installer.exe other-key.minisig "$windows_comment"
  sign update.key www/installer.exe linux.minisig "dpz-attendance 9.9.9 linux-x86_64"
  manifest installer.json installer.exe installer.minisig
  manifest installer-tampered.json installer-tampered.exe installer.minisig
  manifest installer-other-key.json installer.exe other-key.minisig
  manifest installer-for-linux.json installer.exe linux.minisig
fi
