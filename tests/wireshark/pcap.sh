# Writes small pcap files of raw IPv4 packets (link type 101) with bash alone.
#
#   pcap_start FILE
#   pcap_udp FILE MICROSECONDS SOURCE SPORT DESTINATION DPORT HEX-PAYLOAD
#   pcap_icmp_unreachable FILE MICROSECONDS SOURCE DESTINATION HEX-IP-PACKET
#
# Addresses are dotted IPv4; every packet's time is MICROSECONDS after the
# epoch. Payloads are hex without spaces.

# Little-endian and big-endian fields as hex.
pcap_le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
pcap_be16() { printf '%04x' $(($1 & 65535)); }
pcap_address() { local IFS=.; set -- $1; printf '%02x%02x%02x%02x' "$1" "$2" "$3" "$4"; }

# The one's-complement sum that IPv4 and ICMP carry; an odd byte is padded.
pcap_checksum() {
    local hex=$1 sum=0 i
    ((${#hex} % 4 == 0)) || hex+=00
    for ((i = 0; i < ${#hex}; i += 4)); do
        sum=$((sum + 16#${hex:i:4}))
    done
    while ((sum >> 16)); do sum=$(((sum & 65535) + (sum >> 16))); done
    pcap_be16 $((~sum & 65535))
}

pcap_bytes() { printf "$(sed 's/../\\x&/g' <<<"$1")"; }

pcap_start() {
    # magic, version 2.4, zone 0, accuracy 0, snapshot 65535, LINKTYPE_RAW
    pcap_bytes "d4c3b2a1""0200""0400""00000000""00000000""ffff0000""65000000" >"$1"
}

# pcap_ip PROTOCOL SOURCE DESTINATION HEX-BODY: an IPv4 packet as hex.
pcap_ip() {
    local body=$4 header
    header="4500$(pcap_be16 $((20 + ${#body} / 2)))00004000""40$(printf '%02x' "$1")"
    header+="0000$(pcap_address "$2")$(pcap_address "$3")"
    printf '%s' "${header:0:20}$(pcap_checksum "$header")${header:24}$body"
}

pcap_record() {
    local file=$1 micros=$2 packet=$3
    pcap_bytes "$(pcap_le32 $((micros / 1000000)))$(pcap_le32 $((micros % 1000000)))$(pcap_le32 $((${#packet} / 2)))$(pcap_le32 $((${#packet} / 2)))$packet" >>"$file"
}

# A UDP datagram as an IPv4 packet in hex (no UDP checksum, which is allowed).
pcap_udp_packet() {
    local payload=$5
    pcap_ip 17 "$1" "$3" "$(pcap_be16 "$2")$(pcap_be16 "$4")$(pcap_be16 $((8 + ${#payload} / 2)))0000$payload"
}

pcap_udp() {
    pcap_record "$1" "$2" "$(pcap_udp_packet "$3" "$4" "$5" "$6" "$7")"
}

# Port unreachable, quoting the packet that could not be delivered.
pcap_icmp_unreachable() {
    local body="0303""0000""00000000$5"
    pcap_record "$1" "$2" "$(pcap_ip 1 "$3" "$4" "${body:0:4}$(pcap_checksum "$body")${body:8}")"
}
