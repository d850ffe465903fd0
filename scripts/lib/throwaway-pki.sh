# Sourced by the demo, the screenshots and the soak: a throw-away CA, a master
# certificate that names the master's address (the station checks it) and a
# system password, made fresh in a folder for one run and never kept.
#
# make_throwaway_pki DIR ADDRESS DAYS ORGANISATION CA_NAME MASTER_NAME
#   DIR/ca.pem, DIR/ca.key           the CA, common name CA_NAME
#   DIR/master.pem, DIR/master.key   the master's certificate, MASTER_NAME, IP:ADDRESS
#   DIR/password                     a random system password, mode 600
# The keys and the password are never readable by others, not even before
# their chmod: the function runs in a subshell of umask 077.
make_throwaway_pki() (
  umask 077
  local dir=$1 address=$2 days=$3 org=$4 ca_name=$5 master_name=$6
  mkdir -p "$dir"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days "$days" \
    -subj "/C=CN/O=$org/CN=$ca_name" -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -subj "/C=CN/O=$org/CN=$master_name" -keyout "$dir/master.key" -out "$dir/master.csr" 2>/dev/null
  printf 'subjectAltName=IP:%s\n' "$address" >"$dir/master.ext"
  openssl x509 -req -in "$dir/master.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
    -days "$days" -extfile "$dir/master.ext" -out "$dir/master.pem" 2>/dev/null
  head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$dir/password"
  chmod 600 "$dir"/*.key "$dir/password"
)
