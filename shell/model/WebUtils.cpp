/*
 * Fetches web resources through HttpRequest in three ways: a length alone, a body streamed into a
 * file, or a body returned as UTF-8 text. Each public function builds its request with RequestFor
 * and then adds what differs, a Sink that takes the body or an extra header. The length and file
 * functions report failure by their return value, while the text function throws. A download goes
 * to a temporary file first, and only a complete one takes the final name.
 */
#include "shell/model/WebUtils.h"

#include "shell/model/HttpsClient.h"

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <vector>
#include <unistd.h>

namespace {

// Carries over the options that all requests share. MaxFileBytes is not among them:
// DownloadUrlToFile enforces it in its own Sink.
THttpRequest RequestFor(const std::string& url, const char* protocols, const TWebOptions& o) {
    THttpRequest q;
    q.Url = url;
    q.Protocols = protocols;
    q.ConnectTimeoutMs = o.ConnectTimeoutMs;
    q.StallTimeoutMs = o.StallTimeoutMs;
    q.CAFile = o.CAFile;
    q.UserAgent = o.UserAgent;
    q.MaxBodyBytes = o.MaxBodyBytes;
    q.OnProgress = o.OnProgress;
    return q;
}

// Lower-cases the header first, so callers can compare with lower-case names. `Text/HTML;
// Charset="UTF-8"; x=1` is cut after "charset=", then at the semicolon, then loses its quotes and
// gives utf-8. Empty when no character set is named.
std::string CharsetOf(const std::string& contentType) {
    const std::string lower = plat::LowerCaseASCII(contentType);
    size_t pos = lower.find("charset=");
    if (pos == std::string::npos) return "";
    std::string cs = lower.substr(pos + 8);
    cs = cs.substr(0, cs.find_first_of("; \t"));
    if (cs.size() >= 2 && cs.front() == '"' && cs.back() == '"') cs = cs.substr(1, cs.size() - 2);
    return cs;
}

// The bytes of a named character set as UTF-8; nullopt when iconv does not
// know the set or the bytes do not fit it.
std::optional<std::string> ConvertToUTF8(const std::string& bytes, const std::string& charset) {
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // Four output bytes for each input byte, plus 16 so that an empty body still has a buffer.
    // Should that be too little, iconv reports an error and the result is nullopt.
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* outp = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    // A sequence cut off at the end of the bytes counts as an error too, so no partly converted
    // text is returned.
    if (rc == static_cast<size_t>(-1)) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

// Creates the temporary file beside `name` (name + ".part-" and six random
// letters) as an ordinary new file: mode 0666 less the umask, never an
// existing file or a link. Returns the descriptor (-1 on failure) and the
// name in `temp`.
int CreatePartFile(const std::string& name, std::string& temp) {
    // The index below uses sizeof less one, which leaves out the terminating NUL.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mutex lock;
    static std::mt19937_64 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = name + ".part-";
        {
            // The generator is shared by all threads, so drawing from it needs the lock; opening
            // the file does not.
            std::lock_guard<std::mutex> g(lock);
            for (int i = 0; i < 6; ++i)
                temp += letters[rng() % (sizeof letters - 1)];
        }
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        // Only a name already taken is worth another try. Other errors, such as a missing
        // directory, would repeat, so they end the loop at once.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

} // namespace

// Stops the transfer at the first body bytes by refusing them in the Sink. `refused` tells this
// deliberate stop from a real failure; a response without a body never reaches the Sink and counts
// through Completed.
int64_t GetUrlContentLength(const std::string& AUrl, const TWebOptions& AOptions) {
    if (AUrl.empty()) return -1;
    THttpRequest q = RequestFor(AUrl, "http,https", AOptions);
    bool refused = false;
    q.Sink = [&refused](const char*, size_t) { return refused = true, false; }; // the headers are enough
    const THttpResponse r = HttpRequest(q);
    const bool ok = r.Completed || refused;
    if (!ok || r.Status >= 400) return -1;
    return r.ContentLength;
}

bool DownloadUrlToFile(const std::string& AUrl, const std::string& AFileName, const TWebOptions& AOptions) {
    if (AUrl.empty() || AFileName.empty()) return false;
    std::string temp;
    // Created before the request, so a directory that cannot be written to fails without any
    // network traffic.
    const int fd = CreatePartFile(AFileName, temp);
    if (fd < 0) return false;
    bool writeFailed = false;
    int64_t written = 0;
    THttpRequest q = RequestFor(AUrl, "http,https", AOptions);
    q.Sink = [&](const char* data, size_t size) {
        // Checked before writing: with a limit of 100 and 90 bytes written, a block of 20 is
        // refused whole, while a block of 10 still fits.
        if (written + static_cast<int64_t>(size) > AOptions.MaxFileBytes) return false;
        written += static_cast<int64_t>(size);
        while (size > 0) {
            // write may take only part of the block, so the loop advances by what was taken; an
            // interrupted call is repeated.
            const ssize_t n = ::write(fd, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                writeFailed = true;
                return false;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    };
    const THttpResponse r = HttpRequest(q);
    // Closing can report a late write error, so its result takes part in the decision below.
    const bool closed = ::close(fd) == 0;
    const bool whole = r.Completed && r.Status < 400 && !writeFailed && closed &&
                       (r.ContentLength < 0 || r.ContentLength == r.Received);
    // The temporary file lies in the target's directory, so the rename stays within one file
    // system. If it fails, control falls through to the removal below.
    if (whole && ::rename(temp.c_str(), AFileName.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

std::string HttpGetText(const std::string& AUrl, const TWebOptions& AOptions) {
    if (AUrl.empty()) return "";
    if (plat::LowerCaseASCII(AUrl.substr(0, 8)) != "https://")
        throw plat::Exception("Only https addresses are fetched: " + AUrl);
    THttpRequest q = RequestFor(AUrl, "https", AOptions);
    q.Headers = {"Accept-Charset: UTF-8"};
    const THttpResponse r = HttpRequest(q);
    // Tested before Completed so that an oversized body gets its own message, not the general one.
    if (r.TooLarge) throw plat::Exception("The answer of " + AUrl + " is larger than the limit");
    if (!r.Completed) throw plat::Exception("HTTP request to " + AUrl + " failed: " + r.Error);
    if (r.Status >= 400)
        throw plat::Exception("HTTP request to " + AUrl + " failed: the server answered " + std::to_string(r.Status));
    const std::string& body = r.Body;
    const std::string charset = CharsetOf(r.ContentType);
    // Servers often label UTF-8 text as ISO-8859-1 (the HTTP default): such
    // text stays as it is, real Latin-1 text is converted.
    const bool utf8Labelled = charset == "utf-8" || charset == "utf8";
    // An é sent as the bytes C3 A9 is valid UTF-8 and stays; sent as a lone E9 before a space it
    // is not, and the body is converted.
    const bool latin1AsUtf8 = charset == "iso-8859-1" && plat::IsValidUTF8(body);
    if (!charset.empty() && !utf8Labelled && !latin1AsUtf8) {
        // An unknown set or bytes that do not fit it raise no error: the body is then handled like
        // an unlabelled one.
        if (auto converted = ConvertToUTF8(body, charset)) return *converted;
    }
    return plat::SanitizeUTF8(body);
}
