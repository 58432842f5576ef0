#include "shell/model/WebUtils.h"

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <iconv.h>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <vector>
#include <unistd.h>

namespace {

void EnsureCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TCurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct TSlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One transfer: what the write callback does with the body is the sink's.
struct TTransfer {
    const TWebOptions* options = nullptr;
    std::function<bool(const char* data, size_t size)> sink; // false aborts
    bool sinkRefused = false;
    int64_t received = 0;

    static size_t Write(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<TTransfer*>(self);
        const size_t n = size * count;
        if (!t->sink(data, n)) {
            t->sinkRefused = true;
            return 0;
        }
        t->received += static_cast<int64_t>(n);
        return n;
    }
    static int Progress(void* self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
        auto* t = static_cast<TTransfer*>(self);
        if (!t->options->OnProgress) return 0;
        return t->options->OnProgress(now, total > 0 ? total : -1) ? 0 : 1;
    }
};

struct TResult {
    CURLcode code = CURLE_OK;
    long status = 0;
    int64_t contentLength = -1;
    std::string contentType;
    std::string error;
};

TResult Perform(const std::string& url, const char* protocols, TTransfer& transfer,
                const std::vector<std::string>& headers = {}) {
    EnsureCurl();
    TResult r;
    std::unique_ptr<CURL, TCurlFree> curl(curl_easy_init());
    if (!curl) {
        r.code = CURLE_FAILED_INIT;
        r.error = "cannot create a transfer";
        return r;
    }
    const TWebOptions& o = *transfer.options;
    char errbuf[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    const std::string agent = plat::ExtractFileName(plat::ExePath());
    std::unique_ptr<curl_slist, TSlistFree> list;
    for (const std::string& h : headers)
        list.reset(curl_slist_append(list.release(), h.c_str()));
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!o.CAFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, o.CAFile.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.ConnectTimeoutMs));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>((o.StallTimeoutMs + 999) / 1000));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &TTransfer::Write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &TTransfer::Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    r.code = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_off_t len = -1;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK && len >= 0)
        r.contentLength = len;
    char* type = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) r.contentType = type;
    r.error = errbuf[0] ? errbuf : curl_easy_strerror(r.code);
    return r;
}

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
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* outp = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

// Creates the temporary file beside `name` (name + ".part-" and six random
// letters) as an ordinary new file: mode 0666 less the umask, never an
// existing file or a link. Returns the descriptor (-1 on failure) and the
// name in `temp`.
int CreatePartFile(const std::string& name, std::string& temp) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mutex lock;
    static std::mt19937_64 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = name + ".part-";
        {
            std::lock_guard<std::mutex> g(lock);
            for (int i = 0; i < 6; ++i)
                temp += letters[rng() % (sizeof letters - 1)];
        }
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

} // namespace

int64_t GetUrlContentLength(const std::string& AUrl, const TWebOptions& AOptions) {
    if (AUrl.empty()) return -1;
    TTransfer t;
    t.options = &AOptions;
    t.sink = [](const char*, size_t) { return false; }; // the headers are enough
    const TResult r = Perform(AUrl, "http,https", t);
    const bool ok = r.code == CURLE_OK || (r.code == CURLE_WRITE_ERROR && t.sinkRefused);
    if (!ok || r.status >= 400) return -1;
    return r.contentLength;
}

bool DownloadUrlToFile(const std::string& AUrl, const std::string& AFileName, const TWebOptions& AOptions) {
    if (AUrl.empty() || AFileName.empty()) return false;
    std::string temp;
    const int fd = CreatePartFile(AFileName, temp);
    if (fd < 0) return false;
    bool writeFailed = false;
    TTransfer t;
    t.options = &AOptions;
    t.sink = [&](const char* data, size_t size) {
        if (t.received + static_cast<int64_t>(size) > AOptions.MaxFileBytes) return false;
        while (size > 0) {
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
    const TResult r = Perform(AUrl, "http,https", t);
    const bool closed = ::close(fd) == 0;
    const bool whole = r.code == CURLE_OK && !writeFailed && closed &&
                       (r.contentLength < 0 || r.contentLength == t.received);
    if (whole && ::rename(temp.c_str(), AFileName.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

std::string HttpGetText(const std::string& AUrl, const TWebOptions& AOptions) {
    if (AUrl.empty()) return "";
    if (plat::LowerCaseASCII(AUrl.substr(0, 8)) != "https://")
        throw plat::Exception("Only https addresses are fetched: " + AUrl);
    std::string body;
    bool tooLarge = false;
    TTransfer t;
    t.options = &AOptions;
    t.sink = [&](const char* data, size_t size) {
        if (static_cast<int64_t>(body.size() + size) > AOptions.MaxBodyBytes) {
            tooLarge = true;
            return false;
        }
        body.append(data, size);
        return true;
    };
    const TResult r = Perform(AUrl, "https", t, {"Accept-Charset: UTF-8"});
    if (tooLarge) throw plat::Exception("The answer of " + AUrl + " is larger than the limit");
    if (r.code != CURLE_OK) throw plat::Exception("HTTP request to " + AUrl + " failed: " + r.error);
    const std::string charset = CharsetOf(r.contentType);
    // Servers often label UTF-8 text as ISO-8859-1 (the HTTP default): such
    // text stays as it is, real Latin-1 text is converted.
    const bool utf8Labelled = charset == "utf-8" || charset == "utf8";
    const bool latin1AsUtf8 = charset == "iso-8859-1" && plat::IsValidUTF8(body);
    if (!charset.empty() && !utf8Labelled && !latin1AsUtf8) {
        if (auto converted = ConvertToUTF8(body, charset)) return *converted;
    }
    return plat::SanitizeUTF8(body);
}
