/*
 * Finds, downloads, verifies and installs a release over HTTPS. Builder gathers the settings, and
 * build() checks them and moves them into the state that the Updater's const methods read. check()
 * turns a manifest into a Release, which the caller passes to download() and then, with the bytes,
 * to install(). Both requests go through fetch(), which hands the body piece by piece to a sink
 * and lets its curl callbacks stop the transfer with a reason. download() and install() each call
 * verify(), so bytes are checked on arrival and again right before they run.
 */
#include "updater/updater.hpp"

#include "platform/timing.hpp"
#include "updater/install.hpp"

#include "version/version.hpp"

#include <torvane_update_source/minisign.hpp>
#include <torvane_update_source/update_source.hpp>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace updater {

// Everything set before build(), which moves it whole into Updater::State; a builder is therefore
// good for one successful build.
struct Builder::State {
  Preset preset;
  std::vector<torvane::Url> endpoints;
  std::optional<std::chrono::milliseconds> timeout;
  std::function<void(ClientSettings&)> customize;
  std::optional<torvane::Url> proxy;
};

struct Updater::State {
  Builder::State config;
  ClientSettings client;
  torvane_update_source::minisign::PublicKey key;
};

namespace {

namespace ms = torvane_update_source::minisign;
using Clock = std::chrono::steady_clock;

// A manifest is a few hundred bytes; anything near this is not one.
constexpr std::size_t manifest_limit = 1024 * 1024;
// Large reads keep the per-chunk work (progress record, appends) small.
constexpr long receive_buffer = 512 * 1024;

// Owns one curl handle for the length of a request, so every early return in fetch() cleans it up.
// Copying is deleted because two owners would clean up the same handle twice.
struct Easy {
  CURL* handle;
  Easy() : handle(curl_easy_init()) {}
  ~Easy() {
    if (handle) curl_easy_cleanup(handle);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
};

// The static local makes the initialisation run once, even when several threads make their first
// request together.
void global_init() {
  static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)done;
}

// What one request hands to the caller's sink.
using Sink = std::function<std::expected<void, std::string>(std::string_view data, std::optional<std::uint64_t> total)>;

// The state that fetch() shares with its two curl callbacks. It lives on fetch()'s stack and is
// reached through the void pointers given to curl, so it must stay in place until
// curl_easy_perform returns.
struct Exchange {
  CURL* curl;
  const Sink* sink;
  std::optional<std::chrono::milliseconds> read_timeout;
  // Starts at the creation of the exchange, so the time spent connecting counts towards the read
  // timeout too.
  Clock::time_point last_data = Clock::now();
  curl_off_t seen = 0;
  std::string failure;  // set when a callback stopped the transfer
};

bool success(long status) { return status >= 200 && status < 300; }

// Passes a piece of the body to the sink, but only under a 2xx status, so an error page never ends
// up in a manifest or package. To stop, it records the reason in `failure` and returns curl's
// error value. The third parameter is always 1 in curl, so `n` alone is the byte count.
std::size_t on_write(char* data, std::size_t, std::size_t n, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  long status = 0;
  curl_easy_getinfo(x.curl, CURLINFO_RESPONSE_CODE, &status);
  if (!success(status)) {
    x.failure = "status " + std::to_string(status);
    return CURL_WRITEFUNC_ERROR;
  }
  // curl reports -1 when the server declares no length; the sink then gets no total.
  curl_off_t length = -1;
  curl_easy_getinfo(x.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> total;
  if (length >= 0) total = static_cast<std::uint64_t>(length);
  if (auto r = (*x.sink)({data, n}, total); !r) {
    x.failure = r.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// Stops a transfer that has stalled. curl calls this regularly even when nothing arrives, which
// on_write cannot offer. With a read timeout of 30000 ms and the last change at 10 s, a call at
// 40.5 s ends the transfer, while one at 39 s lets it go on.
int on_progress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  auto& x = *static_cast<Exchange*>(user);
  const auto t = Clock::now();
  // Tested for any change, not for growth, so a count that starts again, as after a redirect, also
  // counts as data.
  if (now != x.seen) {
    x.seen = now;
    x.last_data = t;
  } else if (x.read_timeout && t - x.last_data > *x.read_timeout) {
    x.failure = "no data for " + std::to_string(x.read_timeout->count()) + " ms";
    return 1;
  }
  return 0;
}

// One GET. The status, when the whole exchange succeeded and it was a success.
std::expected<long, std::string> fetch(const Updater::State& s, const std::string& url,
                                       std::optional<std::chrono::milliseconds> whole, const Sink& sink,
                                       std::optional<std::uint64_t> max_size) {
  global_init();
  Easy easy;
  CURL* c = easy.handle;
  if (!c) return std::unexpected("cannot make an HTTP client");
  Exchange x{c, &sink, s.client.read_timeout};
  // curl writes into this buffer during the transfer, so it must outlive curl_easy_perform. It
  // starts empty because curl does not fill it for every error.
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  // Keeps curl from using signals for its timeouts, which would be a hazard in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are held to https as well; one that leads to plain http fails the request.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, s.client.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, receive_buffer);
  const std::string agent = "TorvaneFenwold/" + s.config.preset.current_version;
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  // The same trust anchors OpenSSL itself takes from the environment.
  if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle && *bundle) curl_easy_setopt(c, CURLOPT_CAINFO, bundle);
  const std::string proxy = s.config.proxy ? s.config.proxy->href() : "";
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  if (s.config.proxy) curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
  if (s.client.connect_timeout)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.client.connect_timeout->count()));
  // Covers the whole request, connecting and redirects included, unlike the read timeout, which
  // starts afresh with new data.
  if (whole) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(whole->count()));
  // Lets curl refuse a declared length above the limit early; the sinks count the bytes themselves
  // for servers that declare none.
  if (max_size) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*max_size));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  // curl calls the progress function only when this is off, and the read timeout depends on it.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);
  const CURLcode rc = curl_easy_perform(c);
  // Looked at before `rc`, which for a transfer stopped by a callback would only say that writing
  // failed or a callback aborted.
  if (!x.failure.empty()) return std::unexpected(x.failure);
  if (rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)) + (*error ? ": " : "") + error);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A response without a body never reaches on_write, so an empty 404 is caught here.
  if (!success(status)) return std::unexpected("status " + std::to_string(status));
  return status;
}

