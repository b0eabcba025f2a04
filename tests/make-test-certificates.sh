#!/usr/bin/env bash
# Makes, in OUTDIR, a certificate authority of its own and the certificates the TLS tests need.
# They are made at test time and never checked in: their keys protect nothing but a test.
#
#   ca.pem                   the authority the tests trust ("Talvenor Test CA")
#   server.pem, server.key   for orders.example.net, localhost and 127.0.0.1, signed by ca.pem
#   renewed.pem, renewed.key the same names with a new key, as a renewal brings
#   chain.pem, chain.key     the same names, signed by an intermediate authority that chain.pem
#                            carries behind the server's certificate, as a firm's authority often does
#   expired.pem, expired.key the same names, valid only in 2020
#   wrong-host.pem, .key     signed by ca.pem, but for wrong.example.net alone
#   untrusted.pem, .key      the same names as server.pem, signed by other-ca.pem
#   other-ca.pem             an authority the tests do not trust
#   encrypted.key            server.key protected by the passphrase "test"
#
# Keys are EC P-256, unencrypted, readable by their owner alone. Every file is made again on each
# run, so OUTDIR may hold an earlier run's files.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
cd "$out"
umask 077

names=DNS:orders.example.net,DNS:localhost,IP:127.0.0.1

new_key() {
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null
}

# new_authority NAME "COMMON NAME": a self-signed authority NAME.pem with its key NAME.key.
new_authority() {
  new_key "$1.key"
  openssl req -x509 -new -key "$1.key" -out "$1.pem" -days 3650 -subj "/O=Talvenor tests/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

# openssl ca signs with any start and end date, which an expired certificate needs; it keeps its
# records in a folder of each authority's own.
sign() {
  local authority=$1 request=$2 certificate=$3 extensions=$4 start=$5 end=$6
  local records=records-$authority
  mkdir -p "$records"
  [[ -f $records/index.txt ]] || : >"$records/index.txt"
  cat >"$records/ca.cnf" <<EOF
[ca]
default_ca = authority
[authority]
database = $records/index.txt
new_certs_dir = $records
certificate = $authority.pem
private_key = $authority.key
serial = $records/serial
rand_serial = yes
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
[anything]
organizationName = optional
commonName = supplied
[server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = \$ENV::TALVENOR_CERT_NAMES
[intermediate]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
EOF
  openssl ca -batch -notext -config "$records/ca.cnf" -extensions "$extensions" -in "$request" -out "$certificate" \
    -startdate "$start" -enddate "$end" 2>/dev/null
}

# An hour back, so that a clock a little behind still takes the certificates as valid.
now=$(date -u -d '-1 hour' +%Y%m%d%H%M%SZ)
in_a_year=$(date -u -d '+1 year' +%Y%m%d%H%M%SZ)

# server NAME AUTHORITY SUBJECT_ALT_NAMES START END: NAME.key and NAME.pem signed by AUTHORITY.
server() {
  local name=$1 authority=$2 first_name=${3%%,*}
  new_key "$name.key"
  openssl req -new -key "$name.key" -out "$name.csr" -subj "/O=Talvenor tests/CN=${first_name#*:}" 2>/dev/null
  TALVENOR_CERT_NAMES=$3 sign "$authority" "$name.csr" "$name.pem" server "$4" "$5"
  rm "$name.csr"
}

new_authority ca "Talvenor Test CA"
new_authority other-ca "Another Test CA"

server server ca "$names" "$now" "$in_a_year"
server renewed ca "$names" "$now" "$in_a_year"
server expired ca "$names" 20200101000000Z 20201231000000Z
server wrong-host ca DNS:wrong.example.net "$now" "$in_a_year"
server untrusted other-ca "$names" "$now" "$in_a_year"

new_key intermediate.key
openssl req -new -key intermediate.key -out intermediate.csr -subj "/O=Talvenor tests/CN=Talvenor Test Issuing CA" \
  2>/dev/null
TALVENOR_CERT_NAMES=$names sign ca intermediate.csr intermediate.pem intermediate "$now" "$in_a_year"
rm intermediate.csr
server chain-leaf intermediate "$names" "$now" "$in_a_year"
cat chain-leaf.pem intermediate.pem >chain.pem
mv chain-leaf.key chain.key
rm chain-leaf.pem

openssl pkey -in server.key -aes256 -passout pass:test -out encrypted.key

# Certificates are public; only the keys stay private.
chmod 644 ./*.pem
