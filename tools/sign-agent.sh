#!/usr/bin/env bash
# Signs a release of the download agent for the update server.
#   tools/sign-agent.sh <private-key.pem> <agent-file> <version> > dl.txt
# The private key is the project's Ed25519 signing key (kept off the
# repository); its public half is built into the program
# (downloader/core/AgentSignature.cpp). The output is the version text the
# server serves as /update/download/dlp/movanta/dl.txt, beside the agent file
# served unchanged as /update/download/dlp/movanta/dlp.exe:
#   <version>
#   signature <128 hex digits>
# What is signed is "movanta-agent\n<version>\n" followed by the file's bytes,
# so a signature holds for that file as that version only.
set -euo pipefail
if [ $# -ne 3 ]; then
    echo "usage: $0 <private-key.pem> <agent-file> <version>" >&2
    exit 2
fi
key=$1 file=$2 version=$3
case $version in '' | *[!0-9]*) echo "$0: the version is a whole number" >&2; exit 2 ;; esac
version=$((10#$version))
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
{ printf 'movanta-agent\n%s\n' "$version"; cat "$file"; } > "$tmp/message"
openssl pkeyutl -sign -rawin -inkey "$key" -in "$tmp/message" -out "$tmp/signature"
# Check the signature with the public half before handing it out.
openssl pkey -in "$key" -pubout -out "$tmp/public.pem"
openssl pkeyutl -verify -rawin -pubin -inkey "$tmp/public.pem" -in "$tmp/message" -sigfile "$tmp/signature" >/dev/null
printf '%s\nsignature %s\n' "$version" "$(od -An -v -tx1 "$tmp/signature" | tr -d ' \n')"
