#!/usr/bin/env bash
# An HTTPS server on 127.0.0.1 for the Windows suites' HTTPS client tests,
# run on the build machine (wine has no TLS server to offer): a certificate
# authority of its own, made afresh, and a server certificate for 127.0.0.1
# that it signed.
#   https_fixture.sh start DIR   makes DIR/ca.der and DIR/www/, starts the
#                                server and writes its port to DIR/port; the
#                                server offers version 9.9.9 of
#                                "dpz-attendance" for windows-x86_64, signed
#                                with a minisign key made afresh (Base64 of
#                                its public-key file in DIR/pubkey.b64)
#   https_fixture.sh stop DIR    ends the server
set -euo pipefail
action=$1
dir=$2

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
import http.server, os, ssl, sys
os.chdir(sys.argv[1])
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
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
printf 'an installer of version 9.9.9\n' >www/setup.exe
printf 'an installer of version 6.6.6\n' >www/tampered.exe
minisign -S -s update.key -m www/setup.exe -x setup.minisig \
  -t "dpz-attendance 9.9.9 windows-x86_64" >/dev/null
base64 -w0 update.pub >pubkey.b64
url="https://localhost:$(cat port)"
cat >www/latest.json.tmp <<JSON
{"version": "9.9.9", "notes": "Test release", "pub_date": "2026-01-01T00:00:00Z",
 "platforms": {"windows-x86_64": {"url": "$url/setup.exe", "signature": "$(base64 -w0 setup.minisig)"}}}
JSON
mv www/latest.json.tmp www/latest.json
