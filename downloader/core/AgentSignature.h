// The download agent's signature: a release signs the agent file with the
// project's Ed25519 key (tools/sign-agent.sh), and the program installs a
// downloaded agent only when its signature verifies with the public key
// built into it. What is signed binds the file to the version it is
// announced as (so an old signed file cannot be offered as a newer one):
//
//   "movanta-agent\n" + <version in decimal> + "\n" + <the file's bytes>
//
// The signature travels in the agent's version text, after the version's
// leading digits, on a line "signature <128 hex digits>".
#pragma once

#include <cstdint>
#include <string>

namespace downloader {

// The message that is signed for a version and a file.
std::string AgentSignedMessage(int32_t version, const std::string& file);

// The signature (64 bytes) from a version text's "signature" line; empty
// when there is none or it is not 128 hex digits.
std::string AgentSignatureFromVersionText(const std::string& text);

// True when `signature` (64 raw bytes) is a valid Ed25519 signature of
// AgentSignedMessage(version, file) under the agent public key.
bool VerifyAgentSignature(int32_t version, const std::string& file, const std::string& signature);

// The public key in use (32 raw bytes): the built-in one, or the one a test
// installed. SetAgentPublicKeyForTests("") restores the built-in key.
std::string AgentPublicKey();
void SetAgentPublicKeyForTests(const std::string& rawKey);

} // namespace downloader