// The result points into `v` and is valid only as long as `v` is. A value that is no object counts
// as lacking the key.
const nlohmann::json* member(const nlohmann::json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// Accepts null for `v`, so a missing parent object ends in the same error as a missing or non-text
// member.
std::expected<std::string, std::string> text_member(const nlohmann::json* v, const char* key) {
  const auto* m = v ? member(*v, key) : nullptr;
  if (!m || !m->is_string()) return std::unexpected(std::string("manifest without a text `") + key + "`");
  return m->get<std::string>();
}

}  // namespace

Builder::Builder(Preset preset) : state_(std::make_unique<State>()) {
  state_->preset = std::move(preset);
  // Addresses that do not parse are left out; when none remains, build() reports it.
  for (const auto& e : state_->preset.endpoints)
    if (auto url = torvane::parse_url(e)) state_->endpoints.push_back(*url);
}
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

std::expected<void, std::string> Builder::endpoints(std::vector<torvane::Url> urls) {
  // All addresses are checked before any is stored, so one refused address leaves the earlier list
  // in place.
  for (const auto& u : urls)
    if (u.scheme != "https") return std::unexpected("an update endpoint must use https: " + u.href());
  state_->endpoints = std::move(urls);
  return {};
}
void Builder::pubkey(std::string key) { state_->preset.pubkey = std::move(key); }
void Builder::timeout(std::chrono::milliseconds limit) { state_->timeout = limit; }
void Builder::client(std::function<void(ClientSettings&)> customize) { state_->customize = std::move(customize); }
void Builder::proxy(torvane::Url url) { state_->proxy = std::move(url); }

// Every check comes before the move, so after an error the builder still holds its settings and
// can be corrected and built again.
std::expected<Updater, std::string> Builder::build() {
  if (state_->endpoints.empty()) return std::unexpected("no update endpoint");
  auto text = torvane_update_source::decode(state_->preset.pubkey);
  auto key = text ? ms::parse_public_key(*text) : std::nullopt;
  if (!key) return std::unexpected("the verification key is not a minisign public key");
  if (state_->proxy && state_->proxy->scheme != "http") return std::unexpected("the proxy must be an http address");
  auto s = std::make_unique<Updater::State>();
  s->config = std::move(*state_);
  s->key = *key;
  // Runs last, on the default client settings, so whatever the customisation sets is what fetch()
  // uses.
  if (s->config.customize) s->config.customize(s->client);
  return Updater(std::move(s));
}

Updater::Updater(std::unique_ptr<State> state) : state_(std::move(state)) {}
Updater::Updater(Updater&&) noexcept = default;
Updater& Updater::operator=(Updater&&) noexcept = default;
Updater::~Updater() = default;

