#!/bin/sh
# The conformance tests over HTTPS and WSS: a throwaway CA and a certificate for 127.0.0.1, made
# with the openssl command, the service started with them, node trusting the CA.
set -eu
command -v openssl >/dev/null || { echo "FAIL: the openssl command is needed (scripts/setup installs it)"; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/tolvan-conformance-tls.XXXXXX")
trap 'rm -rf "$dir"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Tolvan test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$dir/ext"
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
  -days 2 -extfile "$dir/ext" -out "$dir/server.pem" 2>/dev/null
chmod 600 "$dir/server.key"
NODE_EXTRA_CA_CERTS="$dir/ca.pem" TOLVAN_TEST_TLS_CERT="$dir/server.pem" TOLVAN_TEST_TLS_KEY="$dir/server.key" \
  "$@"
