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
#                                client must refuse
#   https_fixture.sh stop DIR    ends the server
set -euo pipefail
action=$1
dir=$2
installer=${3:-}

if [ "$action" = stop ]; then
  [ -f "$dir/pid" ] && kill "$(cat "$dir/pid")" 2>/dev/null || true
  rm -f "$dir/pid" "$dir/port"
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
import http.server, os, ssl, sys, time
os.chdir(sys.argv[1])
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        if self.path != "/trickle":
            return super().do_GET()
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
for _ in $(seq 100); do
  [ -f port ] && break
  sleep 0.1
done
[ -f port ] || { echo "the HTTPS server did not start" >&2; exit 1; }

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
