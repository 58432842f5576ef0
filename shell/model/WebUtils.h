// Small web helpers on libcurl: the length of a web resource, downloading one
// into a file, and fetching a text over HTTPS.
//
// Certificate and host name verification are always on (the system's trusted
// certificates, plus an extra bundle when TWebOptions::CAFile names one).
// Texts (settings, version information) come over HTTPS only; the length and
// file helpers take http and https. Redirects are followed within the same
// protocols. Bodies held in memory and files have a size limit; bodies
// without Content-Length are accepted. A transfer never pumps window
// messages: the optional progress callback is called on the calling thread
// and can abort the transfer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct TWebOptions {
    // Largest body held in memory (HttpGetText).
    int64_t MaxBodyBytes = 16 << 20;
    // Largest file DownloadUrlToFile saves.
    int64_t MaxFileBytes = int64_t(4) << 30;
    int ConnectTimeoutMs = 15000;
    // A transfer that moves less than one byte for this long fails.
    int StallTimeoutMs = 30000;
    // A PEM file of extra trusted certificates; empty: the system's only.
    std::string CAFile;
    // The User-Agent header; empty: the program's file name.
    std::string UserAgent;
    // (bytes received, total or -1 when unknown); false aborts the transfer.
    std::function<bool(int64_t received, int64_t total)> OnProgress;
};

// The Content-Length the server reports for the resource (a GET that stops
// after the headers), or -1 when it reports none, answers with an error, or
// cannot be reached.
int64_t GetUrlContentLength(const std::string& AUrl, const TWebOptions& AOptions = TWebOptions());

// Downloads the resource into AFileName (written beside it under a
// temporary name and renamed at the end, so an existing file is replaced
// only by a whole download; a new file gets the mode 0666 less the umask,
// as any file the user's programs create). True when the whole resource was saved: the
// transfer ended normally and the size matches the Content-Length when the
// server sent one. Otherwise false, and nothing is written.
bool DownloadUrlToFile(const std::string& AUrl, const std::string& AFileName,
                       const TWebOptions& AOptions = TWebOptions());

// The body of an HTTPS GET (asking for UTF-8) as UTF-8 text: a body without
// a character set, or marked ISO-8859-1 or UTF-8, is read as UTF-8; another
// named character set is converted. Empty for an empty address. Raises
// plat::Exception when the address is not https, the transfer fails, the
// server answers with an error status or the body exceeds the limit.
std::string HttpGetText(const std::string& AUrl, const TWebOptions& AOptions = TWebOptions());