// Tries the endpoints in order, but only a failed request leads to the next one. The first
// endpoint that answers decides: if A times out and B sends 204, the result is no release; if B
// sends broken JSON, it is an error and C is not asked. When all fail, the last failure is
// returned.
std::expected<std::optional<Release>, std::string> Updater::check() const {
  std::string error = "no update endpoint";
  for (const auto& endpoint : state_->config.endpoints) {
    std::string body;
    const Sink sink = [&](std::string_view data, std::optional<std::uint64_t>) -> std::expected<void, std::string> {
      if (body.size() + data.size() > manifest_limit) return std::unexpected("manifest too large");
      body.append(data);
      return {};
    };
    // The timeout applies to each endpoint anew, so three silent ones at 10 s each can take 30 s.
    auto status = fetch(*state_, endpoint.href(), state_->config.timeout, sink, manifest_limit);
    if (!status) {
      error = status.error();
      continue;
    }
    if (*status == 204) return std::nullopt;
    // With exceptions turned off, a syntax error gives a discarded value, tested next.
    const auto manifest = nlohmann::json::parse(body, nullptr, false);
    if (manifest.is_discarded()) return std::unexpected("the manifest is not JSON");
    auto version = text_member(&manifest, "version");
    if (!version) return std::unexpected(version.error());
    // Comes before the platform lookup, so a manifest with nothing newer need not describe a
    // package.
    if (!version::newer(*version, state_->config.preset.current_version)) return std::nullopt;
    const auto* platforms = member(manifest, "platforms");
    const auto* platform = platforms ? member(*platforms, "windows-x86_64") : nullptr;
    auto url = text_member(platform, "url");
    if (!url) return std::unexpected(url.error());
    auto signature = text_member(platform, "signature");
    if (!signature) return std::unexpected(signature.error());
    auto parsed = torvane::parse_url(*url);
    if (!parsed) return std::unexpected("the manifest's download address is no URL");
    return Release{*version, *parsed, *signature, std::nullopt};
  }
  return std::unexpected(error);
}

std::expected<Package, std::string> Updater::download(const Release& release, const Chunk& chunk,
                                                      const std::function<void()>& done) const {
  Package bytes;
  const Sink sink = [&](std::string_view data, std::optional<std::uint64_t> total) -> std::expected<void, std::string> {
    // Checked ahead of append(), so that a false from append() can only mean missing memory.
    if (bytes.size() + data.size() > package_limit) return std::unexpected("package larger than the limit");
    if (!bytes.append(data)) return std::unexpected("no memory for the package");
    if (chunk) chunk(data.size(), total);
    return {};
  };
  std::optional<std::chrono::milliseconds> whole;
  if (release.download_timeout) whole = *release.download_timeout;
  auto status = fetch(*state_, release.download_url.href(), whole, sink, package_limit);
  if (!status) return std::unexpected(status.error());
  // Says only that the bytes are in; the check below can still refuse them.
  if (done) done();
  if (auto v = verify(release, bytes.bytes()); !v) return std::unexpected(v.error());
  return bytes;
}

std::expected<void, std::string> Updater::verify(const Release& release, std::string_view bytes) const {
  auto text = torvane_update_source::decode(release.signature);
  if (!text) return std::unexpected("the signature is not Base64 text");
  auto sig = ms::parse_signature(*text);
  if (!sig) return std::unexpected("the signature is not a minisign signature");
  if (auto v = ms::verify(state_->key, *sig, bytes); !v) return std::unexpected(v.error());
  if (ms::signed_version(sig->trusted_comment) != std::string_view(release.version))
    return std::unexpected("the signature does not name version " + release.version);
  return {};
}

std::expected<void, std::string> Updater::install(const Release& release, std::string_view bytes) const {
  if (auto v = verify(release, bytes); !v) return v;
  if (!startable(bytes)) return std::unexpected("the package is no script");
  std::error_code ec;
  auto parent = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected("no folder for temporary files");
  auto installer = write_installer(parent, bytes);
  if (!installer) return std::unexpected(installer.error());
  const auto& preset = state_->config.preset;
  auto started = start_installer(*installer, release.version, preset.args, timing::installer_begins);
  // The parent is the folder made by write_installer. It goes whether or not the installer began;
  // if the removal fails, the next write_installer sweeps it up.
  std::filesystem::remove_all(installer->parent_path(), ec);
  if (!started) return started;
  // Reached only once the installer has begun. Either function may be unset, and the return below
  // is reached only if `exit` is unset or returns.
  if (preset.before_exit) preset.before_exit();
  if (preset.exit) preset.exit();
  return {};
}

}  // namespace updater
